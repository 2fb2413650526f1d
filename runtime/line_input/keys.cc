/*
 * Maps one byte to one editor key without keeping state, so multi-byte escape sequences have to be
 * put together before this point.
 */
#include "runtime/line_input/keys.h"

namespace tastpatch::runtime {

Key key_from_byte(unsigned char byte) {
  // Takes 0x7F and the bytes from 0x80 up as text too, leaving only control codes for the switch.
  if (byte >= 0x20) return {KeyKind::kStore, byte};
  // clang-format off
  switch (byte) {
    case 0x01: case 0x04: case 0x0F: case 0x10: case 0x11: case 0x13:
    case 0x16: case 0x17: case 0x18: case 0x19: case 0x1A:
      return {KeyKind::kStore, byte};
    case 0x02: return {KeyKind::kWordLeft};
    case 0x03: return {KeyKind::kBreak};
    case 0x05: return {KeyKind::kClearToEnd};
    case 0x06: return {KeyKind::kWordRight};
    case 0x08: return {KeyKind::kBackspace};
    case 0x09: return {KeyKind::kTab};
    // After CR LF in redirected input, CR has ended the reply and this LF does nothing to the next
    // one. For a terminal's whole lines, read_redirected_reply() turns LF into Enter itself.
    case 0x0A: return {KeyKind::kLineFeed};
    case 0x0B: return {KeyKind::kHome};
    case 0x0D: return {KeyKind::kEnter};
    case 0x0E: return {KeyKind::kEnd};
    case 0x12: return {KeyKind::kInsert};
    case 0x14: return {KeyKind::kToggleLabels};
    case 0x15: case 0x1B: return {KeyKind::kClear};
    case 0x1C: return {KeyKind::kRight};
    case 0x1D: return {KeyKind::kLeft};
    default: return {KeyKind::kBeep};  // 0x00, 0x07, 0x0C, 0x1E, 0x1F
  }
  // clang-format on
}

}  // namespace tastpatch::runtime
