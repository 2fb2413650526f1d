#include "runtime/line_input/resize_repaint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/sim_console_device.h"
#include "tests/support/expected_texts.h"
#include "tests/support/screen_model.h"

namespace tastpatch::runtime {
namespace {

using testing::CursorPosition;
using testing::kAnnounce;
using testing::kScreenAnnounce;
using testing::ScreenModel;

constexpr int kRows = 25;
const std::string kBanner = "Tastaturpatch";
const std::string kQuestion = "Datei 'QBX.BAK' existiert bereits. Uberschreiben (j/n)";  // 54

// The console printing the question on the simulated screen, whose bytes a screen model that
// keeps its rows on a resize (as xterm does) shows; the reply drawn behind the question, the
// window resized, and the line drawn again from what the model answers.
class Resized {
 public:
  // `shell` stands on the screen before the run, the cursor behind it; `kind` is what the
  // terminal answered to ESC [ > c.
  Resized(int columns, const std::string& shell, std::optional<int> kind)
      : model_(kRows, columns), console_(init(columns)), repainter_(console_) {
    model_.feed(shell);
    const CursorPosition at = model_.cursor();
    console_.set_start(at.row, at.column);
    repainter_.know_terminal(kind);
    console_.print_line(kBanner);
    console_.print_line("");
    console_.print_line(kAnnounce);
    console_.print_text(kQuestion);
    console_.print_text("? ");
    screen_.emplace(console_);
    screen_->set_screen(kRows, false);
    show();
  }

  // Edits as the line input draws them.
  void edit(const std::string& reply, std::size_t position) {
    reply_ = reply;
    position_ = position;
    device_.write_terminal(screen_->redraw(reply, position));
    show();
  }

  // The window becomes `columns` by `rows`, the terminal does `own` by itself (as moving rows
  // into its history or back), and the line is drawn for it.
  void resize(int columns, int rows, const std::string& own = "") {
    model_.resize(rows, columns);
    model_.feed(own);
    device_.set_columns(columns);
    device_.set_rows(rows);
    const ScreenCursor before = console_.cursor();
    const CursorPosition at = model_.cursor();
    const TerminalMoment now{CursorReport{at.row, at.column}, columns, rows};
    device_.write_terminal(
        repainter_.repaint(*screen_, Repaint::kResized, before, now, reply_, position_, false));
    show();
  }

  [[nodiscard]] const ScreenModel& model() const { return model_; }

 private:
  Console& init(int columns) {
    device_.set_columns(columns);
    device_.set_rows(kRows);
    return console_storage_.emplace(device_);
  }
  void show() {
    model_.feed(device_.output().substr(fed_));
    fed_ = device_.output().size();
  }

  platform::sim::SimConsoleDevice device_;
  ScreenModel model_;
  std::optional<Console> console_storage_;
  Console& console_;
  ResizeRepaint repainter_;
  std::optional<ReplyScreen> screen_;
  std::string reply_;
  std::size_t position_ = 0;
  std::size_t fed_ = 0;
};

// The rows from row 1, each cut to `width`.
std::string rows_text(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + '\n';
  return text;
}

// One resize on a terminal that keeps its rows, for each way the cursor's column and the
// line's start can go.
TEST(ResizeRepaint, ATerminalThatKeepsItsRowsGetsTheLineWhereItStood) {
  struct Case {
    const char* label;
    std::string shell;  // on the screen before the run
    std::optional<int> kind;
    std::string reply;
    std::size_t position;
    std::pair<int, int> size;  // columns and rows after the resize
    std::vector<std::string> rows;
    CursorPosition cursor;
  };
  const std::string q40 = kQuestion.substr(0, 40);
  const std::string rest = kQuestion.substr(40) + "? ";
  // clang-format off
  const std::vector<Case> cases = {
      // 56 + 30 cells: column 7 at 80 columns and at 40 alike, so only the name tells.
      {"the column cannot tell; xterm by its name", "$ tastpatch\r\n", 41,
       std::string(30, 'n'), 30, {40, kRows},
       {"$ tastpatch", kBanner, "", kAnnounce.substr(0, 40), q40, rest + std::string(24, 'n'),
        "nnnnnn"}, {7, 7}},
      {"the column tells: 20 of 80, then column 37 of 40", "$ tastpatch\r\n", std::nullopt,
       std::string(20, 'n'), 20, {40, kRows},
       {"$ tastpatch", kBanner, "", kAnnounce.substr(0, 40), q40, rest + std::string(20, 'n')},
       {6, 37}},
      {"from the top left cell, the column cannot tell", "", std::nullopt,
       std::string(30, 'n'), 30, {40, kRows},
       {"Sichere die Originaldatei als 'QBX.BAK'.", "..", q40, rest + std::string(24, 'n'),
        "nnnnnn"}, {5, 7}},
      {"the cursor at Home, wider", "$ tastpatch\r\n", 41,
       std::string(40, 'n'), 0, {100, kRows},
       {"$ tastpatch", kBanner, "", kScreenAnnounce,
        kQuestion + "? " + std::string(40, 'n')},
       {5, 57}},
      // The line needs four rows of 40, the screen has three: its start is above the top.
      {"the line's start above the top", "$ tastpatch\r\n", 41,
       std::string(100, 'n'), 100, {40, 3},
       {rest + std::string(24, 'n'), std::string(40, 'n'), std::string(36, 'n')}, {3, 37}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Resized resized(80, c.shell, c.kind);
    resized.edit(c.reply, c.position);
    resized.resize(c.size.first, c.size.second);
    std::string shown;
    for (int row = 1; row <= static_cast<int>(c.rows.size()); ++row) {
      shown += resized.model().row_text(row) + '\n';
    }
    EXPECT_EQ(shown, rows_text(c.rows));
    if (static_cast<int>(c.rows.size()) < c.size.second) {
      EXPECT_EQ(resized.model().row_text(static_cast<int>(c.rows.size()) + 1), "");
    }
    EXPECT_EQ(resized.model().cursor(), c.cursor);
  }
}

// A terminal may move the line's head into its history at a resize, as rows of their own that
// it brings back when its rows grow (GNU screen does): the rows from the top are drawn again.
TEST(ResizeRepaint, AHeadPushedAboveTheTopIsDrawnOverWhenItComesBack) {
  const std::string reply(60, 'n');  // 56 + 60 cells: two rows of 80, three of 50
  Resized resized(80, "", 41);
  resized.edit(reply, reply.size());
  // Four rows into the history, the cursor's row now the top one.
  resized.resize(50, 16, "\x1b[4S\x1b[4A");
  const std::string line = kQuestion + "? " + reply;
  std::string top;
  for (int row = 1; row <= 4; ++row) top += resized.model().row_text(row) + '\n';
  EXPECT_EQ(top, rows_text({line.substr(0, 50), line.substr(50, 50), line.substr(100), ""}));
  EXPECT_EQ(resized.model().cursor(), (CursorPosition{3, 17}));
  // Four rows back from the history, the line's first row among them.
  resized.resize(100, 30,
                 "\x1b[4T\x1b[4B\x1b"
                 "7\x1b[4;1HDatei 'QBX.BAK' existiert\x1b"
                 "8");
  std::string shown;
  for (int row = 1; row <= 6; ++row) shown += resized.model().row_text(row) + '\n';
  EXPECT_EQ(shown,
            rows_text({kBanner, "", kScreenAnnounce, line.substr(0, 100), line.substr(100), ""}));
  EXPECT_EQ(resized.model().cursor(), (CursorPosition{5, 17}));
}

// Rewrapping terminals keep the cursor in its cell, and a known one is trusted over its column.
TEST(ResizeRepaint, KnownTerminalsSayWhetherTheyRewrap) {
  EXPECT_EQ(rewraps_rows(41), false);  // xterm
  EXPECT_EQ(rewraps_rows(65), true);   // VTE
  EXPECT_EQ(rewraps_rows(83), true);   // GNU screen
  EXPECT_EQ(rewraps_rows(84), true);   // tmux
  EXPECT_EQ(rewraps_rows(0), std::nullopt);
  EXPECT_EQ(rewraps_rows(1), std::nullopt);
}

}  // namespace
}  // namespace tastpatch::runtime
