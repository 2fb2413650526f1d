// The built program when the system fails it: a full disk, I/O errors on chosen calls,
// no free file handle, a backup it may not replace. Each run ends with the one-line
// report and exit code 255; QBX.EXE is as it was unless the patch was already written,
// and QBX.BAK is the old backup or a complete copy, never a part of one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"

namespace tastpatch::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 200000;  // 200 pieces of the copy
constexpr std::size_t kPiece = 1000;

enum class Target { kUnchanged, kPatched };

// What QBX.BAK is afterwards: missing, a directory, or these bytes.
struct BackupAfter {
  enum Kind { kMissing, kDirectory, kBytes } kind;
  std::string bytes = {};
};
const BackupAfter kNoBackup{BackupAfter::kMissing};
BackupAfter holding(std::string bytes) { return {BackupAfter::kBytes, std::move(bytes)}; }

void check_files(const ScratchDir& dir, const std::string& original, Target target,
                 const BackupAfter& backup) {
  EXPECT_EQ(dir.read("QBX.EXE"), target == Target::kPatched ? patched(original) : original);
  EXPECT_FALSE(fs::exists(dir / "QBXBAK.TMP")) << "a failed copy left its scratch file";
  switch (backup.kind) {
    case BackupAfter::kMissing:
      EXPECT_FALSE(fs::exists(dir / "QBX.BAK"));
      break;
    case BackupAfter::kDirectory:
      EXPECT_TRUE(fs::is_directory(dir / "QBX.BAK"));
      break;
    case BackupAfter::kBytes: {
      const std::optional<std::string> bytes = dir.read("QBX.BAK");
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(bytes->size(), backup.bytes.size());
      EXPECT_TRUE(*bytes == backup.bytes) << "QBX.BAK holds other bytes than expected";
      break;
    }
  }
}

void mark_read_only(const fs::path& path) { ASSERT_EQ(chmod(path.c_str(), 0444), 0); }

struct LimitCase {
  const char* label;
  std::function<void(const ScratchDir&)> prepare;  // QBX.BAK, when there is one
  std::string input;
  std::optional<std::uint64_t> file_size_limit;
  std::string expected_output;  // after the banner
  Target target;
  BackupAfter backup;
};

TEST(Fault, LimitsAndPermissionsEndTheRunWithTheReport) {
  const std::string original = synthetic_exe(kSize, kUnpatched);
  const auto none = [](const ScratchDir&) {};
  const auto old_backup = [](const ScratchDir& dir) { dir.write("QBX.BAK", kOldBackup); };
  const std::string disk_full = kAnnounce + report("Disk full", kAtBackup);
  const std::string disk_full_after_yes =
      kAnnounce + kOverwrite + "j\r\n\r\n" + kAnnounce + report("Disk full", kAtBackup);
  const std::string access_error = report("Path/File access error", kAtBackup);
  const std::string disk_full_at_patch =
      kAnnounce + kOverwrite + "n\r\n" + kGoOn + "j\r\n" + report("Disk full", kAtPatchWrite);
  const std::vector<LimitCase> cases = {
      {"disk full inside a piece", none, "", 2500, disk_full, Target::kUnchanged, kNoBackup},
      {"disk full between two pieces", none, "", 3 * kPiece, disk_full, Target::kUnchanged,
       kNoBackup},
      {"no room for the first byte", none, "", 0, disk_full, Target::kUnchanged, kNoBackup},
      {"disk full one byte before the end", none, "", kSize - 1, disk_full, Target::kUnchanged,
       kNoBackup},
      // The old backup goes only when the new one is complete.
      {"disk full after a yes", old_backup, "j\r\n", 2500, disk_full_after_yes, Target::kUnchanged,
       holding(kOldBackup)},
      {"disk full one byte before the end after a yes", old_backup, "j\r\n", kSize - 1,
       disk_full_after_yes, Target::kUnchanged, holding(kOldBackup)},
      // No copy is made: the first write that fails is the patch. However many of its
      // four bytes fit below the limit, the value found is put back.
      {"disk full at the patch", old_backup, "n\r\nj\r\n", kValueOffset, disk_full_at_patch,
       Target::kUnchanged, holding(kOldBackup)},
      {"disk full after one byte of the patch", old_backup, "n\r\nj\r\n", kValueOffset + 1,
       disk_full_at_patch, Target::kUnchanged, holding(kOldBackup)},
      {"disk full after two bytes of the patch", old_backup, "n\r\nj\r\n", kValueOffset + 2,
       disk_full_at_patch, Target::kUnchanged, holding(kOldBackup)},
      {"disk full after three bytes of the patch", old_backup, "n\r\nj\r\n", kValueOffset + 3,
       disk_full_at_patch, Target::kUnchanged, holding(kOldBackup)},
      {"a read-only old backup and a yes",
       [](const ScratchDir& dir) {
         dir.write("QBX.BAK", kOldBackup);
         mark_read_only(dir / "QBX.BAK");
       },
       "j\r\n", std::nullopt, kAnnounce + kOverwrite + "j\r\n" + access_error, Target::kUnchanged,
       holding(kOldBackup)},
      {"a read-only empty backup",
       [](const ScratchDir& dir) {
         dir.write("QBX.BAK", "");
         mark_read_only(dir / "QBX.BAK");
       },
       "", std::nullopt, kAnnounce + access_error, Target::kUnchanged, holding("")},
      {"a directory named QBX.BAK",
       [](const ScratchDir& dir) { fs::create_directory(dir / "QBX.BAK"); }, "", std::nullopt,
       kAnnounce + access_error, Target::kUnchanged, BackupAfter{BackupAfter::kDirectory}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    dir.write("QBX.EXE", original);
    c.prepare(dir);
    RunOptions options;
    options.input = c.input;
    options.file_size_limit = c.file_size_limit;
    const RunResult run = run_program(dir.path(), options);
    EXPECT_EQ(run.output, kBanner + c.expected_output);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 255);
    check_files(dir, original, c.target, c.backup);
  }
}

// Standard input, output and error, and QBX.EXE: no descriptor is left for QBX.BAK.
constexpr std::uint64_t kNoneLeftForTheBackup = 4;

TEST(Fault, NoFreeFileHandleForTheBackup) {
  {
    // UndefinedBehaviorSanitizer's first check of each dynamic type needs a pipe of its
    // own; without two free descriptors it fails at start-up, before anything is opened.
    ScratchDir dir;
    RunOptions options;
    options.open_file_limit = kNoneLeftForTheBackup;
    const RunResult probe = run_program(dir.path(), options);
    if (probe.errors.find("invalid vptr") != std::string::npos) {
      GTEST_SKIP() << "the sanitizer cannot check types with so few descriptors: " << probe.errors;
    }
  }
  const std::string original = synthetic_exe(kSize, kUnpatched);
  for (const bool had_backup : {false, true}) {
    SCOPED_TRACE(had_backup ? "an old backup" : "no backup");
    ScratchDir dir;
    dir.write("QBX.EXE", original);
    if (had_backup) dir.write("QBX.BAK", kOldBackup);
    RunOptions options;
    options.open_file_limit = kNoneLeftForTheBackup;
    const RunResult run = run_program(dir.path(), options);
    EXPECT_EQ(run.output, kBanner + kAnnounce + report("Too many files", kAtBackup));
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_code, 255);
    check_files(dir, original, Target::kUnchanged, had_backup ? holding(kOldBackup) : kNoBackup);
  }
}

// The `when` of the last call of its kind that an undisturbed run makes.
constexpr int kLastCall = 0;

// One failed system call, by strace's fault injection: the `when`th call of `call` on
// `file` (kLastCall: the last one) fails with `errno_name`. The file "." is the directory.
struct InjectCase {
  const char* label;
  const char* call;
  const char* file;
  int when;
  const char* errno_name;
  std::string expected_output;  // after the banner
  Target target;
  BackupAfter backup;
};

// strace matches a descriptor by the path the kernel gives for it: the canonical one.
fs::path traced_path(const fs::path& dir, const char* file) {
  return fs::weakly_canonical(fs::canonical(dir) / file);
}

// How many calls of `call` on `file` a run in a fresh copy of the scene makes.
int count_calls(const fs::path& strace, const std::string& original, const InjectCase& c) {
  ScratchDir dir;
  dir.write("QBX.EXE", original);
  const fs::path log = dir / "calls.log";
  RunOptions options;
  options.env = kUntraceable;
  options.wrapper = {strace.string(),
                     "-f",
                     "-qq",
                     "-o",
                     log.string(),
                     std::string("-etrace=") + c.call,
                     "-P",
                     traced_path(dir.path(), c.file).string()};
  (void)run_program(dir.path(), options);
  const std::optional<std::string> lines = dir.read("calls.log");
  return lines ? static_cast<int>(std::count(lines->begin(), lines->end(), '\n')) : 0;
}

std::vector<std::string> injecting(const fs::path& strace, const fs::path& dir, const InjectCase& c,
                                   int when) {
  const fs::path file = traced_path(dir, c.file);
  return quiet_strace(strace,
                      {std::string("-etrace=") + c.call, std::string("-einject=") + c.call +
                                                             ":error=" + c.errno_name +
                                                             ":when=" + std::to_string(when)},
                      file);
}

TEST(Fault, AFailedSystemCallEndsTheRunWithTheReport) {
  const StraceProbe probe = probe_strace("it injects the faults");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  const fs::path& strace = *probe.strace;

  const std::string original = synthetic_exe(kSize, kUnpatched);
  const std::string copy_error = kAnnounce + report("Device I/O error", kAtBackup);
  const int pieces = static_cast<int>(kSize / kPiece);
  // Reads of QBX.EXE: the value first, then the pieces of the copy, then the read-back.
  // The copy is written to QBXBAK.TMP, which becomes QBX.BAK only when it is complete.
  const std::vector<InjectCase> cases = {
      {"the value cannot be read", "read", "QBX.EXE", 1, "EIO",
       report("Device I/O error", kAtReadValue), Target::kUnchanged, kNoBackup},
      {"the first piece cannot be read", "read", "QBX.EXE", 2, "EIO", copy_error,
       Target::kUnchanged, kNoBackup},
      {"the fourth piece cannot be read", "read", "QBX.EXE", 5, "EIO", copy_error,
       Target::kUnchanged, kNoBackup},
      {"the last piece cannot be read", "read", "QBX.EXE", pieces + 1, "EIO", copy_error,
       Target::kUnchanged, kNoBackup},
      {"the copy cannot be checked", "read", "QBXBAK.TMP", 1, "EIO", copy_error, Target::kUnchanged,
       kNoBackup},
      {"the patch cannot be read back", "read", "QBX.EXE", pieces + 2, "EIO",
       kBackedUp + report("Device I/O error", kAtReadBack), Target::kPatched, holding(original)},
      {"the first piece cannot be written", "write", "QBXBAK.TMP", 1, "EIO", copy_error,
       Target::kUnchanged, kNoBackup},
      {"the third piece cannot be written", "write", "QBXBAK.TMP", 3, "EIO", copy_error,
       Target::kUnchanged, kNoBackup},
      {"the last piece cannot be written", "write", "QBXBAK.TMP", pieces, "EIO", copy_error,
       Target::kUnchanged, kNoBackup},
      {"the patch cannot be written", "write", "QBX.EXE", 1, "EIO",
       kBackedUp + report("Device I/O error", kAtPatchWrite), Target::kUnchanged,
       holding(original)},
      // Flushed before it takes the name, and before "fertig".
      {"the backup cannot be flushed", "fsync", "QBXBAK.TMP", 1, "EIO", copy_error,
       Target::kUnchanged, kNoBackup},
      // Flushed and closed before the success line, which a failure there never shows.
      {"the patch cannot be flushed", "fsync", "QBX.EXE", 1, "EIO",
       kBackedUp + report("Device I/O error", kAtCloseAll), Target::kPatched, holding(original)},
      // The new name is durable only with its directory: no "fertig" before that flush.
      {"the directory cannot be flushed after the rename", "fsync", ".", kLastCall, "EIO",
       copy_error, Target::kUnchanged, holding(original)},
  };
  for (const InjectCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    dir.write("QBX.EXE", original);
    const int when = c.when == kLastCall ? count_calls(strace, original, c) : c.when;
    ASSERT_GT(when, 0) << "no such call to fail";
    RunOptions options;
    options.wrapper = injecting(strace, dir.path(), c, when);
    options.env = kUntraceable;
    const RunResult run = run_program(dir.path(), options);
    EXPECT_EQ(run.output, kBanner + c.expected_output);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_code, 255);
    check_files(dir, original, c.target, c.backup);
  }
}

// A full disk or quota is "Disk full" wherever the system tells it: at the create of the
// scratch file, at its flush, at the rename and at the flush of the directory. Only the
// rename leaves the complete copy under its own name.
TEST(Fault, AFullDiskIsDiskFullWhereverItShows) {
  const StraceProbe probe = probe_strace("it injects the faults");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  struct Case {
    const char* call;
    const char* file;  // "": the directory
    int when;
    bool copy_left;  // the complete copy under the scratch name
    bool backed_up;
  };
  const std::vector<Case> cases = {
      {"openat", "QBXBAK.TMP", 1, false, false},
      {"fsync", "QBXBAK.TMP", 1, false, false},
      {"renameat2", "QBXBAK.TMP", 1, true, false},
      {"fsync", "", 1, false, true},  // after the rename, the directory's one flush
  };
  const std::string original = synthetic_exe(kSize, kUnpatched);
  for (const Case& c : cases) {
    for (const char* error : {"ENOSPC", "EDQUOT"}) {
      SCOPED_TRACE(std::string(c.call) + " of '" + c.file + "' #" + std::to_string(c.when) + ": " +
                   error);
      ScratchDir dir;
      dir.write("QBX.EXE", original);
      const fs::path file = fs::canonical(dir.path()) / c.file;
      RunOptions options;
      options.env = kUntraceable;
      options.wrapper = quiet_strace(
          *probe.strace,
          {std::string("-etrace=") + c.call, std::string("-einject=") + c.call + ":error=" + error +
                                                 ":when=" + std::to_string(c.when)},
          (*c.file == '\0' ? fs::canonical(dir.path()) : file));
      const RunResult run = run_program(dir.path(), options);
      EXPECT_EQ(run.output, kBanner + kAnnounce + report("Disk full", kAtBackup));
      EXPECT_EQ(run.exit_code, 255);
      EXPECT_TRUE(dir.read("QBX.EXE") == original);
      EXPECT_EQ(dir.read("QBXBAK.TMP"), c.copy_left ? std::optional(original) : std::nullopt);
      EXPECT_EQ(dir.read("QBX.BAK"), c.backed_up ? std::optional(original) : std::nullopt);
    }
  }
}

// A file system whose lock call fails as one that keeps no locks does (NFS without its
// lock service, a FUSE file system that refuses them) is no refusal: the run goes on, and
// the scratch file's own checks guard it. Each of the lock calls, of QBX.EXE and of the
// scratch file, fails with each such error.
TEST(Fault, AFileSystemWithoutLocksIsLeftToTheChecks) {
  const StraceProbe probe = probe_strace("it injects the faults");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  struct Case {
    const char* file;
    int when;  // the lock among the file's fcntl calls
  };
  // QBX.EXE: after the two that clear O_NONBLOCK; the scratch file: the first.
  const std::vector<Case> cases = {{"QBX.EXE", 3}, {"QBXBAK.TMP", 1}};
  const std::string original = synthetic_exe(kSize, kUnpatched);
  for (const Case& c : cases) {
    for (const char* error : {"ENOLCK", "EOPNOTSUPP", "ENOSYS", "EINVAL"}) {
      SCOPED_TRACE(std::string(c.file) + ": " + error);
      ScratchDir dir;
      dir.write("QBX.EXE", original);
      RunOptions options;
      options.env = kUntraceable;
      options.wrapper =
          quiet_strace(*probe.strace,
                       {"-etrace=fcntl", std::string("-einject=fcntl:error=") + error +
                                             ":when=" + std::to_string(c.when)},
                       (fs::canonical(dir.path()) / c.file));
      const RunResult run = run_program(dir.path(), options);
      EXPECT_EQ(run.output, kBanner + kBackedUp + kPatchedEnd);
      EXPECT_EQ(run.exit_code, 0);
      check_files(dir, original, Target::kPatched, holding(original));
    }
  }
}

}  // namespace
}  // namespace tastpatch::testing
