#include "runtime/line_input/reply_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/utf8.h"
#include "tests/support/screen_model.h"

namespace tastpatch::runtime {
namespace {

using platform::cp437_to_unicode;
using testing::CursorPosition;
using testing::ScreenModel;

const GlyphTable& utf8_glyphs() {
  // Static because ReplyScreen keeps a reference to its glyph table; a local table would be gone
  // while the sessions still draw from it.
  static const GlyphTable table = [] {
    GlyphTable glyphs;
    for (int byte = 0; byte < 256; ++byte) {
      glyphs[byte] = platform::utf8_encode(cp437_to_unicode(static_cast<unsigned char>(byte)));
    }
    return glyphs;
  }();
  return table;
}

// "abcdefghij..." of `count` letters, so every cell of a long reply tells where it came from.
std::string letters(std::size_t count) {
  std::string text;
  // The letters repeat after 26 cells, not after the 20 columns of most long-reply tests, so a row
  // drawn in the wrong place differs from the right one: cell 0 is 'a', cell 20 below it 'u'.
  for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// The label row as a screen shows its text; the reverse-video labels are blanks.
std::string label_text(int columns) {
  std::string text;
  for (int key = 1; key <= 10; ++key) {
    std::string field = std::to_string(key);
    // Pads or cuts the number to the key's share of the row: at 80 columns "1" takes 8 cells, at
    // 20 columns "10" fills its 2 cells with no blank behind it.
    field.resize(static_cast<std::size_t>(columns / 10), ' ');
    text += field;
  }
  text.resize(static_cast<std::size_t>(columns), ' ');
  // Trailing blanks go, as expected_screen() drops them from its other rows too.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A question of ASCII text printed from column 1 of `question_row`, the reply drawn behind it,
// and what the screen should show: the question and the reply laid out in rows of the screen's
// width as a PC screen lays out printed text, below them nothing, at the bottom the labels
// while they show. Rows scroll away at the top whenever that layout reaches below the bottom.
class Session {
 public:
  // ReplyScreen is told the start column and last byte of the parameter `question`, since
  // question_ is declared after reply_screen_ and does not exist yet at that point. Constructing
  // it yields no bytes, so the body must print the question to put the terminal's cursor where
  // ReplyScreen takes it to be.
  Session(int rows, int columns, int question_row, std::string_view question, bool onlcr = false)
      : screen_(rows, columns),
        reply_screen_(utf8_glyphs(), columns, start_column(question, columns), last_byte(question)),
        question_(question),
        start_row_(question_row),
        onlcr_(onlcr) {
    send("\x1b[" + std::to_string(question_row) + ";1H" + std::string(question));
  }

  void redraw(std::string_view reply, std::size_t position) {
    send(reply_screen_.redraw(reply, position));
    reply_ = reply;
    position_ = position;
    // Cells divided by width, so a reply that ends in the last column counts the row below as
    // reached: 7 + 13 cells at width 20 give 20 / 20 = 1. With the editing position at the end,
    // the cursor does go to column 1 there.
    reach((question_.size() + reply.size()) / width());
  }
  // Only where no row scrolls: a reply never drawn may need a new row.
  void finish(std::string_view reply) {
    send(reply_screen_.finish(reply));
    reply_ = reply;
    // For a reply that fills its row, expected_cursor() would now name column 1 of the next row,
    // while the terminal still holds the wrap back in the last column. After finish(), compare the
    // text and what the next byte does, not the cursor.
    position_ = reply.size();
  }
  void show_labels() {
    send(reply_screen_.show_labels(screen_.rows()));
    // Set before reach(), which then takes the bottom to be one row higher. On 6 rows with the
    // question on row 5 and lowest_ at 1, start_row_ goes from 5 to 5 - 1 = 4.
    labels_ = true;
    // The cursor goes to the editing position, also where that is the start of a new row.
    reach(std::max(lowest_, (question_.size() + position_) / width()));
  }
  void hide_labels() {
    // The prefix is needed because the member of the same name hides the free function. Its bytes
    // scroll nothing, so rows that moved up for the labels stay up and start_row_ is left as it
    // is.
    send(runtime::hide_labels(screen_.rows()));
    labels_ = false;
  }
  // As the console writes it: with output processing, a terminal gets LF as CR LF.
  void send(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) out += onlcr_ && c == '\n' ? std::string("\r\n") : std::string(1, c);
    screen_.feed(out);
  }

  [[nodiscard]] std::string expected_screen() const {
    // One string per cell, not one long string: a glyph may be several UTF-8 bytes, and the
    // indexes below count columns.
    std::vector<std::string> cells;
    for (const char c : question_) cells.emplace_back(1, c);
    for (const char c : reply_) cells.push_back(utf8_glyphs()[static_cast<unsigned char>(c)]);
    std::string text;
    for (int row = 1; row <= screen_.rows(); ++row) {
      std::string line;
      // Tested before the reply's rows, as the label row belongs to the labels even if the layout
      // would reach it.
      if (labels_ && row == screen_.rows()) {
        line = label_text(screen_.columns());
      } else if (row >= start_row_) {
        const auto first = static_cast<std::size_t>(row - start_row_) * width();
        // On rows below the layout's end `first` is at or past cells.size(), so the loop does not
        // run and the row is expected blank. Rows above start_row_ stay blank as well, since the
        // session prints nothing there.
        for (std::size_t i = first; i < std::min(first + width(), cells.size()); ++i) {
          line += cells[i];
        }
      }
      // For an empty or blank row find_last_not_of() gives npos, and npos + 1 is 0, so the whole
      // row is erased.
      line.erase(line.find_last_not_of(' ') + 1);
      text += line + '\n';
    }
    return text;
  }
  [[nodiscard]] CursorPosition expected_cursor() const {
    // The offset counts from the question's first cell, while start_row_ already includes any
    // scrolling; the result holds only after reach() has seen the latest drawing.
    const std::size_t offset = question_.size() + position_;
    return {start_row_ + static_cast<int>(offset / width()),
            static_cast<int>(offset % width()) + 1};
  }
  void expect_laid_out(const std::string& context) {
    EXPECT_EQ(screen_.screen_text(), expected_screen()) << context;
    EXPECT_EQ(screen_.cursor(), expected_cursor()) << context;
  }

  ScreenModel& screen() { return screen_; }
  ReplyScreen& reply_screen() { return reply_screen_; }

 private:
  static std::optional<unsigned char> last_byte(std::string_view question) {
    // back() on an empty text is undefined. Without a byte, finish() has nothing to draw again
    // behind a full row.
    if (question.empty()) return std::nullopt;
    return static_cast<unsigned char>(question.back());
  }
  static int start_column(std::string_view question, int columns) {
    const auto width = static_cast<std::size_t>(columns);
    // 20 cells at width 20 give column 21, which tells ReplyScreen that the wrap is held back; 7
    // cells give 8. An empty question also has remainder 0 and needs its own check to start in
    // column 1.
    return question.size() % width == 0 && !question.empty()
               ? columns + 1
               : static_cast<int>(question.size() % width) + 1;
  }
  [[nodiscard]] std::size_t width() const { return static_cast<std::size_t>(screen_.columns()); }
  // The layout reached `row` below the question's row: scroll if that is below the bottom.
  void reach(std::size_t row) {
    // Does not shrink with the reply, because a terminal does not bring scrolled rows back when
    // text is erased.
    lowest_ = std::max(lowest_, row);
    const int bottom = labels_ ? screen_.rows() - 1 : screen_.rows();
    // The question's row only moves up. On 5 rows with the question on row 5, 13 letters behind 7
    // columns reach row 1 below it, giving 5 - 1 = 4; 33 letters give 3, and a later reply of 2
    // letters leaves it at 3.
    start_row_ = std::min(start_row_, bottom - static_cast<int>(lowest_));
  }

  ScreenModel screen_;
  // Built without a Console, so line_known_ stays false and fits() is true for any reply: window
  // drawing does not come up in these sessions, and the replies must fit the screen.
  ReplyScreen reply_screen_;
  std::string question_;
  std::string reply_;
  std::size_t position_ = 0;
  int start_row_;
  // Rows below the question's row, from 0.
  std::size_t lowest_ = 0;
  bool labels_ = false;
  bool onlcr_;
};

struct Step {
  std::string reply;
  // In bytes of the reply from 0; reply.size() stands behind the last byte.
  std::size_t position;
};

// Behind these 7 columns, replies of 13 and 33 letters end exactly in the last column of a
// 20-column row, at 20 and 40 cells.
constexpr std::string_view kShortQuestion = "Frage? ";              // 7 columns
constexpr std::string_view kFullQuestion = "Ueberschreiben j/n? ";  // 20 columns

TEST(ReplyScreenTest, DrawsEveryEditWhereItBelongs) {
  struct Case {
    std::string name;
    int rows;
    int columns;
    int question_row;
    std::string_view question;
    std::vector<Step> steps;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"short reply edited in the middle", 24, 80, 3,
       "Datei 'QBX.BAK' existiert bereits. Ueberschreiben (j/n)? ",
       {{"n", 1}, {"nein", 4}, {"nein", 2}, {"neXin", 3}, {"neXYn", 4}, {"neXYn", 0}, {"eXYn", 0}}},
      // Position 13 is column 1 of the second row, 12 the last column of the first.
      {"two rows, left across the row end", 10, 20, 2, kShortQuestion,
       {{letters(20), 20}, {letters(20), 14}, {letters(20), 13}, {letters(20), 12},
        {letters(20), 0}}},
      {"three rows, left across both row ends", 10, 20, 2, kShortQuestion,
       {{letters(40), 40}, {letters(40), 34}, {letters(40), 33}, {letters(40), 32},
        {letters(40), 13}, {letters(40), 12}}},
      {"shrinking leaves no stale glyphs", 10, 20, 2, kShortQuestion,
       {{letters(40), 40}, {letters(39), 39}, {letters(39), 20}, {letters(38), 19},
        {letters(38), 5}, {letters(5), 5}, {letters(40), 40}, {"", 0}}},
      {"reply filling the row to its last column", 10, 20, 2, kShortQuestion,
       {{letters(12), 12}, {letters(13), 13}, {letters(14), 14}, {letters(13), 13},
        {letters(13), 12}, {letters(33), 33}, {letters(33), 13}, {"", 0}}},
      {"question filling the row", 10, 20, 2, kFullQuestion,
       {{"", 0}, {"j", 1}, {"ja", 0}, {letters(20), 20}, {letters(20), 0}, {"", 0}}},
      {"question filling the row, first draw not empty", 10, 20, 2, kFullQuestion,
       {{"ja", 2}}},
      {"at the bottom row the reply scrolls in one piece", 5, 20, 5, kShortQuestion,
       {{letters(12), 12}, {letters(13), 13}, {letters(30), 30}, {letters(30), 3},
        {letters(33), 33}, {letters(33), 0}, {letters(2), 2}}},
      {"question filling the bottom row", 5, 20, 5, kFullQuestion,
       {{"", 0}, {"ja", 2}, {letters(20), 20}, {"", 0}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // move_to() sends CR before its LFs and is in column 1 by then, so the CR that output
    // processing adds must change nothing: both runs expect the same screen.
    for (const bool onlcr : {false, true}) {
      // One session for all steps of a run, as redraw() works from the reply drawn before. Going
      // from 38 letters to 5, for instance, must clear cells 12 to 44, over three rows.
      Session session(c.rows, c.columns, c.question_row, c.question, onlcr);
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        session.redraw(c.steps[i].reply, c.steps[i].position);
        session.expect_laid_out(c.name + (onlcr ? ", ONLCR" : "") + ", step " +
                                std::to_string(i + 1));
      }
    }
  }
}

// Behind a question that filled its row the terminal holds back its wrap: the reply's first
// byte must take that wrap, not a line end, or a terminal that rewraps (tmux) keeps the two
// rows apart at the next resize.
TEST(ReplyScreenTest, AReplyBehindAFullRowTakesTheTerminalsOwnWrap) {
  for (const std::string& reply : {std::string("j"), letters(30)}) {
    SCOPED_TRACE(reply);
    ReplyScreen screen(utf8_glyphs(), 20, 21, ' ');
    const std::string out = screen.redraw(reply, reply.size());
    EXPECT_TRUE(out.starts_with(reply.substr(0, 20))) << out;
    ScreenModel model(5, 20);
    model.feed(std::string(kFullQuestion) + out);
    EXPECT_EQ(model.row_text(2), reply.substr(0, 20));
  }
}

TEST(ReplyScreenTest, DrawsCodePage437BytesAsTheirGlyphs) {
  Session session(5, 40, 1, kShortQuestion);
  // The control bytes among them must show, not act.
  using std::string_view_literals::operator""sv;
  // The literal is broken after \x81 because "be" would be read as more hex digits, and it is a
  // string_view because a plain C string would end at \x00.
  session.redraw(
      "\x81"
      "ber\xE1"
      "\x0D\x0A\x1B\x08\x07\x00!"sv,
      11);
  EXPECT_EQ(session.screen().row_text(1), "Frage? überß♪◙←◘• !");
  EXPECT_EQ(session.screen().row_text(2), "");
  // Position 11 is the "!", behind 5 letters and 6 control bytes: 7 + 11 + 1 = column 19.
  EXPECT_EQ(session.screen().cursor(), (CursorPosition{1, 19}));
}

// After finish the console goes on from column_after(): a printed byte must land there, and a
// line end must give one row change from the reply's last row, none empty between.
TEST(ReplyScreenTest, FinishLeavesTheCursorWhereTheConsoleGoesOn) {
  struct Case {
    std::string name;
    std::string_view question;
    std::vector<Step> steps;
    std::string reply;
    int column_after;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"inside a row, cursor at the start", kShortQuestion, {{"ja", 0}}, "ja", 10},
      {"empty", kShortQuestion, {{"", 0}}, "", 8},
      {"empty behind no question", "", {{"", 0}}, "", 1},
      {"never drawn", kShortQuestion, {}, "ja", 10},
      {"ending in the last column", kShortQuestion, {{letters(13), 3}}, letters(13), 21},
      {"ending in the last column of the third row", kShortQuestion,
       {{letters(33), 33}}, letters(33), 21},
      {"one past the last column", kShortQuestion, {{letters(14), 2}}, letters(14), 2},
      {"empty behind a full question, never drawn", kFullQuestion, {}, "", 21},
      // The question's last byte is drawn again, so "*Break*" after it wraps as text does.
      {"empty behind a full question, typed and erased", kFullQuestion,
       {{"j", 1}, {"", 0}}, "", 21},
      {"filling the row behind a full question", kFullQuestion,
       {{letters(20), 20}}, letters(20), 21},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The two endings catch opposite mistakes. A cursor already moved to the next row would make
    // the line end leave an empty row; one in the last column without a held-back wrap would let
    // the next byte overwrite the reply's last glyph.
    for (const bool line_end : {false, true}) {
      const std::string context = c.name + (line_end ? ", line end" : ", next byte");
      Session session(10, 20, 2, c.question);
      for (const Step& step : c.steps) session.redraw(step.reply, step.position);
      session.finish(c.reply);
      // Compared before more is sent, since the X or Y below changes the text.
      EXPECT_EQ(session.screen().screen_text(), session.expected_screen()) << context;
      EXPECT_EQ(session.reply_screen().column_after(c.reply.size()), c.column_after) << context;
      const std::size_t end = c.question.size() + c.reply.size();
      // Subtracting 1 keeps a full row on its own row: 40 cells give 2 + 39 / 20 = 3. The maximum
      // with 1 stops the unsigned subtraction from wrapping when question and reply are both
      // empty.
      const int last_row = 2 + static_cast<int>((std::max<std::size_t>(end, 1) - 1) / 20);
      if (line_end) {
        session.send("\r\nY");
        EXPECT_EQ(session.screen().cursor(), (CursorPosition{last_row + 1, 2})) << context;
      } else {
        session.send("X");
        // Column 21 means the X wraps to column 1 below and leaves the cursor in column 2;
        // otherwise it lands in column_after and the cursor stands one further.
        const CursorPosition expected = c.column_after > 20
                                            ? CursorPosition{last_row + 1, 2}
                                            : CursorPosition{last_row, c.column_after + 1};
        EXPECT_EQ(session.screen().cursor(), expected) << context;
      }
    }
  }
}

TEST(ReplyScreenTest, LabelRowShownThenHiddenLeavesTheScreenAsItWas) {
  Session session(24, 80, 5, "Weiter (j/n)? ");
  session.redraw("ja", 1);
  const std::string before = session.screen().screen_text();
  const CursorPosition cursor = session.screen().cursor();

  session.show_labels();
  session.expect_laid_out("shown");
  EXPECT_EQ(session.screen().row_text(24),
            "1       2       3       4       5       6       7       8       9       10");
  for (int key = 0; key < 10; ++key) {
    const int field = key * 8;  // the column before the key's field
    // The label follows the number and ends before the field's last column, which is a plain
    // blank. Key 1 has its label in columns 2 to 7; the two digits of key 10 push its start one
    // column on, to 75.
    const int label_from = field + (key == 9 ? 3 : 2);
    for (int column = field + 1; column <= field + 8; ++column) {
      EXPECT_EQ(session.screen().is_reverse(24, column), column >= label_from && column < field + 8)
          << "column " << column;
    }
  }

  session.hide_labels();
  // The text can come back unchanged because the reply on row 5 of 24 left the bottom row free, so
  // showing the labels scrolled nothing.
  EXPECT_EQ(session.screen().screen_text(), before);
  EXPECT_EQ(session.screen().cursor(), cursor);
  // The whole screen scrolls again: a line end on the bottom row moves it up.
  session.send("\x1b[24;1Hunten\r\n");
  // Were the scrolling area still rows 1 to 23, the line end on row 24 would scroll nothing and
  // the text would stay there.
  EXPECT_EQ(session.screen().row_text(23), "unten");
}

TEST(ReplyScreenTest, TextPrintedWhileTheLabelsShowScrollsAboveThem) {
  Session session(6, 80, 5, "Weiter (j/n)? ");
  session.redraw("ja", 2);
  session.show_labels();
  // Row 5 is the last scrolling row, so each of the eight line ends moves the rows up by one and
  // the last five lines remain. Text sent this way bypasses reach(), hence the literal screen
  // below.
  for (int line = 1; line <= 8; ++line) session.send("\r\nZeile " + std::to_string(line));
  EXPECT_EQ(session.screen().screen_text(),
            "Zeile 4\nZeile 5\nZeile 6\nZeile 7\nZeile 8\n" + label_text(80) + "\n");
}

TEST(ReplyScreenTest, RepliesDrawnWhileTheLabelsShowKeepClearOfThem) {
  struct Case {
    std::string name;
    int question_row;
    std::string_view question;
    std::vector<Step> before;  // drawn before the labels show
    std::vector<Step> after;
  };
  const std::vector<Case> cases = {
      {"reply on the bottom row, cursor above it",
       5,
       kShortQuestion,
       {{letters(20), 3}},
       {{letters(20), 20}, {letters(40), 40}, {letters(40), 1}, {letters(2), 2}}},
      {"cursor on the bottom row",
       5,
       kShortQuestion,
       {{letters(20), 20}},
       {{letters(5), 5}, {letters(33), 33}}},
      {"question filling the bottom row, nothing drawn",
       6,
       kFullQuestion,
       {},
       {{"", 0}, {"ja", 2}}},
      {"reply in the middle of the screen",
       2,
       kShortQuestion,
       {{letters(40), 40}},
       {{letters(13), 13}, {"", 0}}},
  };
  for (const Case& c : cases) {
    for (const bool onlcr : {false, true}) {
      const std::string context = c.name + (onlcr ? ", ONLCR" : "");
      Session session(6, 20, c.question_row, c.question, onlcr);
      for (const Step& step : c.before) session.redraw(step.reply, step.position);
      // With the full question on row 6 and nothing drawn, the editing position already starts a
      // new row. One scroll makes that row and another frees the label row, so the question ends
      // on row 4 and the cursor on row 5.
      session.show_labels();
      session.expect_laid_out(context + ", shown");
      for (const Step& step : c.after) {
        session.redraw(step.reply, step.position);
        session.expect_laid_out(context + ", " + step.reply);
      }
      session.hide_labels();
      session.expect_laid_out(context + ", hidden");
    }
  }
}

// Without a reply: the row the cursor is on moves up when it is the bottom one.
TEST(ReplyScreenTest, LabelRowFitsAnyWidthAndMakesRoomOnTheBottomRow) {
  struct Case {
    int rows;
    int columns;
    std::string screen;  // after "oben" on row 1, "unten" and the cursor on the bottom row
    CursorPosition cursor;
  };
  const std::vector<Case> cases = {
      {4, 40, "\n\nunten\n1   2   3   4   5   6   7   8   9   10\n", {3, 6}},
      {4, 15, "\n\nunten\n1 2 3 4 5 6 7 8\n", {3, 6}},
      {3, 40, "\nunten\n1   2   3   4   5   6   7   8   9   10\n", {2, 6}},
      {2, 40, "oben\nunten\n", {2, 6}},  // too few rows for a label row
  };
  for (const Case& c : cases) {
    ScreenModel screen(c.rows, c.columns);
    // "oben" on the top row shows how far the screen scrolled: one row up and it is gone, with
    // "unten" on the row above the bottom.
    screen.feed("oben\x1b[" + std::to_string(c.rows) + ";1Hunten");
    // At 15 columns a key's share is 15 / 10 = 1 cell, which leaves no room for a label; number
    // and blank still take two cells, so the row is full after the 8.
    screen.feed(show_labels(c.rows, c.columns));
    EXPECT_EQ(screen.screen_text(), c.screen) << c.rows << "x" << c.columns;
    EXPECT_EQ(screen.cursor(), c.cursor) << c.rows << "x" << c.columns;
    screen.feed(hide_labels(c.rows));
    // With 2 rows both functions return no bytes, so the bottom row keeps its text.
    EXPECT_EQ(screen.row_text(c.rows), c.rows < 3 ? "unten" : "") << c.rows << "x" << c.columns;
    EXPECT_EQ(screen.cursor(), c.cursor) << c.rows << "x" << c.columns;
  }
}

// --- The screen model against xterm ------------------------------------------------------------

TEST(ScreenModelTest, BehavesAsXtermWhereTheReplyScreenReliesOnIt) {
  struct Case {
    std::string name;
    int rows;
    // Literals break after \x1b where D, 7 or 8 follows, as the hex escape would otherwise take
    // that character in.
    std::string input;
    std::string screen;
    CursorPosition cursor;
  };
  // Five columns throughout.
  // clang-format off
  const std::vector<Case> cases = {
      {"the last column holds the wrap back", 3, "abcde", "abcde\n\n\n", {1, 5}},
      {"the next byte wraps to column 1 below", 3, "abcdef", "abcde\nf\n\n", {2, 2}},
      {"CR LF after a full row is one row change", 3, "abcde\r\nf", "abcde\nf\n\n", {2, 2}},
      {"CR ends the held-back wrap", 3, "abcde\rX", "Xbcde\n\n\n", {1, 2}},
      {"CUU ends it and stops at the top", 3, "abcde\x1b[9AX", "abcdX\n\n\n", {1, 5}},
      {"CUF stops at the last column", 3, "ab\x1b[9CX", "ab  X\n\n\n", {1, 5}},
      {"LF keeps the column, without output processing", 3, "ab\ncd", "ab\n  cd\n\n", {2, 5}},
      {"a wrap on the bottom row scrolls", 3, "\x1b[3;1Habcdefg", "\nabcde\nfg\n", {3, 3}},
      {"LF on the bottom row scrolls", 3, "\x1b[3;1Hab\r\nc", "\nab\nc\n", {3, 2}},
      {"IND then RI on the bottom row scrolls once", 3, "top\x1b[3;2Hb\x1b" "D\x1bM",
       "\n b\n\n", {2, 3}},
      {"IND then RI above the bottom moves nothing", 3, "top\x1b[2;2H\x1b" "D\x1bM",
       "top\n\n\n", {2, 2}},
      {"DECSTBM homes the cursor", 3, "\x1b[2;3H\x1b[1;2r", "\n\n\n", {1, 1}},
      {"LF at the end of the scrolling area keeps the row below", 4,
       "\x1b[4;1Hkeep\x1b[1;3r\x1b[3;1Ha\r\nb\r\nc", "a\nb\nc\nkeep\n", {3, 2}},
      {"a wrap at the end of the scrolling area keeps the row below", 4,
       "\x1b[4;1Hkeep\x1b[1;3r\x1b[3;1Habcdef", "\nabcde\nf\nkeep\n", {3, 2}},
      {"ESC [ r gives all rows back to scrolling", 3,
       "\x1b[1;2r\x1b[r\x1b[3;1Hlow\r\n", "\nlow\n\n", {3, 1}},
      {"DECRC brings back what DECSC saved", 3, "\x1b[2;3H\x1b" "7\x1b[3;1Hz\x1b" "8y",
       "\n  y\nz\n", {2, 4}},
      {"EL clears to the row end, EL2 the whole row", 3,
       "abcde\r\nfghij\x1b[1;3H\x1b[K\x1b[2;3H\x1b[2K", "ab\n\n\n", {2, 3}},
      {"UTF-8 characters take one cell each", 3, "\xC3\xBC\xE2\x99\xAA\xE2\x97\x99",
       "\xC3\xBC\xE2\x99\xAA\xE2\x97\x99\n\n\n", {1, 4}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Five columns let "abcde" fill a row, so the cases reach the held-back wrap with few bytes.
    ScreenModel screen(c.rows, 5);
    screen.feed(c.input);
    EXPECT_EQ(screen.screen_text(), c.screen) << c.name;
    EXPECT_EQ(screen.cursor(), c.cursor) << c.name;
  }
}

TEST(ScreenModelTest, KeepsReverseVideoAndAnswersTheCursorRequest) {
  ScreenModel screen(4, 10);
  // ESC [ m without a number resets the attributes, so b and c are reversed while a and d are not.
  screen.feed("a\x1b[7mbc\x1b[md");
  EXPECT_FALSE(screen.is_reverse(1, 1));
  EXPECT_TRUE(screen.is_reverse(1, 2));
  EXPECT_TRUE(screen.is_reverse(1, 3));
  EXPECT_FALSE(screen.is_reverse(1, 4));
  EXPECT_EQ(screen.take_answers(), "");
  screen.feed("\x1b[3;7H\x1b[6n");
  EXPECT_EQ(screen.take_answers(), "\x1b[3;7R");
  // Taking the answers empties them, so a second call must not return the same report.
  EXPECT_EQ(screen.take_answers(), "");
}

}  // namespace
}  // namespace tastpatch::runtime
