/*
 * Translates between bytes of code page 437 and Unicode characters, and spells umlauts out in
 * plain letters. Two constant tables hold the glyphs below 0x20 and from 0x80 up, while printable
 * ASCII stands for itself. The way back has no table of its own: it tries the forward translation
 * byte by byte, so a change to a glyph reaches both directions. No state is kept, and calls may
 * come in any order.
 */
#include "platform/cp437.h"

#include <array>

namespace tastpatch::platform {
namespace {

// 0x00-0x1F and 0x7F are the PC's screen glyphs, not control characters:
// the console draws every byte, it never acts on one.
constexpr std::array<char32_t, 32> kLowGlyphs = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

// Kept apart from the tables because the low one ends at 0x1F and the high one starts at 0x80.
constexpr char32_t kHouse = U'\u2302';  // 0x7F

// clang-format off
constexpr std::array<char32_t, 128> kHighGlyphs = {
    // 0x80: accented letters
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    // 0x90
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // 0xA0
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // 0xB0: shades and box drawing
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    // 0xC0
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    // 0xD0
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // 0xE0: Greek letters and mathematics
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    // 0xF0
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};
// clang-format on

}  // namespace

char32_t cp437_to_unicode(unsigned char byte) {
  if (byte < 0x20) return kLowGlyphs[byte];
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return kHouse;
  // The tests above leave 0x80 to 0xFF, so the index stays within 0 to 127: 0x84 takes entry 4,
  // U+00E4 (ä).
  return kHighGlyphs[byte - 0x80];
}

std::optional<unsigned char> unicode_to_cp437(char32_t code_point) {
  // U+007F is outside this range and ends as nothing, since byte 0x7F shows U+2302 instead.
  if (code_point >= 0x20 && code_point < 0x7F) return static_cast<unsigned char>(code_point);
  // 0x00 is left out: its blank is the space's, which already answered above.
  for (int byte = 0x01; byte <= 0xFF; ++byte) {
    // The counter is an int because an unsigned char could not pass 0xFF to end the loop. U+00FC
    // (ü), for example, matches at 0x81.
    if (cp437_to_unicode(static_cast<unsigned char>(byte)) == code_point) {
      return static_cast<unsigned char>(byte);
    }
  }
  // Control characters end here too: U+000A has no byte, as 0x0A shows U+25D9.
  return std::nullopt;
}

std::string_view german_spelling(unsigned char byte) {
  constexpr std::string_view kLetters = "\x84\x94\x81\x8E\x99\x9A\xE1";
  constexpr std::string_view kSpellings = "aeoeueAeOeUess";
  // The position of a letter, doubled, is where its two-character spelling starts, so both strings
  // must keep the same order. 0x81 is at 2 and takes "ue" from 4; 0xE1 is at 6 and takes "ss" from
  // 12.
  const std::size_t at = kLetters.find(static_cast<char>(byte));
  return at == std::string_view::npos ? std::string_view{} : kSpellings.substr(2 * at, 2);
}

}  // namespace tastpatch::platform
