#include "runtime/line_input/line_input.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "runtime/program.h"
#include "tests/support/expected_texts.h"
#include "tests/support/screen_model.h"

namespace tastpatch::runtime {
namespace {

using platform::StandardHandle;
// The program's texts: the break, the key wait, the Redo from start and the report.
using testing::kBreak;
using testing::kKeyWait;
using testing::kRedo;
using testing::kScreenRedo;
using testing::report_at;

// The report of input past its end in a run that set no place to resume at.
const std::string kPastEndUnplaced = report_at("Input past end of file", "0000:0000");

// A run that asks one question and prints what it got, in brackets.
struct Asking : platform::sim::SimPlatform {
  explicit Asking(bool typed_on_terminal, bool output_on_terminal) {
    console.set_console(StandardHandle::kInput, typed_on_terminal);
    console.set_console(StandardHandle::kOutput, output_on_terminal);
  }

  // Gives back the exit code of start_program. The bracketed lines are printed only after
  // input_items returns, so a run that ends inside a reply shows none of them.
  int run(std::size_t targets = 1) {
    return start_program(platform, [&](Services& services) {
      std::vector<Text> values;
      for (std::size_t i = 0; i < targets; ++i) values.emplace_back(services.texts);
      LineInputRequest request;
      // The pointers are taken only once every value is in the vector; a later emplace_back could
      // move the elements and leave the request pointing at freed memory.
      for (Text& value : values) request.targets.push_back(&value);
      services.console.print_text("Frage");
      services.line_input.input_items(request);
      for (const Text& value : values) {
        services.console.print_line("[" + std::string(value.view()) + "]");
      }
    });
  }
};

TEST(LineInputFromAStream, EditsTheReplyAndWritesItOnceToTheOutput) {
  struct Case {
    const char* label;
    std::string input;
    std::string expected_output;
  };
  const std::vector<Case> cases = {
      {"plain", "j\r\n", "Frage? j\r\n[j]\r\n"},
      {"backspace", "jx\x08\r", "Frage? j\r\n[j]\r\n"},
      {"backspace at position 0", "ja\x0b\x08\r", "Frage? a\r\n[a]\r\n"},
      {"tab", "a\tb\r", "Frage? a       b\r\n[a       b]\r\n"},
      {"ctrl-u and esc empty it",
       "abc\x15x\x1b"
       "y\r",
       "Frage? y\r\n[y]\r\n"},
      {"home and overwrite", "nein\x0bj\r", "Frage? jein\r\n[jein]\r\n"},
      {"insert mode", "ja\x0b\x12x\r", "Frage? xja\r\n[xja]\r\n"},
      {"ctrl-e cuts to the end", "jawohl\x0b\x1c\x05\r", "Frage? j\r\n[j]\r\n"},
      {"a line feed after the enter is nothing", "\nj\r\n", "Frage? j\r\n[j]\r\n"},
      {"beep keys", "\x07j\x0c\r", "Frage? \x07\x07j\r\n[j]\r\n"},
      {"quoted with blanks", " \"a, b\" \r", "Frage?  \"a, b\" \r\n[a, b]\r\n"},
      {"redo from start", "j,n\rn\r", "Frage? j,n\r\n" + kRedo + "n\r\n[n]\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Asking asking(false, false);
    asking.keyboard.redirect_input(c.input);
    EXPECT_EQ(asking.run(), 0);
    EXPECT_EQ(asking.console.output(), c.expected_output);
  }
}

TEST(LineInputFromAStream, RefusesAReplyLongerThan255BytesWithABeep) {
  Asking asking(false, false);
  const std::string full(255, 'x');
  // The 255 bytes fill the reply, so "y" and "z" are refused with one beep each, and the Enter
  // after them still ends the reply.
  asking.keyboard.redirect_input(full + "yz\r");
  EXPECT_EQ(asking.run(), 0);
  EXPECT_EQ(asking.console.output(), "Frage? \x07\x07" + full + "\r\n[" + full + "]\r\n");
}

TEST(LineInputFromAStream, EndOfInputInsideAReplyIsError62) {
  for (const std::string input : {"", "j", "jein\x08"}) {
    SCOPED_TRACE(input);
    Asking asking(false, false);
    asking.keyboard.redirect_input(input);
    EXPECT_EQ(asking.run(), 255);
    EXPECT_EQ(asking.console.output(), "Frage? " + kPastEndUnplaced);
  }
}

TEST(LineInputFromAStream, CtrlCIsTheBreakEnd) {
  Asking asking(false, false);
  asking.keyboard.redirect_input("ja\x03j\r");
  EXPECT_EQ(asking.run(), 0);
  EXPECT_EQ(asking.console.output(), "Frage? " + kBreak);
}

// With the output on the screen, the reply read from a stream is drawn as it is edited.
TEST(LineInputFromAStream, IsDrawnBehindTheQuestionOnTheScreen) {
  Asking asking(false, true);
  asking.keyboard.redirect_input("jx\ba\r");
  EXPECT_EQ(asking.run(), 0);
  testing::ScreenModel screen(25, 80);
  screen.feed(asking.console.output());
  EXPECT_EQ(screen.row_text(1), "Frage? ja");
  EXPECT_EQ(screen.row_text(2), "[ja]");
  EXPECT_EQ(asking.console.cursor_requests(), 0);
}

TEST(LineInputFromAStream, TwoTargetsNeedTwoItems) {
  Asking asking(false, false);
  asking.keyboard.redirect_input("a\ra,b,c\r\"a\" x,b\ra , \"b\"\r");
  EXPECT_EQ(asking.run(2), 0);
  EXPECT_EQ(asking.console.output(), "Frage? a\r\n" + kRedo + "a,b,c\r\n" + kRedo +
                                         "\"a\" x,b\r\n" + kRedo + "a , \"b\"\r\n[a]\r\n[b]\r\n");
}

// A reply whose item does not fit the string space is asked again, not fatal.
TEST(LineInputFromAStream, AnItemWithoutRoomIsAskedForAgain) {
  platform::sim::SimPlatform machine;
  machine.console.set_console(StandardHandle::kInput, false);
  machine.console.set_console(StandardHandle::kOutput, false);
  machine.keyboard.redirect_input("abc\rj\r");
  Console console(machine.console);
  TextStore store(2);
  LineInput line_input(console, machine.platform, store);
  Text answer(store);
  line_input.input_items({.prompt = "", .targets = {&answer}});
  EXPECT_EQ(answer.view(), "j");
  EXPECT_EQ(machine.console.output(),
            "? abc\r\n\r\nOut of string space\r\n" + kScreenRedo + "\r\n? j\r\n");
}

// --- A terminal ----------------------------------------------------------------------------------

// A terminal that refused raw mode hands over lines it edited itself, ended by LF; one that
// echoes them has ended the row already.
TEST(LineInputFromATerminal, ReadsWholeLinesWhenTheTerminalRefusesRawMode) {
  struct Case {
    const char* label;
    platform::KeyMode mode;
    std::string typed;
    std::string output;
    int exit_code;
    bool output_on_terminal = true;
  };
  const std::vector<Case> cases = {
      {"echoed", platform::KeyMode::kEchoedLines, "n\n", "Frage? [n]\r\n", 0},
      {"not echoed", platform::KeyMode::kLines, "n\n", "Frage? \r\n[n]\r\n", 0},
      {"a carriage return ends it too", platform::KeyMode::kEchoedLines, " j \r", "Frage? [j]\r\n",
       0},
      {"the line ends unended", platform::KeyMode::kEchoedLines, "ja",
       "Frage? " + kPastEndUnplaced + kKeyWait, 255},
      // The echo went to the terminal, not to the file: the file gets the reply and its line end.
      {"echoed, the output in a file", platform::KeyMode::kEchoedLines, "n\n",
       "Frage? n\r\n[n]\r\n", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Asking asking(true, c.output_on_terminal);
    asking.keyboard.set_key_mode(c.mode);
    asking.keyboard.type(c.typed);
    EXPECT_EQ(asking.run(), c.exit_code);
    // Nothing drawn, no cursor asked for: the terminal shows what it echoes.
    EXPECT_EQ(asking.console.output(), c.output);
    EXPECT_EQ(asking.console.cursor_requests(), 0);
  }
  Asking asking(true, true);
  asking.keyboard.set_key_mode(platform::KeyMode::kEchoedLines);
  asking.keyboard.type("ja");
  asking.keyboard.press_break();
  EXPECT_EQ(asking.run(), 0);
  EXPECT_EQ(asking.console.output(), "Frage? " + kBreak + kKeyWait);
}

// Where the cursor stood at the start decides how the first text fits; keys typed before the
// answer came are the start of the reply.
TEST(LineInputFromATerminal, TheStartColumnIsAskedAndKeysTypedMeanwhileKept) {
  platform::sim::SimPlatform machine;
  // The escape sequence is a cursor position report for row 3, column 50. From there 40 bytes
  // would run to column 89, so the text is expected to start on a new row. The "j" ahead of the
  // report must still reach the reply.
  machine.keyboard.type("j\x1b[3;50R\r");
  std::string reply;
  EXPECT_EQ(start_program(machine.platform,
                          [&](Services& services) {
                            Text value(services.texts);
                            services.console.print_text(std::string(40, 'x'));
                            services.line_input.input_items({.prompt = "", .targets = {&value}});
                            // Copied into a string outside the lambda, because the text value ends
                            // with the lambda.
                            reply = value.view();
                          }),
            0);
  EXPECT_EQ(machine.console.cursor_requests(), 1);
  EXPECT_EQ(machine.console.output().substr(0, 42), "\r\n" + std::string(40, 'x'));
  EXPECT_EQ(reply, "j");
}

// The label row needs its repair for an ending signal; where that is refused, no row shows.
TEST(LineInputFromATerminal, NoLabelRowWithoutItsScreenRepair) {
  for (const bool room : {true, false}) {
    SCOPED_TRACE(room ? "repair taken" : "repair refused");
    Asking asking(true, true);
    if (!room) asking.process.set_repair_capacity(4);
    asking.keyboard.type("\x14");
    asking.keyboard.type("j\r");
    EXPECT_EQ(asking.run(), 0);
    const std::string& output = asking.console.output();
    // This sequence limits scrolling to rows 1 to 24, which keeps the row below free for the
    // labels. It must appear exactly when the repair was taken; the reply ends normally in both
    // cases.
    EXPECT_EQ(output.find("\x1b[1;24r") != std::string::npos, room) << output;
    // No end leaves a repair behind.
    EXPECT_EQ(asking.process.screen_repair(), "");
  }
}

// With the output in a file, the question is not on the terminal: a resize draws nothing of
// it there, and the reply goes on where it stood.
TEST(LineInputFromATerminal, AResizeWithTheOutputInAFileDrawsNothingAgain) {
  std::string unresized;
  for (const bool resized : {false, true}) {
    SCOPED_TRACE(resized ? "resized" : "not resized");
    Asking asking(true, false);
    asking.keyboard.answer("\x1b[7;8R");
    asking.keyboard.type("ja");
    if (resized) asking.keyboard.resize([&] { asking.console.set_columns(40); });
    asking.keyboard.type("!\r");
    EXPECT_EQ(asking.run(), 0);
    EXPECT_EQ(asking.console.output(), "Frage? ja!\r\n[ja!]\r\n");
    EXPECT_EQ(asking.console.cursor_requests(), 1);  // where the reply starts, and no more
    if (!resized) unresized = asking.console.terminal();
    EXPECT_EQ(asking.console.terminal(), unresized);
  }
}

// --- A resize --------------------------------------------------------------------------------

// The simulated console as a terminal: a screen model that keeps its rows on a resize, as
// xterm does, shows what is drawn and answers each cursor request from where its cursor is.
struct OnScreenModel : platform::sim::SimPlatform {
  OnScreenModel() {
    console.on_cursor_request([this](std::string_view request) {
      feed();
      const testing::CursorPosition at = model.cursor();
      if (++requests == answer_then.first && answer_then.second) answer_then.second();
      std::string answer = "\x1b[" + std::to_string(at.row) + ";" + std::to_string(at.column) + "R";
      if (request == platform::sim::kResizeRequest) {
        answer +=
            "\x1b[" + std::to_string(model.rows()) + ";" + std::to_string(model.columns()) + "R";
      }
      keyboard.answer(answer);
    });
  }
  void feed() {
    model.feed(std::string_view(console.output()).substr(fed));
    fed = console.output().size();
  }
  void resize(int columns, int rows) {
    feed();
    model.resize(rows, columns);
    console.set_columns(columns);
    console.set_rows(rows);
  }

  testing::ScreenModel model{25, 80};
  std::size_t fed = 0;
  int requests = 0;
  std::pair<int, std::function<void()>> answer_then;  // made after the nth request's answer
};

// The window is made 60 columns wide, and 40 while the terminal answers for 60: the line is
// drawn for 40 columns, from an answer given at 40. (At 60 the cursor's column, 60, would
// say the terminal rewrapped the line, and the line would be drawn over the row above it.)
TEST(LineInputOnATerminal, ASizeThatChangesAgainBeforeTheRedrawIsAskedForAgain) {
  OnScreenModel terminal;
  const std::string question = "Datei 'QBX.BAK' existiert bereits. Uberschreiben (j/n)";
  terminal.keyboard.type(std::string(10, 'n'));
  terminal.keyboard.resize([&] { terminal.resize(60, 25); });
  terminal.keyboard.type("\r");
  terminal.answer_then = {2, [&] {
                            terminal.resize(40, 25);
                            terminal.keyboard.resized_now();
                          }};
  EXPECT_EQ(start_program(terminal.platform,
                          [&](Services& services) {
                            Text value(services.texts);
                            services.console.print_line("Zeile");
                            services.console.print_text(question);
                            services.line_input.input_items({.prompt = "", .targets = {&value}});
                            services.console.print_line("[" + std::string(value.view()) + "]");
                          }),
            0);
  terminal.feed();
  EXPECT_EQ(terminal.requests, 3);
  const std::string rows = "Zeile\n" + question.substr(0, 40) + "\n" + question.substr(40) +
                           "? nnnnnnnnnn\n[nnnnnnnnnn]\n\n";
  EXPECT_EQ(terminal.model.screen_text().substr(0, rows.size()), rows);
}

// A reply whose first byte is in the last column, edited there: the cursor move to that
// column must end the wrap that the terminal holds back after drawing it.
TEST(LineInputOnATerminal, AReplyStartingInTheLastColumnIsEditedInPlace) {
  struct Case {
    const char* label;
    std::string keys;
    std::string row;   // the question's row, from column 78
    std::string next;  // the row below it
  };
  // Left onto the first byte, then an insert; Ctrl-R is Ins.
  const std::vector<Case> cases = {
      {"an insert", "abc\x1d\x1d\x1d\x12x", "? x", "abc"},
      {"an insert after an overwrite", "a\x1dx\x1d\x12y", "? y", "x"},
      {"two inserts", "a\x1d\x12xy", "? x", "ya"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OnScreenModel terminal;
    terminal.keyboard.type(c.keys + "\r");
    (void)start_program(terminal.platform, [&](Services& services) {
      Text value(services.texts);
      services.console.print_line("Zeile");
      services.console.print_text(std::string(77, '-'));
      services.line_input.input_items({.prompt = "", .targets = {&value}});
    });
    terminal.feed();
    EXPECT_EQ(terminal.model.row_text(2).substr(77), c.row);
    EXPECT_EQ(terminal.model.row_text(3), c.next);
  }
}

}  // namespace
}  // namespace tastpatch::runtime
