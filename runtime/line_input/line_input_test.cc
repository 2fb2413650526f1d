#include "runtime/line_input/line_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "runtime/program.h"

namespace tastpatch::runtime {
namespace {

using platform::StandardHandle;

// A run that asks one question and prints what it got, in brackets.
struct Asking : platform::sim::SimPlatform {
  explicit Asking(bool typed_on_terminal, bool output_on_terminal) {
    console.set_console(StandardHandle::kInput, typed_on_terminal);
    console.set_console(StandardHandle::kOutput, output_on_terminal);
  }

  int run(std::size_t targets = 1) {
    return start_program(platform, [&](Services& services) {
      std::vector<Text> values;
      for (std::size_t i = 0; i < targets; ++i) values.emplace_back(services.texts);
      LineInputRequest request;
      for (Text& value : values) request.targets.push_back(&value);
      services.console.print_text("Frage");
      services.line_input.input_items(request);
      for (const Text& value : values) services.console.print_line("[" + std::string(value.view()) + "]");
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
      {"ctrl-u and esc empty it", "abc\x15x\x1b" "y\r", "Frage? y\r\n[y]\r\n"},
      {"home and overwrite", "nein\x0bj\r", "Frage? jein\r\n[jein]\r\n"},
      {"insert mode", "ja\x0b\x12x\r", "Frage? xja\r\n[xja]\r\n"},
      {"ctrl-e cuts to the end", "jawohl\x0b\x1c\x05\r", "Frage? j\r\n[j]\r\n"},
      {"a line feed after the enter is nothing", "\nj\r\n", "Frage? j\r\n[j]\r\n"},
      {"beep keys", "\x07j\x0c\r", "Frage? \x07\x07j\r\n[j]\r\n"},
      {"quoted with blanks", " \"a, b\" \r", "Frage?  \"a, b\" \r\n[a, b]\r\n"},
      {"redo from start", "j,n\rn\r",
       "Frage? j,n\r\n\r\nRedo from start\r\n? n\r\n[n]\r\n"},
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
    EXPECT_EQ(asking.console.output(),
              "Frage? \r\nInput past end of file in module TORNAVEL at address 0000:0000\r\n");
  }
}

TEST(LineInputFromAStream, CtrlCIsTheBreakEnd) {
  Asking asking(false, false);
  asking.keyboard.redirect_input("ja\x03j\r");
  EXPECT_EQ(asking.run(), 0);
  EXPECT_EQ(asking.console.output(), "Frage? *Break*");
}

TEST(LineInputFromAStream, TwoTargetsNeedTwoItems) {
  Asking asking(false, false);
  asking.keyboard.redirect_input("a\ra,b,c\r\"a\" x,b\ra , \"b\"\r");
  EXPECT_EQ(asking.run(2), 0);
  EXPECT_EQ(asking.console.output(),
            "Frage? a\r\n\r\nRedo from start\r\n"
            "? a,b,c\r\n\r\nRedo from start\r\n"
            "? \"a\" x,b\r\n\r\nRedo from start\r\n"
            "? a , \"b\"\r\n[a]\r\n[b]\r\n");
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
            "? abc\r\n\r\nOut of string space\r\nRedo from start\r\n? j\r\n");
}

}  // namespace
}  // namespace tastpatch::runtime
