// The keyboard and redirected standard input as the line input reads them: one
// byte at a time, with Ctrl-Break reported apart from the bytes. Keys typed
// before the run took over the terminal come first.
#pragma once

namespace tastpatch::platform {

enum class InputStatus {
  kByte,
  kTimeout,  // the wait ran out
  kEnd,      // no more input: end of file, or the terminal is gone
  kBreak,    // Ctrl-Break
};

struct InputByte {
  InputStatus status = InputStatus::kEnd;
  unsigned char byte = 0;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // Takes a Ctrl-Break that came while no line input was waiting.
  [[nodiscard]] virtual bool take_break() = 0;
  // One byte of redirected standard input.
  [[nodiscard]] virtual InputByte read_input() = 0;
  // One byte typed on the terminal, waiting at most `timeout_ms` (-1: as long as it takes).
  [[nodiscard]] virtual InputByte read_key(int timeout_ms) = 0;
  // The byte the terminal's Backspace sends.
  [[nodiscard]] virtual unsigned char erase_character() = 0;
};

}  // namespace tastpatch::platform
