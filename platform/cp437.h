// Code page 437: the character each byte stands for, as drawn on a PC screen
// (the control bytes as their graphic glyphs), and back from a character.
// Free of system calls: the runtime and the DOS console device both read it.
#pragma once

#include <optional>
#include <string_view>

namespace tastpatch::platform {

// The Unicode character of the glyph that `byte` shows on the screen.
// 0x00 shows as a blank (U+0020); 0xFF is the no-break space U+00A0.
[[nodiscard]] char32_t cp437_to_unicode(unsigned char byte);

// The byte that shows `code_point`, for every glyph of the table but the
// blank of 0x00 (a blank is 0x20); nothing for a character the page lacks.
[[nodiscard]] std::optional<unsigned char> unicode_to_cp437(char32_t code_point);

// How German writes an umlaut or ß without it (ä as ae, ß as ss), for a terminal whose
// character set lacks them; empty for every other byte.
[[nodiscard]] std::string_view german_spelling(unsigned char byte);

}  // namespace tastpatch::platform
