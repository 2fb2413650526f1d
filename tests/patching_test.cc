// The built program against synthetic files in scratch directories: exact
// bytes of standard output, the exit code, and every byte of the files after.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"

namespace tastpatch::testing {
namespace {

// Large enough to hold the whole value at kValueOffset with bytes after it, so a change behind the
// value would show too.
constexpr std::size_t kSize = 200000;

struct ClassifyCase {
  const char* label;
  const char* file_name;  // nullptr: no file at all
  std::string contents;
  std::string expected_output;     // after the banner and its empty line
  std::vector<std::string> names;  // the directory afterwards
};

TEST(Program, ClassifiesTheFileByTheValueAtItsPosition) {
  const std::string wrong = synthetic_exe(kSize, 0x1C007191);
  const std::string done = synthetic_exe(kSize, kPatched);
  // Only the first two bytes of the unpatched value fit; the rest reads as 0.
  const std::string cut = synthetic_exe(kValueOffset + 2, kUnpatched);
  const std::string tiny = synthetic_exe(1000, kUnpatched);
  const std::vector<ClassifyCase> cases = {
      {"missing", nullptr, "", kNotFound, {}},
      {"empty", "QBX.EXE", "", kNotFound, {}},
      {"already patched", "QBX.EXE", done, kAlreadyPatched, {"QBX.EXE"}},
      {"wrong value", "QBX.EXE", wrong, kWrongFile, {"QBX.EXE"}},
      {"ends inside the value", "QBX.EXE", cut, kWrongFile, {"QBX.EXE"}},
      {"ends before the value", "QBX.EXE", tiny, kWrongFile, {"QBX.EXE"}},
      {"lower-case name", "qbx.exe", done, kAlreadyPatched, {"qbx.exe"}},
      {"empty, lower-case", "qbx.exe", "", kNotFound, {}},
  };
  for (const ClassifyCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    if (c.file_name != nullptr) dir.write(c.file_name, c.contents);
    const RunResult run = run_program(dir.path());
    EXPECT_EQ(run.output, kBanner + c.expected_output);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(dir.names(), c.names);
    if (!c.names.empty()) {
      EXPECT_EQ(dir.read(c.names[0]), c.contents);
    }
  }
}

TEST(Program, PatchesOnlyTheFourBytesOfAnUnpatchedCopy) {
  // The smallest size ends with the last byte of the value, and the largest is 3 * 1048576 =
  // 3145728 bytes. The list needs one element type, hence the std::size_t before the 3.
  for (const std::size_t size : {kValueOffset + 4, kSize, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    const std::string original = synthetic_exe(size, kUnpatched);
    dir.write("QBX.EXE", original);
    const RunResult run = run_program(dir.path());
    EXPECT_EQ(run.output, kBanner + kBackedUp + kPatchedEnd);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(dir.read("QBX.BAK"), original);
    const std::optional<std::string> after = dir.read("QBX.EXE");
    // Both checks stop the test at once, because the lines below dereference the optional and cut
    // four bytes out at the offset.
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->size(), original.size());
    // The explicit length keeps the zero byte: without it the string would end after two bytes.
    // Read low byte first, the four bytes are 0x14006180.
    EXPECT_EQ(after->substr(kValueOffset, 4), std::string("\x80\x61\x00\x14", 4));
    EXPECT_EQ(*after, patched(original));
  }
}

TEST(Program, PatchesTheOneCaseVariantAndLeavesOtherFilesAlone) {
  ScratchDir dir;
  const std::string original = synthetic_exe(kSize, kUnpatched);
  dir.write("Qbx.Exe", original);
  dir.write("QBX.EX", "other");
  const RunResult run = run_program(dir.path());
  EXPECT_EQ(run.output, kBanner + kBackedUp + kPatchedEnd);
  // The patched file keeps its own spelling, while the backup gets the upper-case name. The
  // parentheses keep the macro from splitting the list at its commas.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"QBX.BAK", "QBX.EX", "Qbx.Exe"}));
  EXPECT_EQ(dir.read("Qbx.Exe"), patched(original));
  EXPECT_EQ(dir.read("QBX.EX"), "other");
}

TEST(Program, ASecondRunFindsTheFilePatched) {
  ScratchDir dir;
  dir.write("QBX.EXE", synthetic_exe(kSize, kUnpatched));
  ASSERT_EQ(run_program(dir.path()).exit_code, 0);
  const RunResult second = run_program(dir.path());
  EXPECT_EQ(second.output, kBanner + kAlreadyPatched);
}

// A failed ASSERT leaves only this helper, not the calling test, and needs a function that returns
// void.
void mark_read_only(const std::filesystem::path& path) { ASSERT_EQ(chmod(path.c_str(), 0444), 0); }

TEST(ProgramFailure, EndsWithTheReportOfTheFailingCall) {
  struct Case {
    const char* label;
    std::function<void(const ScratchDir&)> prepare;
    std::string expected_output;  // after the banner and its empty line
    // Empty means not compared, as for the directory, which has no bytes to read.
    std::optional<std::string> target_after;
    // Unlike target_after this is always compared: empty means that no backup may exist.
    std::optional<std::string> backup_after = std::nullopt;
  };
  // Declared before the cases because one of their lambdas holds it by reference.
  const std::string unpatched = synthetic_exe(kSize, kUnpatched);
  const std::vector<Case> cases = {
      {"a directory named QBX.EXE",
       [](const ScratchDir& dir) { std::filesystem::create_directory(dir / "QBX.EXE"); },
       report("Path/File access error", kAtOpenTarget), std::nullopt},
      {"a read-only unpatched QBX.EXE",
       [&](const ScratchDir& dir) {
         // Written first and locked second, since an ordinary user could not write to it after the
         // mode change.
         dir.write("QBX.EXE", unpatched);
         mark_read_only(dir / "QBX.EXE");
       },
       kBackedUp + report("Path/File access error", kAtPatchWrite), unpatched, unpatched},
      {"an empty read-only QBX.EXE",
       [](const ScratchDir& dir) {
         dir.write("QBX.EXE", "");
         // POSIX unlink asks for write permission on the directory, not on the file, so a bare
         // unlink would succeed here; the case expects a refusal all the same.
         mark_read_only(dir / "QBX.EXE");
       },
       kNotFound + report("Path/File access error", kAtDeleteTarget), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    c.prepare(dir);
    const RunResult run = run_program(dir.path());
    EXPECT_EQ(run.output, kBanner + c.expected_output);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_code, 255);
    if (c.target_after) {
      EXPECT_EQ(dir.read("QBX.EXE"), c.target_after);
    }
    EXPECT_EQ(dir.read("QBX.BAK"), c.backup_after);
  }
}

// One kind of QBX.EXE for --undo and --dry-run, always beside an old QBX.BAK unless
// the case says otherwise; the folder must be as it was but for the undo's four bytes.
struct OptionRunCase {
  const char* label;
  std::optional<std::string> target;  // QBX.EXE; none: no file at all
  std::string expected_output;        // after the banner and its empty line
  int exit_code;
  std::optional<std::string> target_after = std::nullopt;  // QBX.EXE after: as it was
  std::optional<std::string> backup = kOldBackup;          // QBX.BAK, before and after
  bool read_only = false;                                  // QBX.EXE
  std::uintmax_t resized = 0;                              // QBX.EXE grown to this, sparse
};

void run_option_cases(const std::string& option, const std::vector<OptionRunCase>& cases) {
  for (const OptionRunCase& c : cases) {
    SCOPED_TRACE(option + ": " + c.label);
    ScratchDir dir;
    std::vector<std::string> names;
    if (c.target) {
      dir.write("QBX.EXE", *c.target);
      if (c.resized != 0) std::filesystem::resize_file(dir / "QBX.EXE", c.resized);
      if (c.read_only) mark_read_only(dir / "QBX.EXE");
      names.emplace_back("QBX.EXE");
    }
    if (c.backup) {
      dir.write("QBX.BAK", *c.backup);
      names.insert(names.begin(), "QBX.BAK");
    }
    // Any reply would be a question answered: there must be none.
    const RunResult run = run_program(dir.path(), {.input = "j\r\nj\r\n", .arguments = {option}});
    EXPECT_EQ(run.output, kBanner + c.expected_output);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(dir.names(), names) << "a file made or removed";
    if (c.backup) {
      EXPECT_EQ(dir.read("QBX.BAK"), c.backup);
    }
    if (c.target && c.resized == 0) {
      EXPECT_TRUE(dir.read("QBX.EXE") == c.target_after.value_or(*c.target)) << "QBX.EXE";
    }
  }
}

// The undo writes the original four bytes into a patched QBX.EXE and nothing anywhere else;
// no backup is read or made, and a file that is not patched stays as it is.
TEST(Undo, PutsTheOriginalBytesBackIntoAPatchedFileOnly) {
  const std::string original = synthetic_exe(kSize, kUnpatched);
  const std::string done = patched(original);
  const std::string wrong = synthetic_exe(kSize, 0x14006181);
  const std::string cut = synthetic_exe(kValueOffset + 2, kPatched);
  const std::vector<OptionRunCase> cases = {
      {"patched", done, kUndone, 0, original},
      {"patched, no backup", done, kUndone, 0, original, std::nullopt},
      {"patched, large", patched(synthetic_exe(std::size_t{3} << 20, kUnpatched)), kUndone, 0,
       synthetic_exe(std::size_t{3} << 20, kUnpatched)},
      {"unpatched", original, kNotPatchedYet, 0},
      {"wrong value", wrong, kWrongFile, 0},
      {"ends inside the value", cut, kWrongFile, 0},
      {"no file", std::nullopt, kNotFound, 0},
      {"no file, no backup", std::nullopt, kNotFound, 0, std::nullopt, std::nullopt},
      {"empty: reported, and kept", "", kNotFound, 0},
      {"read-only, patched", done, report("Path/File access error", kAtUndoWrite), 255,
       std::nullopt, kOldBackup, true},
      {"read-only, unpatched", original, kNotPatchedYet, 0, std::nullopt, kOldBackup, true},
      // The patched value in place, but a length the patch refuses.
      {"too long", synthetic_exe(kValueOffset + 4, kPatched), kWrongFile, 0, std::nullopt,
       kOldBackup, false, 2147483647U},
  };
  run_option_cases("--undo", cases);
}

// The dry run says what a run would find, with an exit code for each state, and what it
// would do with QBX.BAK; it writes, makes and removes nothing, an empty QBX.EXE included.
TEST(DryRun, TellsTheStateByItsExitCodeAndTouchesNothing) {
  const std::string original = synthetic_exe(kSize, kUnpatched);
  const std::string done = patched(original);
  const std::string wrong = synthetic_exe(kSize, 0x1C007191);
  const std::string cut = synthetic_exe(kValueOffset + 2, kUnpatched);
  const std::vector<OptionRunCase> cases = {
      {"unpatched, an old backup", original, kWouldPatch + kOldBackupAsked, 0},
      {"unpatched, an empty backup", original, kWouldPatch + kEmptyOldBackup, 0, std::nullopt, ""},
      {"unpatched, no backup", original, kWouldPatch + kNoOldBackup, 0, std::nullopt, std::nullopt},
      {"unpatched, read-only", original, kWouldPatch + kOldBackupAsked, 0, std::nullopt, kOldBackup,
       true},
      {"patched", done, kFoundPatched, 1},
      {"wrong value", wrong, kFoundWrong, 3},
      {"ends inside the value", cut, kFoundWrong, 3},
      {"too long", synthetic_exe(kValueOffset + 4, kUnpatched), kFoundWrong, 3, std::nullopt,
       kOldBackup, false, 2147483647U},
      {"no file", std::nullopt, kFoundNone, 4},
      {"no file, no backup", std::nullopt, kFoundNone, 4, std::nullopt, std::nullopt},
      {"empty", "", kFoundEmpty, 4},
      {"empty, read-only", "", kFoundEmpty, 4, std::nullopt, kOldBackup, true},
  };
  run_option_cases("--dry-run", cases);
}

// The dry run's answer is the run's: after a patch it finds the file patched, after the
// undo unpatched again, and the undo gives the original back byte for byte.
TEST(DryRun, AgreesWithWhatTheRunsThenDo) {
  ScratchDir dir;
  const std::string original = synthetic_exe(kSize, kUnpatched);
  dir.write("QBX.EXE", original);
  const auto run_with = [&](const std::string& option) {
    return run_program(dir.path(), {.input = "", .arguments = {option}}).exit_code;
  };
  EXPECT_EQ(run_with("--dry-run"), 0);
  EXPECT_EQ(run_program(dir.path()).exit_code, 0);
  EXPECT_EQ(run_with("--dry-run"), 1);
  EXPECT_EQ(run_with("--undo"), 0);
  EXPECT_TRUE(dir.read("QBX.EXE") == original);
  EXPECT_EQ(run_with("--dry-run"), 0);
}

TEST(Program, PatchesEvenWhenNobodyReadsItsOutput) {
  ScratchDir dir;
  const std::string original = synthetic_exe(kSize, kUnpatched);
  dir.write("QBX.EXE", original);
  RunOptions options;
  options.close_output = true;
  const RunResult run = run_program(dir.path(), options);
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends a process; 0 shows
  // that no signal ended this one.
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir.read("QBX.EXE"), patched(original));
}

// Leading blanks are dropped and the others kept, so "   x  y " gives "x  y ". A value with
// nothing left prints no line at all, the name must match whole and in upper case, and the first
// of two entries wins.
TEST(Program, EchoesTheNo87ValueBeforeTheBanner) {
  struct Case {
    std::vector<std::string> env;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {{"NO87=Kein Koprozessor"}, "Kein Koprozessor\r\n"},
      {{"PATH=/bin", "NO87=   x  y "}, "x  y \r\n"},
      {{"NO87="}, ""},
      {{"NO87=    "}, ""},
      {{"no87=x"}, ""},
      {{"XNO87=x"}, ""},
      {{"NO87=first", "NO87=second"}, "first\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.back());
    ScratchDir dir;
    RunOptions options;
    options.env = c.env;
    const RunResult run = run_program(dir.path(), options);
    // The directory is empty, so after the banner each run ends with the message for a missing
    // file.
    EXPECT_EQ(run.output, c.expected_prefix + kBanner + kNotFound);
    EXPECT_EQ(run.exit_code, 0);
  }
}

}  // namespace
}  // namespace tastpatch::testing
