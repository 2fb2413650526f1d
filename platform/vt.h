// The bytes between this program and a VT100-family terminal, each named once: the line input
// sends the controls below, the DOS screen (that terminal on DOS) decodes the same names, and
// the DOS keyboard sends the keys' sequences. Constants only, so a name costs no code.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace tastpatch::platform::vt {

// Control bytes. CR goes to column 1 of its row and also ends a held-back wrap; LF goes one row
// down, scrolling at the bottom of the scrolling area. LF always comes after a CR, so it works
// with output processing (ONLCR) on or off.
inline constexpr char kEsc = '\x1b';
inline constexpr char kBell = '\x07';                // BEL, the beep of the line input
inline constexpr std::string_view kRowEnd = "\r\n";  // column 1 of the next row

// ESC and one byte. IND, RI: one row down (up), scrolling at the bottom (top); the column stays.
inline constexpr char kIndexFinal = 'D';
inline constexpr char kReverseIndexFinal = 'M';
inline constexpr char kSaveCursorFinal = '7';     // DECSC: the cursor and its attributes
inline constexpr char kRestoreCursorFinal = '8';  // DECRC: what ESC 7 saved
// clang-format off
inline constexpr std::string_view kIndex = "\x1b" "D";
inline constexpr std::string_view kReverseIndex = "\x1b" "M";
inline constexpr std::string_view kSaveCursor = "\x1b" "7";
inline constexpr std::string_view kRestoreCursor = "\x1b" "8";
// clang-format on

// CSI, ESC [, then numbers parted by ';' and a final byte. A number left out is the default.
inline constexpr char kCsiIntroducer = '[';
inline constexpr char kParameterSeparator = ';';
inline constexpr std::string_view kCsi = "\x1b[";

// CUU ESC [ n A and CUF ESC [ n C: n rows up, stopping at the top, or n columns right,
// stopping at the last column. 0 means 1.
inline constexpr char kCursorUpFinal = 'A';
inline constexpr char kCursorForwardFinal = 'C';
inline constexpr std::string_view kCursorUp = "\x1b[A";

// CUP ESC [ r ; c H: the cursor to row r, column c, from 1: the label row, and every row of
// the window of a line taller than the scrolling area.
inline constexpr char kCursorPositionFinal = 'H';
inline constexpr std::string_view kCursorToTopLeft = "\x1b[1;1H";

// EL ESC [ K: clears from the cursor to the end of its row; never after the last column, where
// it would take that column's glyph. ESC [ 2 K: the cursor's whole row.
inline constexpr char kClearInRowFinal = 'K';
inline constexpr int kClearWholeRow = 2;
inline constexpr std::string_view kClearToRowEnd = "\x1b[K";
inline constexpr std::string_view kClearRow = "\x1b[2K";

// ED ESC [ J: clears from the cursor to the end of the screen: a repaint after a resize or a
// continue, which then draws the label row again; never in the top left cell, where GNU screen
// clears into its scrollback.
inline constexpr char kClearBelowFinal = 'J';
inline constexpr std::string_view kClearBelow = "\x1b[J";

// DECSTBM ESC [ t ; b r: only rows t to b scroll; it homes the cursor. ESC [ r: all rows.
// Set only while the label row shows: it is the one mode that needs undoing.
inline constexpr char kScrollRowsFinal = 'r';
inline constexpr std::string_view kScrollRowsFromTop = "\x1b[1;";  // then b and 'r'
inline constexpr std::string_view kScrollAllRows = "\x1b[r";

// SGR ESC [ 7 m: reverse video; ESC [ m: normal again.
inline constexpr char kRenditionFinal = 'm';
inline constexpr int kReverseRendition = 7;
inline constexpr std::string_view kReverseVideo = "\x1b[7m";
inline constexpr std::string_view kNormalVideo = "\x1b[m";

// DSR ESC [ 6 n: asks for the cursor's place (the line input: at the start, behind a question
// written elsewhere, and to find the question's row again after a resize or a continue). The
// answer, CPR, is ESC [ r ; c R.
inline constexpr char kStatusRequestFinal = 'n';
inline constexpr int kCursorPlaceRequest = 6;
inline constexpr char kCursorPlaceFinal = 'R';
inline constexpr std::string_view kAskCursorPlace = "\x1b[6n";

// After a resize, the cursor's place and then the screen's size as the terminal holds it at
// that moment, the place of its bottom right cell: DSR 6, DECSC, CUP 999;999, DSR 6, DECRC.
// clang-format off
inline constexpr std::string_view kAskCursorAndSize =
    "\x1b[6n" "\x1b" "7" "\x1b[999;999H" "\x1b[6n" "\x1b" "8";
// clang-format on

// DA2 ESC [ > c: asks which terminal it is, at the start in the same write as the cursor's
// place. The answer, ESC [ > kind ; version ; ... c, comes before the CPR; a terminal that
// does not know the request stays silent. The DOS screen takes it for nothing.
inline constexpr char kSecondaryMarker = '>';
inline constexpr char kDeviceAttributesFinal = 'c';
inline constexpr std::string_view kAskTerminalKind = "\x1b[>c";

namespace detail {
template <const std::string_view&... parts>
struct Joined {
  // NOLINTNEXTLINE(bugprone-dynamic-static-initializers): constexpr, built by the compiler.
  static constexpr std::size_t kSize = (parts.size() + ...);
  // NOLINTNEXTLINE(bugprone-dynamic-static-initializers): constexpr, built by the compiler.
  static constexpr std::array<char, kSize> kBytes = [] {
    std::array<char, kSize> bytes{};
    std::size_t at = 0;
    for (const std::string_view part : {parts...}) {
      for (const char byte : part) bytes[at++] = byte;
    }
    return bytes;
  }();
};
}  // namespace detail

// The sequences `parts` one after the other, as one constant: built by the compiler.
template <const std::string_view&... parts>
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers): constexpr, built by the compiler.
inline constexpr std::string_view kJoined{detail::Joined<parts...>::kBytes.data(),
                                          detail::Joined<parts...>::kSize};

// The line input's one request at the start: which terminal, then where its cursor is.
inline constexpr std::string_view kAskKindAndCursorPlace =
    kJoined<kAskTerminalKind, kAskCursorPlace>;

// What such a terminal sends for the keys that the line input knows (xterm's forms).
inline constexpr const char* kKeyUp = "\x1b[A";
inline constexpr const char* kKeyDown = "\x1b[B";
inline constexpr const char* kKeyRight = "\x1b[C";
inline constexpr const char* kKeyLeft = "\x1b[D";
inline constexpr const char* kKeyHome = "\x1b[H";
inline constexpr const char* kKeyEnd = "\x1b[F";
inline constexpr const char* kKeyInsert = "\x1b[2~";
inline constexpr const char* kKeyDelete = "\x1b[3~";
inline constexpr const char* kKeyPageUp = "\x1b[5~";
inline constexpr const char* kKeyPageDown = "\x1b[6~";
inline constexpr const char* kKeyCtrlRight = "\x1b[1;5C";
inline constexpr const char* kKeyCtrlLeft = "\x1b[1;5D";
inline constexpr const char* kKeyCtrlEnd = "\x1b[1;5F";
inline constexpr const char* kKeyCtrlHome = "\x1b[1;5H";
inline constexpr const char* kKeyCtrlPageDown = "\x1b[6;5~";
// F1 to F12, whatever the modifier.
inline constexpr const char* kFunctionKeys[12] = {
    "\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",   "\x1b[15~", "\x1b[17~",
    "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~",
};

}  // namespace tastpatch::platform::vt
