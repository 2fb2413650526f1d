/*
 * Runs whole programs through start_program on a simulated platform and checks what their ends
 * leave behind: console bytes, exit code, open handles and the counts of take-overs, hand-backs
 * and key waits. A test sets up a fresh Machine first, since the run reads handles, version and
 * environment from it, then passes a procedure that either returns or calls one of the ends. The
 * ends do not return to the procedure, yet start_program still answers an exit code here, so the
 * checks after it see the finished run.
 */
#include "runtime/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "runtime/error.h"
#include "tests/support/expected_texts.h"

namespace tastpatch::runtime {
namespace {

using platform::StandardHandle;
using platform::SystemVersion;
// The program's texts: the key wait, the break and the report.
using testing::kBreak;
using testing::kDone;
using testing::kKeyWait;
using testing::kScreenDone;
using testing::report;

struct Machine : platform::sim::SimPlatform {
  Machine() { files.add_file("QBX.EXE", "abc"); }
  // With either handle off the console the tail skips its key wait, even after an error.
  void redirect(StandardHandle handle) { console.set_console(handle, false); }
};

// Opens QBX.EXE on channel 1, prints, and then ends as `end` says.
Procedure ending_with(std::function<void(Services&)> end) {
  return [end = std::move(end)](Services& services) {
    // Left open on purpose, so that the tail has a channel to close.
    services.channels.open_channel("QBX.EXE", 1, kNoRecordLength, OpenMode::kBinary);
    // The report names the second number, which is why the expected texts carry "0046".
    services.resume_point = {0x1A4E, 0x0046};
    // No line end follows, so the bytes of the end stand directly behind "Frage" in the expected
    // output.
    services.console.print_text("Frage");
    end(services);
    // Reached only if `end` returns, which none of the ends may do.
    ADD_FAILURE() << "the procedure went on after its end";
  };
}

TEST(ProgramEnds, CloseTheChannelsWaitWhenDueAndHandEverythingBack) {
  struct Case {
    const char* label;
    Procedure procedure;
    bool output_redirected;
    std::string expected_output;
    int expected_exit_code;
    bool key_wait;
  };
  const std::string disk_full = report("Disk full", "0046");
  // Returns instead of calling an end, so the tail runs from the run's own body; the channel is
  // again left to it.
  const auto normal = [](Services& services) {
    services.channels.open_channel("QBX.EXE", 1, kNoRecordLength, OpenMode::kBinary);
    services.console.print_line(kScreenDone);
  };
  const Procedure cancel = ending_with([](Services&) { end_program(); });
  const Procedure brk = ending_with([](Services&) { break_program(); });
  const Procedure error = ending_with([](Services&) { raise_error(ErrorNumber::kDiskFull); });
  const std::vector<Case> cases = {
      {"normal", normal, false, kDone, 0, false},
      {"cancel", cancel, false, "Frage", 0, false},
      {"break on the console", brk, false, "Frage" + kBreak + kKeyWait, 0, true},
      {"break, output redirected", brk, true, "Frage" + kBreak, 0, false},
      {"error on the console", error, false, "Frage" + disk_full + kKeyWait, 255, true},
      {"error, output redirected", error, true, "Frage" + disk_full, 255, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Machine machine;
    if (c.output_redirected) machine.redirect(StandardHandle::kOutput);
    // Stays -1 unless the key wait happens, so a 0 later proves both that the hook ran and that
    // the channels were closed before the wait.
    int open_at_key_wait = -1;
    machine.process.on_key_wait([&] { open_at_key_wait = machine.files.open_handles(); });

    EXPECT_EQ(start_program(machine.platform, c.procedure), c.expected_exit_code);
    EXPECT_EQ(machine.console.output(), c.expected_output);
    EXPECT_EQ(machine.process.key_waits(), c.key_wait ? 1 : 0);
    if (c.key_wait) {
      EXPECT_EQ(open_at_key_wait, 0);
    }
    EXPECT_EQ(machine.files.open_handles(), 0);
    EXPECT_EQ(machine.process.take_overs(), 1);
    EXPECT_EQ(machine.process.hand_backs(), 1);
    EXPECT_FALSE(machine.process.taken());
  }
}

// A close that the tail cannot make raises inside the end: the end goes on with its next
// step, with no second report, and its exit code stays.
TEST(ProgramEnds, ARefusedCloseInTheTailEndsTheRunAllTheSame) {
  struct Case {
    const char* label;
    Procedure procedure;
    std::string expected_output;
    int expected_exit_code;
  };
  const std::string disk_full = report("Disk full", "0046");
  const std::vector<Case> cases = {
      {"normal", ending_with([](Services&) { end_program(); }), "Frage", 0},
      {"break", ending_with([](Services&) { break_program(); }), "Frage" + kBreak + kKeyWait, 0},
      {"error", ending_with([](Services&) { raise_error(ErrorNumber::kDiskFull); }),
       "Frage" + disk_full + kKeyWait, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Machine machine;
    // The error raised by this close finds the end already begun: nothing more is written, and the
    // error code and exit code stay. So "normal" still ends with 0 and no key wait, while "error"
    // keeps 255 and its single report.
    machine.files.fail(platform::sim::Call::kClose, {platform::Refusal::kOther});
    EXPECT_EQ(start_program(machine.platform, c.procedure), c.expected_exit_code);
    EXPECT_EQ(machine.console.output(), c.expected_output);
    EXPECT_EQ(machine.files.open_handles(), 0);
    EXPECT_EQ(machine.process.hand_backs(), 1);
    EXPECT_FALSE(machine.process.taken());
  }
}

// Output stays on the screen here; the redirected cases above cover the other handle.
TEST(ProgramEnds, KeyWaitNeedsBothHandlesOnTheConsole) {
  Machine machine;
  machine.redirect(StandardHandle::kInput);
  const Procedure error = ending_with([](Services&) { raise_error(ErrorNumber::kDiskFull); });
  EXPECT_EQ(start_program(machine.platform, error), 255);
  EXPECT_EQ(machine.process.key_waits(), 0);
}

TEST(ProgramEnds, BreakDropsTheKeysTypedAhead) {
  Machine machine;
  // Taken before the run, so that the check counts only what the run adds.
  const int before = machine.process.discards();
  EXPECT_EQ(start_program(machine.platform, ending_with([](Services&) { break_program(); })), 0);
  EXPECT_EQ(machine.process.discards(), before + 1);
}

TEST(ProgramEnds, AnErrorWithoutACatalogueRowIsUnprintable) {
  Machine machine;
  // Keeps the key wait's text out of the output, which then ends with the report.
  machine.redirect(StandardHandle::kOutput);
  const Procedure error = ending_with([](Services&) { raise_error(std::uint16_t{99}); });
  EXPECT_EQ(start_program(machine.platform, error), 255);
  EXPECT_EQ(machine.console.output(), "Frage" + report("Unprintable error", "0046"));
}

// Below 2.0 the run ends silently with 0; from 2.0 up to 2.9 it writes the refusal and answers
// 255. The minor number counts as a whole number, so 2.9 comes before 2.10.
TEST(ProgramStart, RefusesSystemsBefore2_10) {
  struct Case {
    SystemVersion version;
    bool runs;
    std::string expected_output;
    int expected_exit_code;
  };
  const std::string refusal = "\r\nrun-time error R6004\r\n- DOS 2.10 or later required";
  const std::vector<Case> cases = {
      {{1, 0}, false, "", 0},        {{1, 25}, false, "", 0},       {{2, 0}, false, refusal, 255},
      {{2, 9}, false, refusal, 255}, {{2, 10}, true, "ran\r\n", 0}, {{3, 30}, true, "ran\r\n", 0},
      {{5, 0}, true, "ran\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.version.major << "." << c.version.minor);
    Machine machine;
    machine.process.set_version(c.version);
    // The value behind "NO87=" is written before the procedure starts, but only once the version
    // has passed: 2.10 gives "x\r\nran\r\n", 2.9 the refusal alone.
    machine.process.set_environment({"NO87=x"});
    bool ran = false;
    const int code = start_program(machine.platform, [&](Services& services) {
      ran = true;
      services.console.print_line("ran");
    });
    EXPECT_EQ(code, c.expected_exit_code);
    EXPECT_EQ(ran, c.runs);
    EXPECT_EQ(machine.console.output(), (c.runs ? "x\r\n" : "") + c.expected_output);
    // A refused system is turned away before anything is taken over, so there is nothing to hand
    // back.
    EXPECT_EQ(machine.process.take_overs(), c.runs ? 1 : 0);
    EXPECT_EQ(machine.files.log().size(), 0u);
  }
}

}  // namespace
}  // namespace tastpatch::runtime
