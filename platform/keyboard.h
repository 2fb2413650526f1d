// The keyboard and redirected standard input as the line input reads them: one byte
// at a time, with Ctrl-Break, a new window size and a continue after a stop reported
// apart from the bytes, and a clock for its waits. Keys typed before the take-over come first.
#pragma once

#include <cstdint>

namespace tastpatch::platform {

enum class InputStatus {
  kByte,
  kTimeout,    // the wait ran out
  kEnd,        // no more input: end of file, or the terminal is gone
  kBreak,      // Ctrl-Break
  kResized,    // the terminal's window changed its size
  kContinued,  // the run was stopped and continued: the screen may show anything now
};

struct InputByte {
  InputStatus status = InputStatus::kEnd;
  unsigned char byte = 0;
};

// How the terminal hands over what is typed on it.
enum class KeyMode {
  kRaw,          // key by key, unedited and unechoed
  kLines,        // the terminal refused raw mode: whole lines, edited by the terminal
  kEchoedLines,  // the same, and the terminal echoes them, line end included
};

// After a key's first byte, the rest of its sequence (or, after ESC, the key of an Alt) comes
// within this; nothing more by then, and the ESC was the Esc key.
inline constexpr int kRestOfKeyMs = 50;

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  [[nodiscard]] virtual KeyMode key_mode() = 0;
  // Takes a Ctrl-Break that came while no line input was waiting.
  [[nodiscard]] virtual bool take_break() = 0;
  // One byte of redirected standard input (or of a terminal read line by line); a
  // Ctrl-Break ends the wait for it.
  [[nodiscard]] virtual InputByte read_input() = 0;
  // One byte typed on the terminal, waiting at most `timeout_ms` (-1: as long as it
  // takes); a Ctrl-Break, a new window size or a continue ends the wait.
  [[nodiscard]] virtual InputByte read_key(int timeout_ms) = 0;
  // Milliseconds on a clock that only goes forward, for a wait over several reads; it wraps.
  [[nodiscard]] virtual std::uint32_t clock_ms() = 0;
};

}  // namespace tastpatch::platform
