/*
 * Runs the console against simulated devices and compares the bytes they receive, the column the
 * console reports afterwards and, in the last test, the number of writes. Most cases set the
 * device up before building the Console, because the constructor already asks whether output and
 * input are consoles. A first print then often moves the column, and a second print is the one
 * under test. Screen and stream share the fit rule but part after it: the screen gets glyphs in
 * the terminal's charset and counts cells, while the stream gets the bytes themselves with their
 * line ends made CR LF.
 */
#include "runtime/console.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/cp437.h"
#include "platform/sim/sim_console_device.h"
#include "tests/support/expected_texts.h"

namespace tastpatch::runtime {
namespace {

using platform::cp437_to_unicode;
using platform::StandardHandle;
using platform::unicode_to_cp437;
using platform::sim::SimCharset;
using platform::sim::SimConsoleDevice;

// Hands the same device back so that the call can stand inside the Console constructor's argument:
// the output must be marked as redirected before the constructor asks about it.
SimConsoleDevice& make_stream(SimConsoleDevice& device) {
  device.set_console(StandardHandle::kOutput, false);
  return device;
}

// --- Code page 437 -------------------------------------------------------------------------------

TEST(Cp437Test, KnownGlyphs) {
  struct Case {
    unsigned char byte;
    char32_t code_point;
  };
  // Bytes below 0x20 are glyphs here, not controls. 0x00 and 0x20 both show a space, while 0xFF
  // shows the no-break space U+00A0, which keeps it apart from 0x20 on the way back.
  const std::vector<Case> cases = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0D, U'\u266A'}, {0x1F, U'\u25BC'},
      {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
      {0x81, U'\u00FC'}, {0x8E, U'\u00C4'}, {0x99, U'\u00D6'}, {0x9A, U'\u00DC'}, {0x94, U'\u00F6'},
      {0x84, U'\u00E4'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'},
      {0xE6, U'\u00B5'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    // As an int the byte prints as a number; an unsigned char would print as a raw character.
    EXPECT_EQ(cp437_to_unicode(c.byte), c.code_point) << "byte " << int{c.byte};
  }
}

// Every byte but 0x00 has a glyph of its own, so a typed glyph names one byte.
TEST(Cp437Test, EveryGlyphLeadsBackToItsByte) {
  // The counter is an int because an unsigned char could not pass 0xFF and the loop would not end.
  // It starts at 0x01, since the glyph of 0x00 is a space and leads back to 0x20.
  for (int byte = 0x01; byte <= 0xFF; ++byte) {
    const auto back = unicode_to_cp437(cp437_to_unicode(static_cast<unsigned char>(byte)));
    // ASSERT stops the test here, so the next line does not dereference an empty optional.
    ASSERT_TRUE(back.has_value()) << "byte " << byte;
    EXPECT_EQ(*back, byte);
  }
  EXPECT_EQ(unicode_to_cp437(U'\u00FC'), 0x81);
  EXPECT_EQ(unicode_to_cp437(U' '), 0x20);
}

// CR and escape have no byte although 0x0D and 0x1B exist: those bytes stand for a note and an
// arrow, so only these glyphs lead to them. U+00C0 is a Latin-1 letter that the page lacks, and
// U+1F600 needs more than 16 bits.
TEST(Cp437Test, CharactersOutsideThePageHaveNoByte) {
  for (const char32_t code_point : {U'\0', U'\r', U'\x1B', U'\u20AC', U'\u00C0', U'\U0001F600'}) {
    // The unary plus turns the char32_t into a plain integer, which the stream can print in hex.
    EXPECT_FALSE(unicode_to_cp437(code_point).has_value()) << "U+" << std::hex << +code_point;
  }
}

// --- Console test and width ----------------------------------------------------------------------

TEST(ConsoleTest, ConsoleTestAsksOutputThenInputAndKeepsTheAnswers) {
  struct Case {
    bool output_console;
    bool input_console;
  };
  // The mixed pairs catch answers that are swapped; with equal flags alone a swap would pass.
  const std::vector<Case> cases = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Case& c : cases) {
    SimConsoleDevice device;
    device.set_console(StandardHandle::kOutput, c.output_console);
    device.set_console(StandardHandle::kInput, c.input_console);
    const Console console(device);
    EXPECT_EQ(console.output_is_screen(), c.output_console);
    EXPECT_EQ(console.input_is_keyboard(), c.input_console);
    // Comparing the whole list fixes the order and the count. It comes after the two getters, so a
    // getter that asked the device again would add an entry and fail.
    EXPECT_EQ(device.console_queries(),
              (std::vector<StandardHandle>{StandardHandle::kOutput, StandardHandle::kInput}));
    EXPECT_EQ(console.column(), 1);
    EXPECT_TRUE(device.output().empty()) << "the console test writes nothing";
  }
}

TEST(ConsoleTest, WidthIsTheScreensOr80) {
  struct Case {
    bool screen;
    int columns;
    int width;
  };
  // A screen with 0 columns falls back to 80, and a redirected output stays at 80 even beside a
  // terminal of 132.
  const std::vector<Case> cases = {
      {true, 132, 132}, {true, 40, 40}, {true, 0, 80}, {false, 132, 80}, {false, 0, 80},
  };
  for (const Case& c : cases) {
    SimConsoleDevice device;
    device.set_console(StandardHandle::kOutput, c.screen);
    device.set_columns(c.columns);
    EXPECT_EQ(Console(device).width(), c.width) << c.screen << " " << c.columns;
  }
}

// --- Fit rule ------------------------------------------------------------------------------------

TEST(ConsoleTest, FitRuleStartsALongTextOnANewLine) {
  struct Case {
    const char* name;
    bool screen;
    int columns;
    int printed_before;  // bytes on the line already, so the column is one more
    int length;
    bool line_end_first;
  };
  // After 40 bytes the column is 41: 40 more fill columns 41 to 80, a 41st would need column 81,
  // so the line end goes first. Length has a limit of its own: on 300 columns 1 + 256 cells would
  // fit, yet 256 bytes still start a new line. In column 1 neither limit applies, because a line
  // end there would gain no room.
  const std::vector<Case> cases = {
      {"column 1 fits anything", true, 80, 0, 80, false},
      {"column 1 even a long text", true, 80, 0, 300, false},
      {"exactly the rest of the row", true, 80, 1, 79, false},
      {"one more than the rest", true, 80, 1, 80, true},
      {"middle, fits", true, 80, 40, 40, false},
      {"middle, one too many", true, 80, 40, 41, true},
      {"last column, one byte", true, 80, 79, 1, false},
      {"last column, two bytes", true, 80, 79, 2, true},
      {"row full, wrap held back", true, 80, 80, 1, true},
      {"empty text never", true, 80, 50, 0, false},
      {"empty text never, row full", true, 80, 80, 0, false},
      {"255 bytes fit a wide row", true, 300, 1, 255, false},
      {"256 bytes never follow", true, 300, 1, 256, true},
      {"stream like the screen", false, 80, 40, 41, true},
      {"stream fits", false, 80, 40, 40, false},
      {"stream past the width", false, 80, 100, 1, true},
      {"stream past the width, empty text never", false, 80, 100, 0, false},
      {"stream width is 80 whatever the terminal", false, 132, 40, 41, true},
  };
  for (const Case& c : cases) {
    SimConsoleDevice device;
    device.set_console(StandardHandle::kOutput, c.screen);
    device.set_columns(c.columns);
    Console console(device);
    // With 0 bytes this print is empty, writes nothing and leaves column 1. Longer ones start in
    // column 1 and so are not broken themselves, which lets a stream reach column 101.
    const std::string before(static_cast<std::size_t>(c.printed_before), 'x');
    console.print_text(before);
    const std::string text(static_cast<std::size_t>(c.length), 'y');
    console.print_text(text);
    EXPECT_EQ(device.output(), before + (c.line_end_first ? "\r\n" : "") + text) << c.name;
  }
}

// --- Screen output -------------------------------------------------------------------------------

class ScreenTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so neither output nor width carries over. It
  // also outlives the consoles local to a test body, which keep a reference to it.
  SimConsoleDevice device;  // a UTF-8 terminal of 80 columns
};

TEST_F(ScreenTest, ThreeTextsShareOneRow) {
  Console console(device);
  console.print_text("Datei '");
  console.print_text("QBX.BAK");
  // The literal is split after \x9A because a hex escape takes in every hex digit that follows,
  // and the b and e of the next word are hex digits.
  console.print_text(
      "' existiert bereits. \x9A"
      "berschreiben (j/n)");
  EXPECT_EQ(device.output(),
            "Datei 'QBX.BAK' existiert bereits. \xC3\x9C"
            "berschreiben (j/n)");
  // The texts take 7 + 7 + 40 = 54 cells, so the next is column 55. The capital umlaut is two
  // bytes in UTF-8 but one cell; counting bytes sent would give 56.
  EXPECT_EQ(console.column(), 55);
}

TEST_F(ScreenTest, FullRowThenLineEndChangesTheRowOnce) {
  Console console(device);
  const std::string row(80, 'x');
  console.print_line(row);
  EXPECT_EQ(console.column(), 1);
  console.print_text("abc");
  // The terminal still holds back its wrap after 80 cells, so the one CR LF moves down a single
  // row. A wrap sent by the console itself would leave an empty row between.
  EXPECT_EQ(device.output(), row + "\r\nabc");
  EXPECT_EQ(console.column(), 4);
}

// A full row leaves the wrap to the terminal: the next byte is column 1 below.
TEST_F(ScreenTest, ColumnFollowsTheTerminalsDeferredWrap) {
  struct Case {
    int columns;
    int length;
    int column;
  };
  // At width 10, 11 bytes fill a row and put one cell in the next, so the column is 2. 20 bytes
  // end in a second full row with its wrap held back, hence 11 and not 1; 25 are two rows and five
  // cells, hence 6.
  const std::vector<Case> cases = {
      {10, 9, 10}, {10, 10, 11}, {10, 11, 2}, {10, 20, 11}, {10, 25, 6}, {80, 80, 81},
  };
  for (const Case& c : cases) {
    SimConsoleDevice screen;
    screen.set_columns(c.columns);
    Console console(screen);
    const std::string text(static_cast<std::size_t>(c.length), 'x');
    console.print_text(text);
    EXPECT_EQ(screen.output(), text) << "a text from column 1 is never broken";
    EXPECT_EQ(console.column(), c.column) << c.columns << " columns, " << c.length << " bytes";
  }
}

// A window resized between two prints: the next one fits by the new width.
TEST_F(ScreenTest, TheFitRuleFollowsANewWindowWidth) {
  Console console(device);
  console.print_text("abc");
  // The change comes after the first print, so the console has to notice it by itself. 3 + 38 = 41
  // cells would fit 80 columns but not 40, which is why a line end is expected.
  device.set_columns(40);
  const std::string text(38, 'x');
  console.print_text(text);
  EXPECT_EQ(device.output(), "abc\r\n" + text);
  EXPECT_EQ(console.width(), 40);
  EXPECT_EQ(console.column(), 39);
}

// A run begun in the top left cell keeps what it printed, to draw the rows again at a new
// width: the last rows asked for, the oldest of them maybe from inside a line.
TEST_F(ScreenTest, TheRowsPrintedFromTheTopAreDrawnAgainAtANewWidth) {
  Console console(device);
  // Must come before the first print: rows count as the console's own only if every line since the
  // top left cell is kept.
  console.set_start(1, 1);
  console.print_line("abcdefghij");
  console.print_line("");
  console.print_line("\x81x");
  console.print_text("? ");
  ASSERT_TRUE(console.printed_from_top());
  console.set_width(4);
  EXPECT_EQ(console.rows_before(), 5);  // abcd efgh ij, the empty line, üx
  EXPECT_EQ(console.rows_again(0), "");
  // The last three of the five rows start inside the first line, whose first eight cells are
  // dropped.
  EXPECT_EQ(console.rows_again(3), "ij\r\n\r\n\xC3\xBCx\r\n");
  // Asking for more rows than exist gives them all. A long line is sent whole, without breaks at
  // the width, since the terminal wraps it.
  EXPECT_EQ(console.rows_again(9), "abcdefghij\r\n\r\n\xC3\xBCx\r\n");
  EXPECT_EQ(console.line(), "? ");
}

// Begun anywhere else, the rows above are not the console's own.
TEST_F(ScreenTest, NoRowsAreKeptUnlessTheRunBeganInTheTopLeftCell) {
  // Each pair misses the top left cell in one coordinate only, so testing just the row or just the
  // column would fail.
  for (const auto& [row, column] : {std::pair{2, 1}, std::pair{1, 5}}) {
    SimConsoleDevice elsewhere;
    Console console(elsewhere);
    console.set_start(row, column);
    console.print_line("abc");
    EXPECT_FALSE(console.printed_from_top()) << row << ", " << column;
    EXPECT_EQ(console.rows_again(5), "");
  }
}

TEST_F(ScreenTest, EmptyLineOnlyEndsTheLine) {
  struct Case {
    int printed_before;
    const char* name;
  };
  // With 80 printed the row is full, yet only one CR LF may appear: an empty text never asks for a
  // fit line end, so the line's own is the only one.
  for (const Case c : {Case{0, "column 1: an empty line"}, Case{4, "mid-row: ends the row"},
                       Case{80, "row full: one row change"}}) {
    SimConsoleDevice screen;
    Console console(screen);
    const std::string before(static_cast<std::size_t>(c.printed_before), 'x');
    console.print_text(before);
    console.print_line("");
    EXPECT_EQ(screen.output(), before + "\r\n") << c.name;
    EXPECT_EQ(console.column(), 1) << c.name;
  }
}

TEST_F(ScreenTest, EveryByteIsDrawnAsItsGlyphInOneColumn) {
  struct Case {
    unsigned char byte;
    const char* drawn;
  };
  const std::vector<Case> cases = {
      {0x81, "\xC3\xBC"},      // ü
      {0x9A, "\xC3\x9C"},      // Ü
      {0xE1, "\xC3\x9F"},      // ß
      {0x01, "\xE2\x98\xBA"},  // ☺
      {0x07, "\xE2\x80\xA2"},  // the bell byte: a dot, no beep
      {0x0D, "\xE2\x99\xAA"},  // inside a text: a note, not a line end
      {0x1B, "\xE2\x86\x90"},  // escape: an arrow, no terminal sequence
      {0x7F, "\xE2\x8C\x82"},  // ⌂
      {0xC4, "\xE2\x94\x80"},  // ─
      {0xFF, "\xC2\xA0"},     {0x00, " "}, {'A', "A"},
  };
  Console console(device);
  std::string text;
  std::string drawn;
  for (const Case& c : cases) {
    // Appending byte by byte keeps the 0x00 inside the string; a C string literal would end there.
    text += static_cast<char>(c.byte);
    drawn += c.drawn;
  }
  console.print_text(text);
  EXPECT_EQ(device.output(), drawn);
  // The glyphs are one to three bytes long in UTF-8, but the column moves by one for each.
  EXPECT_EQ(console.column(), 1 + static_cast<int>(cases.size()));
}

TEST_F(ScreenTest, GlyphsAreTheTerminalsOwn) {
  device.set_charset(SimCharset::kAscii);
  Console console(device);
  console.print_line("Gr\x81\xE1 Gott \xAB");
  // ASCII spells the umlaut and the sharp s as two letters, and a byte with no spelling becomes a
  // question mark.
  EXPECT_EQ(device.output(), "Gruess Gott ?\r\n");
}

// Without umlauts each is two letters, two cells: the column and the wrap count them.
TEST_F(ScreenTest, UmlautsWrittenOutTakeTwoCells) {
  device.set_charset(SimCharset::kAscii);
  device.set_columns(10);
  Console console(device);
  console.print_text("\x8E\x94");
  EXPECT_EQ(console.column(), 5);
  console.print_text("\x99\x99\x99");  // six cells: they fit behind the four
  EXPECT_EQ(console.column(), 11);
  console.print_line("");
  console.print_text("abcd");
  // 4 + 8 = 12 cells exceed the 10 columns. Counting the four source bytes instead would give 8
  // and wrongly keep the text on the row.
  console.print_text("\x9A\x9A\x9A\x9A");  // eight cells: a fresh row
  EXPECT_EQ(device.output(), "AeoeOeOeOe\r\nabcd\r\nUeUeUeUe");
  EXPECT_EQ(console.column(), 9);
  // The kept line starts anew after a line end and holds the letters as drawn, not the code page
  // bytes.
  EXPECT_EQ(console.line(), "UeUeUeUe");
}

// --- Stream output -------------------------------------------------------------------------------

TEST(StreamTest, BytesUnchangedAndLineEndsAsCrLf) {
  struct Case {
    const char* name;
    std::string text;
    bool line;
    std::string written;
    int column;
  };
  // Each line end sets the column back to 1, so a single b after it leaves 2. CR directly followed
  // by LF is one line end, but in LF CR each counts for itself. The NUL case needs the explicit
  // length 3, or the string would stop after the a.
  const std::vector<Case> cases = {
      {"line", "abc", true, "abc\r\n", 1},
      {"empty line", "", true, "\r\n", 1},
      {"text stays on the line", "abc", false, "abc", 4},
      {"code page 437 bytes as they are", "\x81\x9A\xE1\x01\x7F", false, "\x81\x9A\xE1\x01\x7F", 6},
      {"lone LF", "a\nb", false, "a\r\nb", 2},
      {"lone CR", "a\rb", false, "a\r\nb", 2},
      {"CR LF is one line end", "a\r\nb", false, "a\r\nb", 2},
      {"LF CR is two", "a\n\rb", false, "a\r\n\r\nb", 2},
      {"LF at the end of a line", "a\n", true, "a\r\n\r\n", 1},
      {"NUL byte", std::string("a\0b", 3), false, std::string("a\0b", 3), 4},
  };
  for (const Case& c : cases) {
    SimConsoleDevice device;
    Console console(make_stream(device));
    if (c.line) {
      console.print_line(c.text);
    } else {
      console.print_text(c.text);
    }
    EXPECT_EQ(device.output(), c.written) << c.name;
    EXPECT_EQ(console.column(), c.column) << c.name;
  }
}

TEST(StreamTest, TextBeforeAQuestionStandsDirectlyBeforeWhatFollows) {
  SimConsoleDevice device;
  Console console(make_stream(device));
  console.print_text(testing::kAnnounce);
  console.print_line(testing::kScreenDone);
  console.print_line("");
  // The last CR LF belongs to the empty print_line; the two prints before it must together give
  // exactly kBackedUp.
  EXPECT_EQ(device.output(), testing::kBackedUp + "\r\n");
}

TEST(StreamTest, NoWrapOnAStream) {
  SimConsoleDevice device;
  Console console(make_stream(device));
  const std::string text(100, 'x');
  console.print_text(text);
  EXPECT_EQ(device.output(), text);
  // A stream has no rows to wrap, so the column runs on to 101, where a screen of 80 would stand
  // at 21.
  EXPECT_EQ(console.column(), 101);
}

// --- Requests ------------------------------------------------------------------------------------

TEST(ConsoleTest, EachPrintIsOneWrite) {
  struct Case {
    const char* name;
    bool screen;
    int printed_before;
    std::string text;
    bool line;
    int writes;
  };
  // A fit line end, the text with its inner line ends and the closing CR LF go out together: 70 +
  // 20 cells exceed 80, and still one write is expected.
  const std::vector<Case> cases = {
      {"screen text", true, 0, "abc", false, 1},
      {"screen line after a fit line end", true, 70, std::string(20, 'y'), true, 1},
      {"stream line with inner line ends", false, 70, "a\nb\rc" + std::string(20, 'y'), true, 1},
      {"empty line", true, 5, "", true, 1},
      {"empty text writes nothing", true, 5, "", false, 0},
      {"empty text on a stream", false, 5, "", false, 0},
  };
  for (const Case& c : cases) {
    SimConsoleDevice device;
    device.set_console(StandardHandle::kOutput, c.screen);
    Console console(device);
    console.print_text(std::string(static_cast<std::size_t>(c.printed_before), 'x'));
    // Taken after the first print, so that its write is not counted.
    const int before = device.write_count();
    if (c.line) {
      console.print_line(c.text);
    } else {
      console.print_text(c.text);
    }
    EXPECT_EQ(device.write_count() - before, c.writes) << c.name;
  }
}

}  // namespace
}  // namespace tastpatch::runtime
