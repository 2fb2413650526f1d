// SCRTEST.EXE: checks the DOS console device on the BIOS text screen inside MS-DOS, through
// the interface: every terminal control the reply drawing sends, read back from B800:0000,
// the cursor reports through the keyboard, printing with standard output made the console,
// and the runtime's own reply and label row drawn. Run with standard output to a file; it
// prints one line per check (check_report.h) and ends with the failures' count.
#include <cstdint>
#include <string>

#include "platform/cp437.h"
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_console_device.h"
#include "platform/dos/dos_keyboard.h"
#include "runtime/line_input/reply_screen.h"
#include "tests/dos/platform_checks.h"
#include "tests/dos/test_calls.h"

namespace {

using namespace tastpatch::platform;
using namespace tastpatch::platform::dos;
using tastpatch::testing::check;
using tastpatch::testing::check_equal;
using tastpatch::testing::check_text;
using tastpatch::testing::drain_bios_keys;
using tastpatch::testing::read_keys;
using tastpatch::testing::screen_attribute;
using tastpatch::testing::screen_row;

DosKeyboard keyboard;
DosConsoleDevice console(keyboard);

// Each case starts on a cleared 80 by 25 screen with the cursor at the top left.
void check_screen() {
  struct Case {
    const char* name;
    const char* bytes;
    int row;
    const char* text;
  };
  // clang-format off
  static const Case cases[] = {
      {"CR LF", "ab\r\ncd", 1, "cd"},
      {"the last column holds the wrap", "\x1b[4;79HXYZ", 3,
       "                                                                              XY"},
      {"the held wrap goes to the next row", "\x1b[4;79HXYZ", 4, "Z"},
      {"a full row and a line end are one row", "\x1b[5;80HQ\r\nR", 5, "R"},
      {"CUU and CUF", "\x1b[10;1Habc\x1b[2A\x1b[5C!", 7, "        !"},
      {"CUU stops at the top", "\x1b[2;1H\x1b[9Ax", 0, "x"},
      {"CUF stops at the last column", "\x1b[1;1H\x1b[99Cx", 0,
       "                                                                               x"},
      {"EL", "\x1b[10;1H0123456789\x1b[10;4H\x1b[K", 9, "012"},
      {"EL 2", "\x1b[10;1H0123456789\x1b[2K", 9, ""},
      {"ED", "\x1b[3;1Hkeep\x1b[4;1Hgone\x1b[5;1Hgone too\x1b[4;1H\x1b[J", 2, "keep"},
      {"ED clears below", "\x1b[5;1Hgone too\x1b[4;1H\x1b[J", 4, ""},
      {"IND at the bottom scrolls", "\x1b[25;1Hlast\x1b" "D" "x", 23, "last"},
      {"RI at the top scrolls back", "first\x1b" "M" "\r0", 1, "first"},
      {"DECSC and DECRC", "\x1b[3;3H\x1b" "7" "\x1b[20;20H\x1b" "8" "s", 2, "  s"},
      {"DECSTBM homes the cursor", "\x1b[5;10Hx\x1b[1;24rh", 0, "h"},
      {"the scrolling area scrolls", "\x1b[25;1Hlabel\x1b[2;1Htop\x1b[1;24r\x1b[24;1H\n", 0,
       "top"},
      {"the row below the area stays", "\x1b[25;1Hlabel\x1b[1;24r\x1b[24;1H\n\n", 24,
       "label"},
      {"ESC [ r gives back all rows", "\x1b[25;1Hlabel\x1b[1;24r\x1b[r\x1b[25;1H\n", 23,
       "label"},
      {"code page 437 bytes show as they are", "\x81\x9A\x01\x1A", 0, "\x81\x9A\x01\x1A"},
  };
  // clang-format on
  for (const Case& c : cases) {
    calls::set_video_mode(3);
    console.write_terminal(c.bytes);
    console.write_terminal("\x1b[r");
    check_text(c.name, screen_row(c.row), c.text);
  }
  calls::set_video_mode(3);
  check_equal("80 columns", static_cast<std::uint32_t>(console.screen_columns()), 80);
  check_equal("25 rows", static_cast<std::uint32_t>(console.screen_rows()), 25);
  console.write_terminal("\x1b[12;1H\x1b[7mR\x1b[mN");
  check("SGR 7 and back", screen_attribute(11, 0) == 0x70 && screen_attribute(11, 1) == 0x07,
        "attributes",
        static_cast<std::uint32_t>(screen_attribute(11, 0)) << 8 | screen_attribute(11, 1), 0x7007);
  // The next byte after a write goes where the BIOS cursor stands, if something moved it.
  calls::set_cursor(0, 6, 4);
  console.write_terminal("m");
  check_text("the cursor moved elsewhere is followed", screen_row(6), "    m");
  drain_bios_keys();
  console.write_terminal("\x1b[13;7H\x1b[6n");
  check_text("DSR is answered through the keyboard", read_keys(keyboard), "\x1b[13;7R");
  console.write_terminal("\x1b[5;80Hx\x1b[6n");
  check_text("DSR with the wrap held back", read_keys(keyboard), "\x1b[5;80R");
  calls::set_video_mode(3);
}

// Standard output made the console for a while: printing then goes to the screen.
void check_output_on_screen() {
  const auto saved = calls::duplicate_handle(calls::kStandardOutput);
  const auto con = calls::open_file("CON", calls::RawAccess::kReadWrite);
  // Checked once standard output is the report again.
  const bool redirected = saved.ok() && con.ok() && calls::force_duplicate(con.value(), 1).ok();
  if (!redirected) {
    check("make standard output the console", false);
    return;
  }
  calls::set_video_mode(3);
  DosConsoleDevice screen(keyboard);
  const bool is_console = screen.is_console(StandardHandle::kOutput);
  calls::set_cursor(0, 3, 78);
  screen.write_output("ab\r\n\x81\x0D\x0A\x1b[6n");
  const std::string row_a = screen_row(3);
  const std::string row_b = screen_row(4);
  const std::string row_c = screen_row(5);
  (void)calls::force_duplicate(saved.value(), 1);
  (void)calls::close_file(saved.value());
  (void)calls::close_file(con.value());
  check("make standard output the console", redirected);
  check("the console test sees it", is_console);
  check_text("printed where the cursor stood", row_a,
             "                                                                              ab");
  check_text("a line end after the last column is one row", row_b, "\x81");
  check_text("and nothing below", row_c, "");
  check_text("where the cursor went", read_keys(keyboard), "\x1b[6;1R");
  calls::set_video_mode(3);
}

// What the reply drawing sends, drawn on the BIOS screen: the label row and a reply edited.
void check_reply_drawing() {
  tastpatch::runtime::GlyphTable glyphs;
  for (int byte = 0; byte < 256; ++byte) {
    glyphs[byte] = console.screen_glyph(
        tastpatch::platform::cp437_to_unicode(static_cast<unsigned char>(byte)));
  }
  calls::set_video_mode(3);
  console.write_terminal("\x1b[25;1Hquestion? ");
  tastpatch::runtime::ReplyScreen reply(glyphs, 80, 11);
  console.write_terminal(reply.redraw("jaxx", 4));
  console.write_terminal(reply.redraw("j\x81", 1));
  console.write_terminal(reply.show_labels(25));
  check_text("the labels push the reply up from the bottom row", screen_row(23), "question? j\x81");
  check_text("the label row", screen_row(24),
             "1       2       3       4       5       6       7       8       9       10");
  check("the labels in reverse video",
        screen_attribute(24, 1) == 0x70 && screen_attribute(24, 0) == 0x07);
  console.write_terminal(reply.finish("j\x81"));
  console.write_terminal("\r\n\r\nnext\r\n");
  check_text("line ends above the labels scroll the rows above", screen_row(20), "question? j\x81");
  check_text("as far as the row above the labels", screen_row(22), "next");
  check_text("and leaves the label row", screen_row(24).substr(0, 3), "1  ");
  console.write_terminal(tastpatch::runtime::hide_labels(25));
  check_text("hiding the labels clears their row", screen_row(24), "");
  console.write_terminal("\x1b[6n");
  check_text("and keeps the cursor", read_keys(keyboard), "\x1b[24;1R");
  calls::set_video_mode(3);
}

}  // namespace

int main() {
  check_screen();
  check_output_on_screen();
  check_reply_drawing();
  return tastpatch::testing::failures();
}
