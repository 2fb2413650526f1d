// The keyboard on MS-DOS: BIOS keys (INT 16h, the enhanced functions when the keyboard has
// them) as the bytes and escape sequences of a VT100-family terminal in raw mode, typed
// characters in UTF-8; redirected standard input one byte at a time (3Fh); waits by BIOS ticks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos_calls.h"
#include "platform/keyboard.h"

namespace tastpatch::platform::dos {

// The bytes that a terminal would send for the BIOS key; empty for Ctrl-Break, which is no
// byte. A lone Esc key is the byte 0x1B, which the caller must follow with a timeout.
[[nodiscard]] std::string key_bytes(calls::RawKey key);

class DosKeyboard final : public Keyboard {
 public:
  DosKeyboard();
  DosKeyboard(const DosKeyboard&) = delete;
  DosKeyboard& operator=(const DosKeyboard&) = delete;

  [[nodiscard]] KeyMode key_mode() override { return KeyMode::kRaw; }
  [[nodiscard]] bool take_break() override;
  [[nodiscard]] InputByte read_input() override;
  [[nodiscard]] InputByte read_key(int timeout_ms) override;
  // The BIOS ticks in milliseconds, carried on over midnight.
  [[nodiscard]] std::uint32_t clock_ms() override;

  // The screen's answer to a cursor request, read before any key not begun yet.
  void answer(std::string_view bytes);
  // Drops the keys typed ahead, the rest of a key's sequence and a Ctrl-Break not taken yet.
  // discard: MS-DOS's own discard (0C00h), which hangs DOSBox when standard input is a file.
  void discard_type_ahead(bool discard);
  // One key, Ctrl-Break included, and nothing of it left behind.
  void wait_for_key();

 private:
  // A Ctrl-Break waiting as the key 0 in the BIOS buffer, taken from it.
  [[nodiscard]] bool break_waiting();

  bool enhanced_;
  std::uint16_t breaks_taken_ = 0;  // of the INT 23h handler's count
  std::string pending_;             // the rest of a key's sequence, or an answer
  bool lone_escape_ = false;        // the Esc key was given: the next wait runs out at once
  std::uint32_t last_ticks_ = 0;    // of the last clock_ms()
  std::uint64_t days_ticks_ = 0;    // the ticks of the midnights passed since then
};

}  // namespace tastpatch::platform::dos
