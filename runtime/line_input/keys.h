// The keys of the reply editor, whatever sent them: a terminal's byte or
// escape sequence, or a byte of redirected standard input.
// key_from_byte() gives the key that a single byte stands for.
#pragma once

#include <cstdint>

namespace tastpatch::runtime {

enum class KeyKind : std::uint8_t {
  kStore,  // stores `byte` at the editing position
  kEnter,  // ends the reply
  kBackspace,
  kDelete,
  kTab,
  kInsert,  // switches insert mode
  kLeft,
  kRight,
  kHome,
  kEnd,
  kWordLeft,      // Ctrl-Left
  kWordRight,     // Ctrl-Right
  kClearToEnd,    // Ctrl-End
  kClear,         // Esc
  kLineFeed,      // Ctrl-J: nothing
  kBreak,         // Ctrl-C, Ctrl-Break
  kToggleLabels,  // Ctrl-T: the function-key label row
  kFunction,      // F1 to F12: nothing
  kBeep,          // Up, Down, Ctrl-Home, Ctrl-PgDn and every other extended key
};

struct Key {
  KeyKind kind = KeyKind::kBeep;
  unsigned char byte = 0;  // for kStore
  friend bool operator==(const Key&, const Key&) = default;
};

// The key of one byte, as redirected input and a terminal's control bytes
// give it: 0x0D Enter, 0x08 Backspace, 0x1B Esc, 0x20 to 0xFF stored, ...
[[nodiscard]] Key key_from_byte(unsigned char byte);

}  // namespace tastpatch::runtime
