// The reply editor of the built program on a pseudo-terminal, seen as the user sees it: the
// keys as xterm and the Linux console send them, the reply drawn behind the question and across
// a row end, keys typed ahead, Ctrl-C, a redirected standard output, ending signals, and the
// terminal's modes handed back as they were found.
#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/pty_session.h"
#include "tests/support/screen_model.h"

namespace tastpatch::testing {
namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr std::size_t kSize = 200000;

// Where the first question waits on the screen.
constexpr int kQuestionRow = 4;
constexpr int kReplyColumn = 57;  // behind the question's "? "

// Standard output as a file receives it: code page 437.
const std::string kFileQuestion = kBanner + kAnnounce + kOverwrite;

// What xterm answers to ESC [ > c: its kind (41), its version and 0.
const std::string kXtermKind = "\x1b[>41;379;0c";

CursorPosition at_reply(int offset) { return {kQuestionRow, kReplyColumn + offset}; }

termios without_echo() {
  termios modes = sane_modes();
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  return modes;
}

// An unpatched QBX.EXE and an old backup: the program asks whether to overwrite it.
class Dialogue {
 public:
  [[nodiscard]] PtyOptions options() const {
    PtyOptions options;
    options.program = TASTPATCH_BINARY;
    options.env = {"LANG=C.UTF-8", "TERM=xterm"};
    options.working_dir = dir_.path();
    options.rows = kRows;
    options.columns = kColumns;
    return options;
  }
  // The program started by a shell that first reads one line, as a user's earlier command
  // would: what is typed after that line is waiting when the program starts.
  [[nodiscard]] PtyOptions options_after_a_line() const {
    return options_in_shell("read go; exec \"$0\"");
  }
  // The program started by a shell that first runs `script`, which ends in exec "$0".
  [[nodiscard]] PtyOptions options_in_shell(const std::string& script) const {
    PtyOptions options = this->options();
    options.program = "/bin/sh";
    options.args = {"-c", script, TASTPATCH_BINARY};
    options.env.push_back("PATH=/usr/bin:/bin");
    return options;
  }

  [[nodiscard]] const OldBackupDir& dir() const { return dir_; }
  [[nodiscard]] const std::string& original() const { return dir_.original(); }
  [[nodiscard]] ::testing::AssertionResult files_untouched() const { return dir_.untouched(); }
  [[nodiscard]] ::testing::AssertionResult backup_replaced() const {
    return dir_.backup_replaced();
  }

 private:
  OldBackupDir dir_{kSize};
};

// The session with a screen model fed everything the program draws.
class Terminal {
 public:
  // `before` is drawn on the model first, as earlier programs would have left the screen.
  // The cursor-position requests are answered from the model, as the terminal would.
  explicit Terminal(const PtyOptions& options, std::string_view before = "")
      : screen(options.rows, options.columns), session(located(options, before)) {}

  // The model fed everything drawn so far.
  void update() { catch_up(); }

  // A new window size on both, as a user's resize: the program gets SIGWINCH.
  void resize(int rows, int columns) {
    catch_up();
    screen.resize(rows, columns);
    session.resize(static_cast<unsigned short>(rows), static_cast<unsigned short>(columns));
  }

  // Waits until the rows from `first_row` on read `rows` and the cursor stands at `cursor`.
  [[nodiscard]] ::testing::AssertionResult shows(int first_row,
                                                 const std::vector<std::string>& rows,
                                                 CursorPosition cursor) {
    const auto matches = [&] {
      catch_up();
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // The model cuts off trailing blanks, such as those of "? ".
        std::string_view expected = rows[i];
        while (expected.ends_with(' ')) expected.remove_suffix(1);
        if (screen.row_text(first_row + static_cast<int>(i)) != expected) return false;
      }
      return screen.cursor() == cursor;
    };
    if (::testing::AssertionResult seen = session.read_until(matches); !seen) {
      return ::testing::AssertionFailure() << "screen, cursor at " << screen.cursor() << ":\n"
                                           << screen.screen_text() << seen.message();
    }
    return ::testing::AssertionSuccess();
  }
  // The question row with `reply` behind the "? ", and the cursor at `offset` in it.
  [[nodiscard]] ::testing::AssertionResult shows_reply(const std::string& reply, int offset) {
    return shows(kQuestionRow, {kScreenQuestion + reply}, at_reply(offset));
  }
  [[nodiscard]] ::testing::AssertionResult ended_with_modes_back(ExitStatus status) {
    const std::optional<ExitStatus> end = session.wait_exit();
    catch_up();
    if (end != status) {
      return ::testing::AssertionFailure()
             << "ended " << (end ? ::testing::PrintToString(*end) : "not yet");
    }
    const std::string difference = mode_difference(session.start_modes(), session.terminal_modes());
    if (!difference.empty()) {
      return ::testing::AssertionFailure() << "modes differ:\n" << difference;
    }
    return ::testing::AssertionSuccess();
  }

  ScreenModel screen;
  PtySession session;

 private:
  PtyOptions located(PtyOptions options, std::string_view before) {
    screen.feed(before);
    if (options.cursor_report == CursorReport::kHold) return options;
    options.cursor_report = CursorReport::kLocate;
    options.locate = [this](std::size_t drawn) {
      feed_up_to(drawn);
      const CursorPosition at = screen.cursor();
      // libvterm can leave its cursor above the screen after shrinking it.
      return std::pair<int, int>{std::max(at.row, 1), std::max(at.column, 1)};
    };
    return options;
  }
  void feed_up_to(std::size_t length) {
    if (length <= fed_) return;
    screen.feed(std::string_view(session.output()).substr(fed_, length - fed_));
    fed_ = length;
  }
  void catch_up() { feed_up_to(session.output().size()); }

  std::size_t fed_ = 0;
};

// Ends a run whose first reply was a no: the second question is answered no as well.
::testing::AssertionResult declines(Terminal& terminal) {
  terminal.session.send("\r");
  if (auto seen = terminal.shows(7, {kScreenGoOn}, {7, 54}); !seen) return seen;
  terminal.session.send("n\r");
  if (auto seen = terminal.shows(8, {kScreenCancelled}, {9, 1}); !seen) return seen;
  return terminal.ended_with_modes_back(ExitStatus::exited(0));
}

struct KeyCase {
  const char* label;
  std::string keys;   // typed at once
  std::string reply;  // then shown behind the question
  int offset;         // of the cursor in the reply
  int beeps = 0;
};

TEST(ReplyTerminal, CursorKeysOfXtermAndTheLinuxConsole) {
  // clang-format off
  const std::vector<KeyCase> cases = {
      {"xterm Left", "abc\x1b[DX", "abX", 3},
      {"xterm Right", "abc\x1b[H\x1b[CX", "aXc", 2},
      {"xterm Home", "abc\x1b[HX", "Xbc", 1},
      {"xterm End", "abc\x1b[H\x1b[FX", "abcX", 4},
      {"xterm Del", "abc\x1b[H\x1b[3~", "bc", 0},
      {"xterm Ins", "abc\x1b[H\x1b[2~X", "Xabc", 1},
      {"Left in application mode", "abc\x1bODX", "abX", 3},
      {"Home in application mode", "abc\x1bOHX", "Xbc", 1},
      {"Linux console Home", "abc\x1b[1~X", "Xbc", 1},
      {"Linux console End", "abc\x1b[1~\x1b[4~X", "abcX", 4},
      {"Ctrl-Left", "ab cd\x1b[1;5DX", "ab Xd", 4},
      {"Ctrl-Right", "ab cd\x1b[H\x1b[1;5CX", "ab Xd", 4},
      {"Ctrl-End", "abcd\x1b[D\x1b[D\x1b[1;5F", "ab", 2},
      {"Left ends insert mode", "abc\x1b[H\x1b[2~X\x1b[DY", "Yabc", 1},
      {"Up beeps, stores nothing", "ab\x1b[Ac", "abc", 3, 1},
      {"a character the code page lacks beeps", "ab\xe2\x82\xac" "c", "abc", 3, 1},
      {"the erase character", "abc\x7f", "ab", 2},
      {"Backspace", "abc\x1b[D\x08", "ac", 1},
      {"a typed \xc3\xbc is drawn as one", "a\xc3\xbc", "a\xc3\xbc", 2},
      {"a typed \xc3\xbc is one byte", "a\xc3\xbc" "b\x1b[D\x1b[DX", "aXb", 2},
      // tmux and screen send Alt-j as Esc and j at once: after an n, that must not empty the
      // reply and answer yes.
      {"Alt keys only beep", "n\x1bj\x1b\xc3\xbcx", "nx", 2, 2},
      // Reports that a terminal sends because an earlier program left its modes on.
      {"mouse, focus and cursor reports are no keys",
       "n\x1b[M !!\x1b[M#!!\x1b[<0;10;5M\x1b[<0;10;5m\x1b[I\x1b[O\x1b[12;40Rx", "nx", 2},
  };
  // clang-format on
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.label);
    Dialogue dialogue;
    Terminal terminal(dialogue.options());
    ASSERT_TRUE(
        terminal.shows(1, {kScreenBanner, "", kScreenAnnounce, kScreenQuestion}, at_reply(0)));
    terminal.session.send(c.keys);
    ASSERT_TRUE(terminal.shows_reply(c.reply, c.offset));
    const std::string& drawn = terminal.session.output();
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '\x07'), c.beeps);
    EXPECT_TRUE(declines(terminal));
    EXPECT_TRUE(dialogue.files_untouched());
  }
}

TEST(ReplyTerminal, ALoneEscClearsTheReplyAfterTheWait) {
  Dialogue dialogue;
  Terminal terminal(dialogue.options());
  ASSERT_TRUE(terminal.shows_reply("", 0));
  terminal.session.send("nein");
  ASSERT_TRUE(terminal.shows_reply("nein", 4));
  terminal.session.send("\x1b");
  ASSERT_TRUE(terminal.shows_reply("", 0));
  // The j is a key of its own, not an Alt-j: it answers yes.
  terminal.session.send("j\r");
  EXPECT_TRUE(terminal.shows(
      4, {kScreenQuestion + "j", "", kAnnounce + kScreenDone, "", kScreenPatched}, {9, 1}));
  EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
  EXPECT_TRUE(dialogue.backup_replaced());
}

// A key's bytes may come a little apart over a slow link: 20 ms between the Esc and the rest
// still make one key. An Alt-j only beeps, and a Left split after its CSI moves the cursor.
TEST(ReplyTerminal, AKeySplitTwentyMillisecondsApartIsOneKey) {
  struct Case {
    const char* label;
    std::string first;  // then 20 ms, then
    std::string rest;
    std::string reply;
    int offset;
    int beeps;
  };
  const std::vector<Case> cases = {
      {"Alt-j after an n", "n\x1b", "j", "n", 1, 1},
      {"Left after nein", "nein\x1b[", "D", "nein", 3, 0},
      {"Left split after its Esc", "nein\x1b", "[D", "nein", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Dialogue dialogue;
    Terminal terminal(dialogue.options());
    ASSERT_TRUE(terminal.shows_reply("", 0));
    terminal.session.send(c.first);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    terminal.session.send(c.rest);
    // Well past the wait for the rest of a key, all that comes of it is drawn.
    (void)terminal.session.read_until([] { return false; }, Timeout{200});
    ASSERT_TRUE(terminal.shows_reply(c.reply, c.offset));
    const std::string& drawn = terminal.session.output();
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '\x07'), c.beeps);
    EXPECT_TRUE(declines(terminal));
    EXPECT_TRUE(dialogue.files_untouched());
  }
}

// 24 bytes of the reply fit on the question's row; the rest goes on below it.
TEST(ReplyTerminal, AReplyAcrossTheRowEnd) {
  struct Step {
    const char* label;
    std::string keys;
    std::string first_row;  // of the reply
    std::string second_row;
    CursorPosition cursor;
  };
  // clang-format off
  const std::vector<Step> steps = {
      {"typed", "aaaa bbbb cccc dddd eeee ffff gggg", "aaaa bbbb cccc dddd eeee", " ffff gggg",
       {5, 11}},
      {"Ctrl-Left to gggg", "\x1b[1;5D", "aaaa bbbb cccc dddd eeee", " ffff gggg", {5, 7}},
      {"Ctrl-Left to ffff", "\x1b[1;5D", "aaaa bbbb cccc dddd eeee", " ffff gggg",
       {5, 2}},
      {"Ctrl-Left up across the row end to eeee", "\x1b[1;5D", "aaaa bbbb cccc dddd eeee",
       " ffff gggg", {4, 77}},
      {"Ctrl-Right down across it", "\x1b[1;5C", "aaaa bbbb cccc dddd eeee", " ffff gggg",
       {5, 2}},
      {"Left to the start of the second row", "\x1b[D", "aaaa bbbb cccc dddd eeee",
       " ffff gggg", {5, 1}},
      {"Left to the last column", "\x1b[D", "aaaa bbbb cccc dddd eeee", " ffff gggg", {4, 80}},
      {"overwritten in the last column", "E", "aaaa bbbb cccc dddd eeeE", " ffff gggg", {5, 1}},
      {"Backspace pulls the rest up", "\x7f\x7f", "aaaa bbbb cccc dddd ee f", "fff gggg",
       {4, 79}},
      {"Home", "\x1b[H", "aaaa bbbb cccc dddd ee f", "fff gggg", {4, 57}},
      {"inserted at the start pushes it down", "\x1b[2~12", "12aaaa bbbb cccc dddd ee",
       " ffff gggg", {4, 59}},
      {"End", "\x1b[F", "12aaaa bbbb cccc dddd ee", " ffff gggg", {5, 11}},
      {"Ctrl-E clears both rows", "\x1b[H\x1b[1;5C\x1b[1;5C\x1b[1;5C\x1b[1;5C\x1b[1;5F",
       "12aaaa bbbb cccc dddd", "", {4, 79}},
      {"filled to the last column", "xy", "12aaaa bbbb cccc dddd xy", "", {5, 1}},
  };
  // clang-format on
  Dialogue dialogue;
  Terminal terminal(dialogue.options());
  ASSERT_TRUE(terminal.shows_reply("", 0));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    terminal.session.send(step.keys);
    ASSERT_TRUE(terminal.shows(kQuestionRow, {kScreenQuestion + step.first_row, step.second_row},
                               step.cursor));
  }
  // A reply that ends in the last column is followed by one line end, not two.
  terminal.session.send("\r");
  EXPECT_TRUE(terminal.shows(5, {"", kScreenNoBackup, kScreenGoOn}, {7, 54}));
  terminal.session.send("n\r");
  EXPECT_TRUE(terminal.shows(8, {kScreenCancelled}, {9, 1}));
  EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
  EXPECT_TRUE(dialogue.files_untouched());
}

TEST(ReplyTerminal, KeysTypedAheadAnswerTheQuestion) {
  struct Case {
    const char* label;
    bool after_a_line;  // typed before the program starts; else right after it started
    std::string keys;
  };
  const std::vector<Case> cases = {
      {"a line before the start", true, "j\r"},
      {"a line with a cursor key before the start", true, "x\x1b[Dj\r"},
      {"a line right after the start", false, "j\r"},
      {"a line with a cursor key right after the start", false, "x\x1b[Dj\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Dialogue dialogue;
    // Echo off: what a cooked terminal would echo before the program starts is not its own.
    PtyOptions options = c.after_a_line ? dialogue.options_after_a_line() : dialogue.options();
    options.modes = without_echo();
    Terminal terminal(options);
    terminal.session.send(c.after_a_line ? "\r" + c.keys : c.keys);
    EXPECT_TRUE(terminal.shows(1,
                               {kScreenBanner, "", kScreenAnnounce, kScreenQuestion + "j", "",
                                kAnnounce + kScreenDone, "", kScreenPatched},
                               {9, 1}));
    EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
    EXPECT_TRUE(dialogue.backup_replaced());
  }
}

TEST(ReplyTerminal, CtrlCEndsWithBreakAndTheKeyWait) {
  struct Case {
    const char* label;
    bool typed;  // Ctrl-C as a key; else SIGINT from elsewhere, as Ctrl-Break
  };
  const std::vector<Case> cases = {{"Ctrl-C typed", true}, {"SIGINT", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Dialogue dialogue;
    Terminal terminal(dialogue.options());
    ASSERT_TRUE(terminal.shows_reply("", 0));
    terminal.session.send("abc\x1b[D\x1b[D");
    ASSERT_TRUE(terminal.shows_reply("abc", 1));
    if (c.typed) {
      terminal.session.send("\x03");
    } else {
      terminal.session.signal(SIGINT);
    }
    // "*Break*" follows the whole reply, wherever the cursor stood.
    ASSERT_TRUE(
        terminal.shows(kQuestionRow, {kScreenQuestion + "abc" + kBreak, kScreenKeyWait}, {5, 32}));
    ASSERT_TRUE(terminal.session.wait_asleep("tastpatch"));
    terminal.session.send("x");
    EXPECT_TRUE(terminal.shows(5, {kScreenKeyWait, ""}, {6, 1}));
    EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
    EXPECT_TRUE(dialogue.files_untouched());
  }
}

TEST(ReplyTerminal, CtrlCAtTheSecondQuestionLeavesBothFilesAsTheyWere) {
  Dialogue dialogue;
  Terminal terminal(dialogue.options());
  ASSERT_TRUE(terminal.shows_reply("", 0));
  terminal.session.send("n\r");
  ASSERT_TRUE(terminal.shows(7, {kScreenGoOn}, {7, 54}));
  terminal.session.send("ja\x03");
  ASSERT_TRUE(terminal.shows(7, {kScreenGoOn + "ja" + kBreak, kScreenKeyWait}, {8, 32}));
  ASSERT_TRUE(terminal.session.wait_asleep("tastpatch"));
  terminal.session.send("x");
  EXPECT_TRUE(terminal.shows(8, {kScreenKeyWait, ""}, {9, 1}));
  EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
  EXPECT_TRUE(dialogue.files_untouched());
}

// The questions go to the file; the reply is still drawn where the terminal's cursor stands.
TEST(ReplyTerminal, StandardOutputToAFile) {
  Dialogue dialogue;
  PtyOptions options = dialogue.options();
  options.streams = {Stream::terminal(), Stream::file("out.txt"), Stream::terminal()};
  options.cursor_row = 3;
  options.cursor_column = 11;
  Terminal terminal(options, "\x1b[3;11H");
  // Where the cursor stands is asked when the question waits; typed earlier, keys would echo.
  ASSERT_TRUE(terminal.session.read_until("\x1b[6n"));
  terminal.session.send("abc\x1b[DX\xc3\xbc");
  ASSERT_TRUE(terminal.shows(3, {"          abX\xc3\xbc"}, {3, 15}));
  terminal.session.set_cursor_position(4, 1);
  terminal.session.send("\r");
  ASSERT_TRUE(terminal.shows(3, {"          abX\xc3\xbc", ""}, {4, 1}));
  terminal.session.send("n\x1b[Dj\x1b[H");
  ASSERT_TRUE(terminal.shows(4, {"j"}, {4, 1}));
  terminal.session.send("\r");
  EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
  EXPECT_EQ(terminal.screen.screen_text(),
            "\n\n          abX\xc3\xbc\nj\n" + std::string(kRows - 4, '\n'));
  EXPECT_EQ(terminal.screen.cursor(), (CursorPosition{5, 1}));
  EXPECT_EQ(terminal.session.cursor_requests(), 2);
  EXPECT_EQ(dialogue.dir().read("out.txt"),
            kFileQuestion + "abX\x81\r\n" + kGoOn + "j\r\n" + kPatchedEnd);
  // Patched without a new backup.
  EXPECT_EQ(dialogue.dir().read("QBX.EXE"), patched(dialogue.original()));
  EXPECT_EQ(dialogue.dir().read("QBX.BAK"), kOldBackup);
}

// Ctrl-T's function-key labels on the bottom row: 1 to 10, eight columns each.
std::string label_row() {
  std::string row;
  for (int key = 1; key <= 10; ++key) {
    const std::string number = std::to_string(key);
    row += number + std::string(8 - number.size(), ' ');
  }
  while (row.ends_with(' ')) row.pop_back();
  return row;
}

// The label row comes and goes with Ctrl-T, and no end leaves it behind: neither the
// normal end nor a signal that kills the program.
TEST(ReplyTerminal, TheLabelRowComesAndGoes) {
  Dialogue dialogue;
  Terminal terminal(dialogue.options());
  ASSERT_TRUE(terminal.shows_reply("", 0));
  terminal.session.send("j\x14");
  ASSERT_TRUE(terminal.shows(kRows, {label_row()}, at_reply(1)));
  EXPECT_TRUE(terminal.screen.is_reverse(kRows, 2));
  terminal.session.send("\x14");
  ASSERT_TRUE(terminal.shows(kRows, {""}, at_reply(1)));
  terminal.session.send("\x14\r");
  EXPECT_TRUE(
      terminal.shows(kQuestionRow, {kScreenQuestion + "j", "", kAnnounce + kScreenDone}, {9, 1}));
  EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
  EXPECT_EQ(terminal.screen.row_text(kRows), "");
  EXPECT_TRUE(dialogue.backup_replaced());

  Dialogue killed;
  Terminal shown(killed.options());
  ASSERT_TRUE(shown.shows_reply("", 0));
  shown.session.send("\x14");
  ASSERT_TRUE(shown.shows(kRows, {label_row()}, at_reply(0)));
  shown.session.signal(SIGTERM);
  EXPECT_TRUE(shown.ended_with_modes_back(ExitStatus::killed(SIGTERM)));
  EXPECT_EQ(shown.screen.row_text(kRows), "");
}

TEST(ReplyTerminal, EndingSignalsAtAQuestionHandTheModesBack) {
  struct Case {
    const char* label;
    int sig;
  };
  for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP}}) {
    SCOPED_TRACE(c.label);
    Dialogue dialogue;
    Terminal terminal(dialogue.options());
    ASSERT_TRUE(terminal.shows_reply("", 0));
    terminal.session.send("ab");
    ASSERT_TRUE(terminal.shows_reply("ab", 2));
    terminal.session.signal(c.sig);
    EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::killed(c.sig)));
    EXPECT_TRUE(dialogue.files_untouched());
  }
}

// --- Keys and reports that are not keys of the reply ---------------------------------------------

// Under `stty erase ^H` both bytes a terminal may send for Backspace still erase.
TEST(ReplyTerminal, BothBackspaceBytesEraseWhateverTheEraseCharacter) {
  for (const unsigned char erase : {0x08, 0x7F}) {
    SCOPED_TRACE(int{erase});
    Dialogue dialogue;
    PtyOptions options = dialogue.options();
    termios modes = sane_modes();
    modes.c_cc[VERASE] = erase;
    options.modes = modes;
    Terminal terminal(options);
    ASSERT_TRUE(terminal.shows_reply("", 0));
    terminal.session.send("abcd\x7f\x08");
    ASSERT_TRUE(terminal.shows_reply("ab", 2));
    EXPECT_TRUE(declines(terminal));
    EXPECT_TRUE(dialogue.files_untouched());
  }
}

// --- Where the output starts and ends ------------------------------------------------------------

// A shell's prompt left the cursor in column 50: the banner does not fit behind it.
TEST(ReplyTerminal, TheFirstOutputFitsBehindWhereTheCursorStood) {
  Dialogue dialogue;
  Terminal terminal(dialogue.options_in_shell("printf '%049d' 0; exec \"$0\""));
  ASSERT_TRUE(
      terminal.shows(1, {std::string(49, '0'), kScreenBanner, "", kScreenAnnounce, kScreenQuestion},
                     {5, kReplyColumn}));
  terminal.session.send("n\r");
  ASSERT_TRUE(terminal.shows(8, {kScreenGoOn}, {8, 54}));
  terminal.session.send("n\r");
  EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
  EXPECT_TRUE(dialogue.files_untouched());
}

// 56 columns: the question's "? " ends in the last column, and "*Break*" must not overwrite it.
TEST(ReplyTerminal, ABreakBehindAQuestionThatFillsTheRowStartsTheNextRow) {
  struct Case {
    const char* label;
    std::string keys;       // before Ctrl-C
    CursorPosition cursor;  // after them
  };
  const std::vector<Case> cases = {
      {"typed and erased", "x\x7f", {5, 1}},
      {"labels shown", "\x14", {5, 1}},
      {"nothing typed", "", {4, 56}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Dialogue dialogue;
    PtyOptions options = dialogue.options();
    options.columns = 56;
    Terminal terminal(options);
    ASSERT_TRUE(terminal.shows(kQuestionRow, {kScreenQuestion}, {4, 56}));
    terminal.session.send(c.keys);
    ASSERT_TRUE(terminal.shows(kQuestionRow, {kScreenQuestion, ""}, c.cursor));
    terminal.session.send("\x03");
    ASSERT_TRUE(terminal.shows(kQuestionRow, {kScreenQuestion, kBreak, kScreenKeyWait}, {6, 32}));
    ASSERT_TRUE(terminal.session.wait_asleep("tastpatch"));
    terminal.session.send("x");
    EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
    EXPECT_EQ(terminal.screen.row_text(kRows), "");
    EXPECT_TRUE(dialogue.files_untouched());
  }
}

// With standard output in a file, the reply's row on the terminal still ends at a break.
TEST(ReplyTerminal, ABreakWithTheOutputInAFileEndsTheTerminalsRow) {
  Dialogue dialogue;
  PtyOptions options = dialogue.options();
  options.streams = {Stream::terminal(), Stream::file("out.txt"), Stream::terminal()};
  Terminal terminal(options, "\x1b[3;11H");
  ASSERT_TRUE(terminal.session.read_until("\x1b[6n"));
  terminal.session.send("ab\x03");
  EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
  EXPECT_EQ(terminal.screen.row_text(3), "          ab");
  EXPECT_EQ(terminal.screen.cursor(), (CursorPosition{4, 1}));
  // As at Enter, the reply goes to the file only when it is taken.
  EXPECT_EQ(dialogue.dir().read("out.txt"), kFileQuestion + kBreak);
  EXPECT_TRUE(dialogue.files_untouched());
}

// --- The window changes under a question ---------------------------------------------------------

TEST(ReplyTerminal, AResizeRedrawsTheQuestionAndTheReplyAtTheNewWidth) {
  struct Case {
    const char* label;
    int columns;
    std::string reply;              // typed before the resize
    std::vector<std::string> rows;  // from the question's row on, after it
    CursorPosition cursor;
  };
  const std::string long_reply = "aaaa bbbb cccc dddd eeee ffff";
  // clang-format off
  const std::vector<Case> cases = {
      {"narrower, a short reply", 40, "nein",
       {"Datei 'QBX.BAK' existiert bereits. \xc3\x9c" "bers", "chreiben (j/n)? nein", ""}, {5, 21}},
      {"narrower, a reply longer than the new width", 30, long_reply,
       {"Datei 'QBX.BAK' existiert bere", "its. \xc3\x9c" "berschreiben (j/n)? aaaa",
        " bbbb cccc dddd eeee ffff", ""},
       {6, 26}},
      {"wider, a reply across the old row end", 100, long_reply,
       {kScreenQuestion + long_reply, ""}, {4, 86}},
      {"wider, a short reply", 120, "nein", {kScreenQuestion + "nein", ""}, {4, 61}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Dialogue dialogue;
    Terminal terminal(dialogue.options());
    ASSERT_TRUE(terminal.shows_reply("", 0));
    terminal.session.send(c.reply);
    ASSERT_TRUE(terminal.shows(kQuestionRow, {kScreenQuestion + c.reply.substr(0, 24)},
                               c.reply.size() > 24
                                   ? CursorPosition{5, static_cast<int>(c.reply.size()) - 23}
                                   : at_reply(static_cast<int>(c.reply.size()))));
    terminal.resize(kRows, c.columns);
    ASSERT_TRUE(terminal.shows(kQuestionRow, c.rows, c.cursor));
    // Nothing above the question was drawn over.
    EXPECT_TRUE(terminal.screen.row_text(1).starts_with("Tastaturpatch f"));
    EXPECT_TRUE(terminal.screen.row_text(3).starts_with("Sichere die"));
    // Editing goes on at the new width: the reply is emptied and answered yes.
    terminal.session.send("\x15j\r");
    ASSERT_TRUE(terminal.session.read_until(kScreenPatched));
    EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
    EXPECT_TRUE(dialogue.backup_replaced());
  }
}

// In the C locale the question's Ü is written as Ue, two cells: editing and a resize count both.
TEST(ReplyTerminal, WithoutALocaleTheQuestionSpellsOutItsUmlaut) {
  Dialogue dialogue;
  PtyOptions options = dialogue.options();
  options.env = {"LANG=C", "TERM=xterm"};
  Terminal terminal(options);
  const std::string question = "Datei 'QBX.BAK' existiert bereits. Ueberschreiben (j/n)? ";
  ASSERT_TRUE(terminal.shows(kQuestionRow, {question}, at_reply(1)));
  terminal.session.send("abc\x1b[DX");
  ASSERT_TRUE(terminal.shows(kQuestionRow, {question + "abX"}, at_reply(4)));
  terminal.resize(kRows, 40);
  ASSERT_TRUE(terminal.shows(
      kQuestionRow, {"Datei 'QBX.BAK' existiert bereits. Ueber", "schreiben (j/n)? abX", ""},
      {5, 21}));
  terminal.session.send("\x15j\r");
  ASSERT_TRUE(terminal.session.read_until(kScreenPatched));
  EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
  EXPECT_TRUE(dialogue.backup_replaced());
}

// The sizes where the cursor's cell stands in the same column at both widths, on a terminal that
// keeps its rows: the column cannot tell that from a rewrap. From the top of the screen, the
// rows are drawn again as a rewrap leaves them; behind a shell's output, the line starts on the
// higher of the two rows it may start on, over the row above it. Nothing stands twice.
TEST(ReplyTerminal, AResizeWhereTheColumnCannotTellARewrap) {
  struct Case {
    const char* label;
    std::string shell_output;  // before the program; empty: it starts in the top left cell
    std::string reply;         // typed at 80 columns, then the window is 40 wide
    bool labels;
    std::vector<std::string> rows;  // from row 1
    CursorPosition cursor;
    std::string kind = {};  // the answer to ESC [ > c; none: the terminal is not known
  };
  const std::string announce = "Sichere die Originaldatei als 'QBX.BAK'.";
  const std::string first =
      "Datei 'QBX.BAK' existiert bereits. \xc3\x9c"
      "bers";
  const std::string second = "chreiben (j/n)? " + std::string(24, 'n');
  // clang-format off
  const std::vector<Case> cases = {
      {"the reply ending in the last column", "", std::string(24, 'n'), false,
       {announce, "..", first, second, ""}, {5, 1}},
      {"the cursor in column 7 of the second row", "", std::string(30, 'n'), false,
       {announce, "..", first, second, "nnnnnn", ""}, {5, 7}},
      {"the same with the label row", "", std::string(30, 'n'), true,
       {announce, "..", first, second, "nnnnnn", ""}, {5, 7}},
      {"behind a shell's output", "$ tastpatch", std::string(24, 'n'), false,
       {"$ tastpatch", kScreenBanner, "", first, second, ""}, {6, 1}},
      // Named, xterm is known to keep its rows: the row above the line stays.
      {"behind a shell's output, xterm by its name", "$ tastpatch", std::string(30, 'n'), false,
       {"$ tastpatch", kScreenBanner, "", announce, first, second, "nnnnnn", ""}, {7, 7},
       kXtermKind},
      {"the same, unnamed", "$ tastpatch", std::string(30, 'n'), false,
       {"$ tastpatch", kScreenBanner, "", first, second, "nnnnnn", ""}, {6, 7}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Dialogue dialogue;
    PtyOptions options =
        c.shell_output.empty()
            ? dialogue.options()
            : dialogue.options_in_shell("echo '" + c.shell_output + "'; exec \"$0\"");
    options.terminal_kind = c.kind;
    Terminal terminal(options);
    const int row = c.shell_output.empty() ? kQuestionRow : kQuestionRow + 1;
    ASSERT_TRUE(terminal.shows(row, {kScreenQuestion}, {row, kReplyColumn}));
    terminal.session.send(c.reply + (c.labels ? "\x14" : ""));
    const int end = kReplyColumn - 1 + static_cast<int>(c.reply.size());
    ASSERT_TRUE(terminal.shows(row, {kScreenQuestion + c.reply.substr(0, 24)},
                               {row + 1, end - kColumns + 1}));
    terminal.resize(kRows, 40);
    ASSERT_TRUE(terminal.shows(1, c.rows, c.cursor));
    // Drawn again after the line, the cursor staying.
    if (c.labels) {
      EXPECT_TRUE(terminal.shows(kRows, {"1   2   3   4   5   6   7   8   9   10"}, c.cursor));
    }
    terminal.session.send("\x15j\r");
    ASSERT_TRUE(terminal.session.read_until(kScreenPatched));
    EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
    EXPECT_TRUE(dialogue.backup_replaced());
  }
}

// The label row stays on the bottom row, whichever way the window's height changes, and the
// question row stays where the terminal keeps the cursor (a shrinking screen model drops its
// top rows).
TEST(ReplyTerminal, TheLabelRowFollowsTheBottomAcrossAResize) {
  for (const int rows : {30, 20}) {
    SCOPED_TRACE(rows);
    Dialogue dialogue;
    Terminal terminal(dialogue.options());
    ASSERT_TRUE(terminal.shows_reply("", 0));
    terminal.session.send("ja\x14");
    ASSERT_TRUE(terminal.shows(kRows, {label_row()}, at_reply(2)));
    terminal.resize(rows, kColumns);
    const auto laid_out = [&] {
      terminal.update();
      const CursorPosition cursor = terminal.screen.cursor();
      if (cursor.column != kReplyColumn + 2 || cursor.row >= rows) return false;
      if (terminal.screen.row_text(rows) != label_row()) return false;
      if (terminal.screen.row_text(cursor.row) != kScreenQuestion + "ja") return false;
      for (int row = 1; row < rows; ++row) {
        if (row != cursor.row && terminal.screen.row_text(row).find("10") != std::string::npos) {
          return false;
        }
      }
      return true;
    };
    ASSERT_TRUE(terminal.session.read_until(laid_out)) << terminal.screen.screen_text();
    if (rows > kRows) {
      EXPECT_EQ(terminal.screen.cursor().row, kQuestionRow);
    }
    // Text printed later scrolls above the label row of the new height.
    terminal.session.send("\x7f\r");
    ASSERT_TRUE(terminal.session.read_until(kScreenPatched));
    EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
    EXPECT_EQ(terminal.screen.row_text(rows), "");
    EXPECT_TRUE(dialogue.backup_replaced());
  }
}

// --- A reply taller than the screen --------------------------------------------------------------

// The line and `reply` laid out in rows of `width` cells: the rows `top` to top + count - 1.
std::vector<std::string> line_rows(const std::string& line, const std::string& reply, int width,
                                   int top, int count) {
  std::vector<std::string> cells;
  for (const char byte : line + reply) {
    if ((static_cast<unsigned char>(byte) & 0xC0) == 0x80) {
      cells.back() += byte;  // a UTF-8 continuation byte: the same cell
    } else {
      cells.emplace_back(1, byte);
    }
  }
  std::vector<std::string> rows;
  for (int row = top; row < top + count; ++row) {
    std::string text;
    const auto row_width = static_cast<std::size_t>(width);
    for (std::size_t cell = static_cast<std::size_t>(row) * row_width;
         cell < std::min(cells.size(), static_cast<std::size_t>(row + 1) * row_width); ++cell) {
      text += cells[cell];
    }
    rows.push_back(text);
  }
  return rows;
}

// The screen shows a window of the question's line that holds the editing position, and the
// reply taken is what was typed. The fit rule has broken the question where the window is narrow.
TEST(ReplyTerminal, AReplyTallerThanTheScreen) {
  struct Step {
    std::string keys;
    std::string reply;  // then
    int top;            // the line's row on the screen's first row
    CursorPosition cursor;
    bool labels = false;  // on the bottom row
  };
  struct Case {
    int rows;
    int columns;
    std::string line;  // the last line of the question, "? " included
    std::vector<Step> steps;
  };
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  const std::string long_reply = letters + letters + letters + letters + letters;  // 130
  const std::string forty = letters + letters.substr(0, 14);
  // clang-format off
  const std::vector<Case> cases = {
      {5, 30, "' existiert bereits. \xc3\x9c" "berschreiben (j/n)? ",
       {{long_reply, long_reply, 1, {5, 23}},
        {"\x1b[H", long_reply, 1, {1, 13}},
        {"j", "j" + long_reply.substr(1), 1, {1, 14}},
        {"\x1b[F", "j" + long_reply.substr(1), 1, {5, 23}},
        // The label row takes the bottom row from the window, and gives it back.
        {"\x14", "j" + long_reply.substr(1), 2, {4, 23}, true},
        {"\x14", "j" + long_reply.substr(1), 2, {4, 23}},
        // Short again: the line is drawn from the top row.
        {"\x1b[H\x1b[C\x05", "j", 0, {2, 14}}}},
      {3, 10, "? ",
       {{forty, forty, 2, {3, 3}},
        {"\x1b[H", forty, 0, {1, 3}},
        {"\x1b[F", forty, 2, {3, 3}},
        {"\x1b[H\x1b[2~" "12", "12" + forty, 0, {1, 5}},
        {"\x1b[1;5F", "12", 0, {1, 5}},
        {"\x7f\x7fj", "j", 0, {1, 4}}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    Dialogue dialogue;
    PtyOptions options = dialogue.options();
    options.rows = static_cast<unsigned short>(c.rows);
    options.columns = static_cast<unsigned short>(c.columns);
    Terminal terminal(options);
    ASSERT_TRUE(terminal.session.read_until("(j/n)"));
    ASSERT_TRUE(terminal.session.read_until("? "));
    ASSERT_TRUE(terminal.session.wait_asleep("tastpatch"));
    for (const Step& step : c.steps) {
      SCOPED_TRACE(visible(step.keys));
      terminal.session.send(step.keys);
      std::vector<std::string> rows =
          line_rows(c.line, step.reply, c.columns, step.top, c.rows - (step.labels ? 1 : 0));
      if (step.labels) rows.push_back("1  2  3  4  5  6  7  8  9  10");
      ASSERT_TRUE(terminal.shows(1, rows, step.cursor));
    }
    terminal.session.send("\r");
    ASSERT_TRUE(terminal.session.read_until("gepatcht."));
    EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
    EXPECT_TRUE(dialogue.backup_replaced());
  }
}

// --- Stop and continue ---------------------------------------------------------------------------

// While stopped, the shell has the terminal: cooked, no label row. On continue the question
// line, the reply and the label row come back, on a row of their own.
TEST(ReplyTerminal, AfterAStopTheQuestionTheReplyAndTheLabelsComeBack) {
  Dialogue dialogue;
  PtyOptions options = dialogue.options();
  options.launch = Launch::kForegroundJob;
  Terminal terminal(options);
  ASSERT_TRUE(terminal.shows_reply("", 0));
  terminal.session.send("nej\x1b[D\x14");
  ASSERT_TRUE(terminal.shows(kRows, {label_row()}, at_reply(2)));
  terminal.session.signal(SIGTSTP);
  ASSERT_TRUE(terminal.session.wait_stopped());
  EXPECT_EQ(mode_difference(terminal.session.start_modes(), terminal.session.terminal_modes()), "");
  EXPECT_TRUE(terminal.shows(kRows, {""}, at_reply(2)));
  terminal.session.signal(SIGCONT);
  ASSERT_TRUE(terminal.shows(kQuestionRow, {kScreenQuestion + "nej", kScreenQuestion + "nej"},
                             {5, kReplyColumn + 2}));
  ASSERT_TRUE(terminal.shows(kRows, {label_row()}, {5, kReplyColumn + 2}));
  // The editing position and the reply are as they were: j replaced, then Enter.
  terminal.session.send(
      "\x7f\x7f"
      "j\r");
  ASSERT_TRUE(terminal.session.read_until(kScreenPatched));
  EXPECT_TRUE(terminal.ended_with_modes_back(ExitStatus::exited(0)));
  EXPECT_TRUE(dialogue.backup_replaced());
}

}  // namespace
}  // namespace tastpatch::testing
