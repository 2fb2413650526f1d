// The backup dialogue of the built program, on redirected standard input and output:
// the exact bytes of standard output, the exit code, and every byte of QBX.EXE and
// QBX.BAK afterwards, for each way of answering its two questions.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"

namespace tastpatch::testing {
namespace {

// 200 pieces of 1000 bytes, so the last piece of the copy is a full one. Other lengths are left to
// the second test.
constexpr std::size_t kSize = 200000;

// The last reply gets its CR LF too, so lines({""}) is one empty reply and not the end of input.
// Cases where the input stops inside a reply, or ends it with CR alone, spell out their bytes
// instead.
std::string lines(const std::vector<std::string>& replies) {
  std::string input;
  for (const std::string& reply : replies) input += reply + "\r\n";
  return input;
}

// What the two files hold afterwards.
enum class Target { kUnchanged, kPatched };
enum class Backup { kNone, kAsBefore, kCopy };

// The cases fill this by position, so a new field or another order changes the meaning of every
// entry in the table.
struct DialogueCase {
  const char* label;
  std::optional<std::string> old_backup;  // nullopt: no QBX.BAK at the start
  std::string input;
  std::string expected_output;  // after the banner
  int exit_code;
  Target target;
  Backup backup;
};

TEST(Dialogue, AnswersDecideWhatHappensToBothFiles) {
  // It must not be empty, since an empty QBX.BAK is filled without a question, and it must differ
  // from the source, or kAsBefore and kCopy could not be told apart.
  const std::string old = "an older backup, shorter than the program";
  // Every yes deletes the old backup and announces the backup once more.
  const auto yes_to_overwrite = [&](const std::string& reply) {
    // The reply is echoed as it came, quotes and blanks included. Its CR LF is followed by an
    // empty line before the second announcement: for j the output goes on with "j\r\n\r\n".
    return kAnnounce + kOverwrite + reply + "\r\n\r\n" + kAnnounce + kDone + kPatchedEnd;
  };
  // Varies the first reply alone; the second is a fixed n, so the input of such a case needs two
  // lines.
  const auto no_then_no = [&](const std::string& reply) {
    return kAnnounce + kOverwrite + reply + "\r\n" + kGoOn + "n\r\n" + kCancelled;
  };
  // A reply counts as yes when j or J is left without the blanks and quotes around it; ja, y and
  // an empty line are a no. A comma makes the reply invalid, and the next line answers the same
  // question. A reply cut off before its CR is not taken: "j" alone ends with 255, while "J\r" is
  // a yes. A cancelled run and a break both end with 0.
  const std::vector<DialogueCase> cases = {
      {"no backup", std::nullopt, "", kAnnounce + kDone + kPatchedEnd, 0, Target::kPatched,
       Backup::kCopy},
      {"an empty backup is filled without a question", "", "", kAnnounce + kDone + kPatchedEnd, 0,
       Target::kPatched, Backup::kCopy},
      {"yes: j", old, lines({"j"}), yes_to_overwrite("j"), 0, Target::kPatched, Backup::kCopy},
      {"yes: J", old, lines({"J"}), yes_to_overwrite("J"), 0, Target::kPatched, Backup::kCopy},
      {"yes: a quoted j", old, lines({"\"j\""}), yes_to_overwrite("\"j\""), 0, Target::kPatched,
       Backup::kCopy},
      {"yes: j between blanks", old, lines({" j "}), yes_to_overwrite(" j "), 0, Target::kPatched,
       Backup::kCopy},
      {"yes ended by CR alone", old, "J\r", yes_to_overwrite("J"), 0, Target::kPatched,
       Backup::kCopy},
      {"no: ja", old, lines({"ja", "n"}), no_then_no("ja"), 0, Target::kUnchanged,
       Backup::kAsBefore},
      {"no: y", old, lines({"y", "n"}), no_then_no("y"), 0, Target::kUnchanged, Backup::kAsBefore},
      {"no: n", old, lines({"n", "n"}), no_then_no("n"), 0, Target::kUnchanged, Backup::kAsBefore},
      {"no: an empty reply", old, lines({"", "n"}), no_then_no(""), 0, Target::kUnchanged,
       Backup::kAsBefore},
      {"no, then yes: patched, the old backup kept", old, lines({"n", "j"}),
       kAnnounce + kOverwrite + "n\r\n" + kGoOn + "j\r\n" + kPatchedEnd, 0, Target::kPatched,
       Backup::kAsBefore},
      {"no, then a quoted J between blanks", old, lines({"n", " \"J\" "}),
       kAnnounce + kOverwrite + "n\r\n" + kGoOn + " \"J\" \r\n" + kPatchedEnd, 0, Target::kPatched,
       Backup::kAsBefore},
      {"no, then an empty reply", old, lines({"n", ""}),
       kAnnounce + kOverwrite + "n\r\n" + kGoOn + "\r\n" + kCancelled, 0, Target::kUnchanged,
       Backup::kAsBefore},
      {"j,n is no answer: asked again", old, lines({"j,n", "j"}),
       kAnnounce + kOverwrite + "j,n\r\n" + kRedo + "j\r\n\r\n" + kAnnounce + kDone + kPatchedEnd,
       0, Target::kPatched, Backup::kCopy},
      {"j,n at the second question", old, lines({"n", "j,n", "n"}),
       kAnnounce + kOverwrite + "n\r\n" + kGoOn + "j,n\r\n" + kRedo + "n\r\n" + kCancelled, 0,
       Target::kUnchanged, Backup::kAsBefore},
      {"input ends at the first question", old, "", kAnnounce + kOverwrite + kPastEnd, 255,
       Target::kUnchanged, Backup::kAsBefore},
      {"input ends inside the first reply", old, "j", kAnnounce + kOverwrite + kPastEnd, 255,
       Target::kUnchanged, Backup::kAsBefore},
      {"input ends at the second question", old, lines({"n"}),
       kAnnounce + kOverwrite + "n\r\n" + kGoOn + kPastEnd, 255, Target::kUnchanged,
       Backup::kAsBefore},
      {"input ends after a Redo from start", old, lines({"j,n"}),
       kAnnounce + kOverwrite + "j,n\r\n" + kRedo + kPastEnd, 255, Target::kUnchanged,
       Backup::kAsBefore},
      {"break at the first question", old, "\x03", kAnnounce + kOverwrite + kBreak, 0,
       Target::kUnchanged, Backup::kAsBefore},
      // The typed part goes nowhere: a redirected output gets a reply only on its CR.
      {"break inside the second reply", old, lines({"n"}) + "ja\x03" + lines({"j"}),
       kAnnounce + kOverwrite + "n\r\n" + kGoOn + kBreak, 0, Target::kUnchanged, Backup::kAsBefore},
  };
  for (const DialogueCase& c : cases) {
    // All cases share the checks below, so the label is what tells in a failure which one it was.
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const std::string original = synthetic_exe(kSize, kUnpatched);
    dir.write("QBX.EXE", original);
    // An empty string still makes a file, of 0 bytes; nullopt makes none.
    if (c.old_backup) dir.write("QBX.BAK", *c.old_backup);
    RunOptions options;
    options.input = c.input;
    const RunResult run = run_program(dir.path(), options);
    EXPECT_EQ(run.output, kBanner + c.expected_output);
    // Holds for the runs that end with 255 too: kPastEnd is expected on standard output.
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_code, c.exit_code);
    // The exact list, so a temporary file left behind by the copy fails the case.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"QBX.BAK", "QBX.EXE"}));
    EXPECT_EQ(dir.read("QBX.EXE"), c.target == Target::kPatched ? patched(original) : original);
    // old_backup is read here unless a copy is expected, so a case that starts with nullopt must
    // expect kCopy.
    EXPECT_EQ(dir.read("QBX.BAK"), c.backup == Backup::kCopy ? original : *c.old_backup);
  }
}

// Every piece of the copy is 1000 bytes but the last, of 1 to 1000. An old backup
// longer than the source must go entirely, not be overwritten in place.
TEST(Dialogue, TheBackupIsTheWholeSourceWhateverItsLength) {
  // 6291459 bytes against 5243657 for the largest source: overwritten in place, it would leave
  // 1047802 old bytes at the end.
  const std::string longer_old = synthetic_exe((std::size_t{6} << 20) + 3, 0);
  // The last piece differs: 176000 ends on a full one, 176001 adds a piece of 1 byte, and 5243657
  // ends with 657. The smallest size has nothing after the four bytes at kValueOffset.
  for (const std::size_t size :
       {kValueOffset + 4, std::size_t{176000}, std::size_t{176001}, (std::size_t{5} << 20) + 777}) {
    for (const bool had_backup : {false, true}) {
      SCOPED_TRACE(::testing::Message() << size << " bytes, old backup: " << had_backup);
      ScratchDir dir;
      const std::string original = synthetic_exe(size, kUnpatched);
      dir.write("QBX.EXE", original);
      if (had_backup) dir.write("QBX.BAK", longer_old);
      RunOptions options;
      // Given without an old backup as well; no question comes then, and the expected output has
      // no echo of it.
      options.input = lines({"j"});
      const RunResult run = run_program(dir.path(), options);
      EXPECT_EQ(run.output, kBanner + (had_backup ? kAnnounce + kOverwrite + "j\r\n\r\n" : "") +
                                kAnnounce + kDone + kPatchedEnd);
      EXPECT_EQ(run.exit_code, 0);
      const std::optional<std::string> backup = dir.read("QBX.BAK");
      ASSERT_TRUE(backup.has_value());
      // Sizes first, as a short number to read; the contents are compared with == inside
      // EXPECT_TRUE, so that a failure does not print megabytes.
      ASSERT_EQ(backup->size(), original.size());
      EXPECT_TRUE(*backup == original) << "the backup differs from the source";
      EXPECT_TRUE(dir.read("QBX.EXE") == patched(original)) << "more than the value changed";
    }
  }
}

}  // namespace
}  // namespace tastpatch::testing
