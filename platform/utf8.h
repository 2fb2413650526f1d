// UTF-8, the character set of most terminals: one code point to its bytes, and
// which code points a terminal shows rather than acts on.
// Header-only and free of system calls, for the devices and the tests alike.
#pragma once

#include <string>

namespace tastpatch::platform {

// Control characters would act on the terminal instead of showing something.
[[nodiscard]] constexpr bool is_drawable(char32_t code_point) {
  if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0)) return false;
  if (code_point >= 0xD800 && code_point < 0xE000) return false;
  return code_point <= 0x10FFFF;
}

[[nodiscard]] inline std::string utf8_encode(char32_t code_point) {
  std::string out;
  const auto byte = [&out](char32_t bits) { out += static_cast<char>(bits); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
  return out;
}

}  // namespace tastpatch::platform
