// The keyboard on POSIX: the terminal on standard input, read key by key in raw mode
// (or line by line when it refuses that), and redirected standard input. Every wait
// polls the input together with the wake-up pipe of the signal handlers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/keyboard.h"

namespace tastpatch::platform::posix {

class PosixKeyboard final : public Keyboard {
 public:
  PosixKeyboard() = default;
  PosixKeyboard(const PosixKeyboard&) = delete;
  PosixKeyboard& operator=(const PosixKeyboard&) = delete;

  [[nodiscard]] KeyMode key_mode() override;
  [[nodiscard]] bool take_break() override;
  [[nodiscard]] InputByte read_input() override;
  [[nodiscard]] InputByte read_key(int timeout_ms) override;
  [[nodiscard]] std::uint32_t clock_ms() override;

  // Keeps what the terminal held when the run took it raw, each LF as the Enter that the
  // line discipline had turned into it.
  void collect_type_ahead();
  // Drops the keys typed ahead and a Ctrl-Break not taken yet.
  void discard_type_ahead();
  // The key wait: one key or a Ctrl-Break, then what is left of a key of several codes.
  void wait_for_key();

 private:
  // Waits until `fd` has a byte or a signal has something to report, at most `timeout_ms`.
  [[nodiscard]] InputByte read_byte(int fd, int timeout_ms, bool report_screen);

  std::string typed_ahead_;
};

}  // namespace tastpatch::platform::posix
