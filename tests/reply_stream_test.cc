// The reply editor of the built program on redirected standard input and output: each byte
// of the input acts as the key it stands for, and standard output receives the beeps as they
// happen and the edited reply once, whole, when 0x0D ends it.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"

namespace tastpatch::testing {
namespace {

const std::string kQuestion = kAnnounce + kOverwrite;
const std::string kReplaced = "\r\n" + kBackedUp + kPatchedEnd;
constexpr std::size_t kSize = 200000;

struct Outcome {
  std::string output;  // after the overwrite question's "? "
  int exit_code = 0;
  bool replaced = false;  // QBX.BAK copied anew and QBX.EXE patched; else both untouched
};

// The first reply, as standard output shows it, taken for a yes.
Outcome yes(const std::string& shown) { return {shown + "\r\n" + kReplaced, 0, true}; }
// Taken for a no; every case answers the second question with "n\r".
Outcome no(const std::string& shown) { return {shown + "\r\n" + kGoOn + "n\r\n" + kCancelled}; }
Outcome ended(const std::string& text, int exit_code) { return {text, exit_code}; }
// The reply shown, rejected, and the "? " of the next one.
std::string redo(const std::string& shown) { return shown + "\r\n" + kRedo; }

std::string beeps(std::size_t count) { return std::string(count, '\x07'); }
std::string many(std::size_t count, char byte = 'a') { return std::string(count, byte); }

struct EditCase {
  const char* label;
  std::string input;  // all of standard input
  Outcome outcome;
};

// Runs the program with an old backup and an unpatched QBX.EXE, fed `c.input`.
void check(const EditCase& c) {
  SCOPED_TRACE(c.label);
  ScratchDir dir;
  const std::string original = synthetic_exe(kSize, kUnpatched);
  dir.write("QBX.EXE", original);
  dir.write("QBX.BAK", kOldBackup);
  RunOptions options;
  options.input = c.input;
  const RunResult run = run_program(dir.path(), options);
  EXPECT_EQ(run.output, kBanner + kQuestion + c.outcome.output);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.exit_code, c.outcome.exit_code);
  EXPECT_EQ(dir.read("QBX.BAK"), c.outcome.replaced ? original : kOldBackup);
  EXPECT_EQ(dir.read("QBX.EXE"), c.outcome.replaced ? patched(original) : original);
}

TEST(ReplyStream, EditingBytesActAsKeys) {
  const std::vector<EditCase> cases = {
      {"Backspace removes the byte before", "jx\x08\r", yes("j")},
      {"Backspace at the start removes the byte under it", "ja\x0b\x08\rn\r", no("a")},
      {"Tab fills with blanks up to a multiple of 8", "a\tb\rn\r", no("a       b")},
      {"Tab at a multiple of 8 stores 8 blanks", "\tj\r", yes("        j")},
      {"Ctrl-U empties the reply", "nein\x15j\r", yes("j")},
      {"Esc empties the reply", "nein\x1bj\r", yes("j")},
      {"Esc is a key of its own, no sequence begins", "nein\x1b[Dj\rn\r", no("[Dj")},
      {"Ctrl-K goes home, a byte then overwrites", "nein\x0bj\rn\r", no("jein")},
      {"Ctrl-K, overwrite, Ctrl-E cuts the rest", "nein\x0bj\x05\r", yes("j")},
      {"Ctrl-E in the middle", "abcd\x1d\x1d\x05\rn\r", no("ab")},
      {"Ctrl-R inserts",
       "ac\x1d\x12"
       "b\rn\r",
       no("abc")},
      {"Ctrl-R twice overwrites again", "ab\x0b\x12\x12X\rn\r", no("Xb")},
      {"a move ends insert mode", "abc\x0b\x12x\x1dy\rn\r", no("yabc")},
      {"Ctrl-] moves left", "ab\x1d\x1dX\rn\r", no("Xb")},
      {"Ctrl-] at the start does nothing", "\x1d\x1dj\r", yes("j")},
      {"Ctrl-\\ moves right", "abc\x0b\x1cX\rn\r", no("aXc")},
      {"Ctrl-\\ at the end appends blanks", "j\x1c\x1c\r", yes("j  ")},
      {"Ctrl-N goes to the end",
       "ab\x0b\x0e"
       "c\rn\r",
       no("abc")},
      {"Ctrl-B to the start of the word", "ab cd\x02X\rn\r", no("ab Xd")},
      {"Ctrl-B: a code page letter separates words",
       "ab\x81"
       "cd\x02\x02X\rn\r",
       no("Xb\x81"
          "cd")},
      {"Ctrl-F to the start of the next word", "ab cd\x0b\x06X\rn\r", no("ab Xd")},
      {"Ctrl-J does nothing", "j\nx\x08\r", yes("j")},
      {"Ctrl-T shows nothing on a stream", "\x14j\r", yes("j")},
      {"beep bytes beep and store nothing", std::string("\x00\x07\x0c\x1e\x1fj\r", 7),
       yes(beeps(5) + "j")},
      {"control bytes that are stored", "\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a\rn\r",
       no("\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a")},
      {"0x7F and the upper half are stored", "\x7f\x81\xff\rn\r", no("\x7f\x81\xff")},
      {"a comma edited away is no second item", "j,\x08\r", yes("j")},
      {"a comma typed over a byte", "jn\x1d,\rj\r", yes(redo("j,") + "j")},
      {"text after a closing quote", "\"j\" x\rj\r", yes(redo("\"j\" x") + "j")},
      {"insert mode ends with the reply", "\x12,\rx\x0bj\r", yes(redo(",") + "j")},
  };
  for (const EditCase& c : cases) check(c);
}

TEST(ReplyStream, AReplyNeverGrowsPast255Bytes) {
  const std::vector<EditCase> cases = {
      {"a byte after 255", many(255) + "b\rn\r", no(beeps(1) + many(255))},
      {"Ctrl-\\ after 255", many(255) + "\x1c\rn\r", no(beeps(1) + many(255))},
      {"a Tab that would pass 255", many(250) + "\tb\rn\r", no(beeps(1) + many(250) + "b")},
      {"a Tab that reaches 248", many(247) + "\tb\rn\r", no(many(247) + " b")},
      {"inserted into 255, then overwritten",
       many(255) + "\x0b\x12"
                   "b\x12"
                   "c\rn\r",
       no(beeps(1) + "c" + many(254))},
      {"room again after a Backspace",
       many(255) + "\x08"
                   "b\rn\r",
       no(many(254) + "b")},
      {"a refused key leaves the rest of the line working", many(255) + "xy\x15j\r",
       yes(beeps(2) + "j")},
  };
  for (const EditCase& c : cases) check(c);
}

// Edited bytes that never met a 0x0D go nowhere: neither the end of the input nor a break
// writes them.
TEST(ReplyStream, AnEditedReplyWithoutItsEnd) {
  const std::vector<EditCase> cases = {
      {"input ends after editing", "jx\x08\x0b", ended(kPastEnd, 255)},
      {"input ends after a Ctrl-J", "j\n", ended(kPastEnd, 255)},
      {"input ends after a beep", "j\x07", ended(beeps(1) + kPastEnd, 255)},
      {"input ends after an over-long reply", many(256), ended(beeps(1) + kPastEnd, 255)},
      {"break after editing", "nein\x0bj\x03j\r", ended(kBreak, 0)},
      {"break after a beep", "\x1f\x03", ended(beeps(1) + kBreak, 0)},
      {"break in the reply after a Redo from start", "j,\rj\x03", ended(redo("j,") + kBreak, 0)},
      {"input ends in the second reply", "n\rab\x1d", ended("n\r\n" + kGoOn + kPastEnd, 255)},
  };
  for (const EditCase& c : cases) check(c);
}

}  // namespace
}  // namespace tastpatch::testing
