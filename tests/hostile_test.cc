// The built program where its POSIX layer meets a hostile start: closed standard handles,
// symbolic links in place of its files, links swapped in during the copy, a second run at
// the same time, a disk that fills, a write that lies, a file at the last length.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"

namespace tastpatch::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 180000;

// A closed standard handle is /dev/null to the run: nothing it opens can take its place.
TEST(Hostile, AClosedStandardHandleIsNullDevice) {
  struct Case {
    const char* label;
    std::vector<int> closed;
    bool old_backup;
    std::string input;            // what the same run reads on a pipe instead
    std::string expected_output;  // after the banner; nothing when output is closed
    int exit_code;
    bool patched;
  };
  const std::vector<Case> cases = {
      {"output closed", {1}, false, "", "", 0, true},
      {"output closed, an old backup and a yes", {1}, true, "j\r\n", "", 0, true},
      {"error closed", {2}, false, "", kBackedUp + kPatchedEnd, 0, true},
      // As with </dev/null: the question finds the end of its input.
      {"input closed, an old backup", {0}, true, "", kAnnounce + kOverwrite + kPastEnd, 255, false},
      {"input closed, no backup", {0}, false, "", kBackedUp + kPatchedEnd, 0, true},
      {"input and error closed", {0, 2}, false, "", kBackedUp + kPatchedEnd, 0, true},
  };
  const std::string original = synthetic_exe(kSize, kUnpatched);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    dir.write("QBX.EXE", original);
    if (c.old_backup) dir.write("QBX.BAK", kOldBackup);
    RunOptions options;
    options.closed = c.closed;
    options.input = c.input;
    const RunResult run = run_program(dir.path(), options);
    const bool output_closed = c.closed == std::vector<int>{1};
    EXPECT_EQ(run.output, output_closed ? "" : kBanner + c.expected_output);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_TRUE(dir.read("QBX.EXE") == (c.patched ? patched(original) : original))
        << "QBX.EXE holds other bytes";
    if (c.patched) {
      EXPECT_TRUE(dir.read("QBX.BAK") == original) << "QBX.BAK is no copy";
    } else {
      EXPECT_EQ(dir.read("QBX.BAK"), kOldBackup);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"QBX.BAK", "QBX.EXE"}));
  }
}

// When /dev/null will not open, the run does nothing at all.
TEST(Hostile, NoNullDeviceForAClosedHandleEndsTheRunUntouched) {
  const StraceProbe probe = probe_strace("it makes the open of /dev/null fail");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  const fs::path& strace = *probe.strace;
  const std::string original = synthetic_exe(kSize, kUnpatched);
  // Standard error stays open: strace would take its place for a file of its own.
  for (const int closed : {0, 1}) {
    SCOPED_TRACE(closed);
    ScratchDir dir;
    dir.write("QBX.EXE", original);
    RunOptions options;
    options.closed = {closed};
    options.wrapper = {strace.string(),
                       "-f",
                       "-qq",
                       "-o",
                       "/dev/null",
                       "-P",
                       "/dev/null",
                       "-eopenat",
                       "-einject=openat:error=EMFILE"};
    options.env = kUntraceable;
    const RunResult run = run_program(dir.path(), options);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_TRUE(dir.read("QBX.EXE") == original);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"QBX.EXE"});
  }
}

// QBX.BAK is never written through a symbolic link, wherever it leads; QBX.EXE may be one.
TEST(Hostile, NoBackupThroughASymbolicLink) {
  struct Case {
    const char* label;
    std::function<void(const ScratchDir&, const fs::path& outside)> prepare;
  };
  const std::string refused = kAnnounce + report("Path/File access error", kAtBackup);
  const std::vector<Case> cases = {
      {"a dangling link",
       [](const ScratchDir& dir, const fs::path& outside) {
         fs::create_symlink(outside / "made.bak", dir / "QBX.BAK");
       }},
      {"a link to an empty file",
       [](const ScratchDir& dir, const fs::path& outside) {
         fs::create_symlink(outside / "empty.bak", dir / "QBX.BAK");
       }},
      {"a link to QBX.EXE itself",
       [](const ScratchDir& dir, const fs::path&) {
         fs::create_symlink("QBX.EXE", dir / "QBX.BAK");
       }},
  };
  const std::string original = synthetic_exe(kSize, kUnpatched);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    ScratchDir outside;
    outside.write("empty.bak", "");
    dir.write("QBX.EXE", original);
    c.prepare(dir, outside.path());
    RunOptions options;
    options.input = "j\r\n";
    const RunResult run = run_program(dir.path(), options);
    EXPECT_EQ(run.output, kBanner + refused);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_TRUE(dir.read("QBX.EXE") == original) << "QBX.EXE changed";
    EXPECT_TRUE(fs::is_symlink(dir / "QBX.BAK"));
    EXPECT_EQ(outside.names(), std::vector<std::string>{"empty.bak"});
    EXPECT_EQ(outside.read("empty.bak"), "");
  }
}

// Whether a tastpatch working in `dir` is held by its tracer at the entry of an openat.
bool held_in_an_open(const fs::path& dir) {
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    int number = 0;
    if (std::from_chars(pid.data(), pid.data() + pid.size(), number).ec != std::errc{}) continue;
    std::ifstream stat_file(process.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(stat_file)),
                           std::istreambuf_iterator<char>());
    if (stat.find(" (tastpatch) t ") == std::string::npos) continue;
    std::error_code no_cwd;
    if (fs::read_symlink(process.path() / "cwd", no_cwd) != dir) continue;
    std::ifstream syscall_file(process.path() / "syscall");
    std::string call;
    syscall_file >> call;
    if (call == std::to_string(SYS_openat)) return true;
  }
  return false;
}

// QBX.BAK is looked at, then opened: a symbolic link swapped in between is refused at the
// open, and nothing is written through it. strace holds the open of QBX.BAK for the swap.
TEST(Hostile, ALinkSwappedInBeforeTheBackupIsOpenedIsRefused) {
  const StraceProbe probe = probe_strace("it holds the open for the swap");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  const std::string original = synthetic_exe(kSize, kUnpatched);
  ScratchDir dir;
  ScratchDir outside;
  outside.write("empty.bak", "");
  dir.write("QBX.EXE", original);
  dir.write("QBX.BAK", "");
  const fs::path here = fs::canonical(dir.path());
  RunOptions options;
  options.input = "j\r\n";
  options.wrapper = {probe.strace->string(),
                     "-f",
                     "-qq",
                     "-o",
                     "/dev/null",
                     "-P",
                     (here / "QBX.BAK").string(),
                     "-eopenat",
                     "-einject=openat:delay_enter=1500000:when=1"};
  options.env = kUntraceable;
  std::atomic<bool> swapped = false;
  std::thread swapper([&] {
    // Held in an open twice in a row, 20 ms apart: that is the one held back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int held = 0; held < 2; held = held_in_an_open(here) ? held + 1 : 0) {
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fs::remove(here / "QBX.BAK");
    fs::create_symlink(outside.path() / "empty.bak", here / "QBX.BAK");
    swapped = true;
  });
  const RunResult run = run_program(dir.path(), options);
  swapper.join();
  ASSERT_TRUE(swapped) << "the run was never seen held in the open of QBX.BAK";
  EXPECT_EQ(run.output, kBanner + kAnnounce + report("Path/File access error", kAtBackup));
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_TRUE(dir.read("QBX.EXE") == original) << "QBX.EXE changed";
  EXPECT_EQ(outside.names(), std::vector<std::string>{"empty.bak"});
  EXPECT_TRUE(outside.read("empty.bak") == "") << "written through the link";
}

TEST(Hostile, QbxExeMayBeALinkToTheUsersFileButNeverADanglingOne) {
  const std::string original = synthetic_exe(kSize, kUnpatched);
  {
    SCOPED_TRACE("a link to the file");
    ScratchDir dir;
    ScratchDir elsewhere;
    elsewhere.write("qbx71.exe", original);
    fs::create_symlink(elsewhere / "qbx71.exe", dir / "QBX.EXE");
    const RunResult run = run_program(dir.path());
    EXPECT_EQ(run.output, kBanner + kBackedUp + kPatchedEnd);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(elsewhere.read("qbx71.exe") == patched(original));
    EXPECT_TRUE(dir.read("QBX.BAK") == original);
  }
  {
    SCOPED_TRACE("a dangling link");
    ScratchDir dir;
    ScratchDir elsewhere;
    fs::create_symlink(elsewhere / "qbx71.exe", dir / "QBX.EXE");
    const RunResult run = run_program(dir.path());
    EXPECT_EQ(run.output, kBanner + report("Path/File access error", kAtOpenTarget));
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_TRUE(elsewhere.names().empty()) << "a file was made at the link's target";
  }
}

// A hard link or a symbolic link put in place of the scratch file, or of QBX.BAK, while
// the copy is made (strace holds the program after the scratch file's open): nothing is
// written where a link leads, and the backup is the whole copy or none.
TEST(Hostile, ALinkSwappedInDuringTheCopy) {
  const StraceProbe probe = probe_strace("it holds the program while the link is swapped in");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  const fs::path& strace = *probe.strace;
  struct Case {
    const char* label;
    const char* swapped;  // the name replaced
    bool hard;            // a hard link, else a symbolic one
    std::string expected_output;
    bool backed_up;  // QBX.BAK a complete copy afterwards, else the old backup
  };
  const std::string after_yes = kAnnounce + kOverwrite + "j\r\n\r\n" + kAnnounce;
  const std::string refused = after_yes + report("Path/File access error", kAtBackup);
  const std::vector<Case> cases = {
      {"a hard link for the scratch file", "QBXBAK.TMP", true, refused, false},
      {"a symbolic link for the scratch file", "QBXBAK.TMP", false, refused, false},
      // Not the backup that was checked: kept, and never followed.
      {"a symbolic link for QBX.BAK", "QBX.BAK", false, refused, false},
  };
  const std::string original = synthetic_exe(kSize, kUnpatched);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    ScratchDir outside;
    outside.write("victim", "not to be written");
    dir.write("QBX.EXE", original);
    dir.write("QBX.BAK", kOldBackup);
    const fs::path scratch = fs::canonical(dir.path()) / "QBXBAK.TMP";
    RunOptions options;
    options.input = "j\r\n";
    options.env = kUntraceable;
    options.wrapper =
        quiet_strace(strace, {"-eopenat", "-einject=openat:delay_exit=1000000"}, scratch);
    std::thread swapper([&] {
      // Up to 20 s for the scratch file to appear.
      for (int i = 0; i < 2000 && !fs::exists(scratch); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const fs::path name = dir / c.swapped;
      const fs::path temporary = dir / "swap.tmp";
      if (c.hard) {
        fs::create_hard_link(outside / "victim", temporary);
      } else {
        fs::create_symlink(outside / "victim", temporary);
      }
      fs::rename(temporary, name);
    });
    const RunResult run = run_program(dir.path(), options);
    swapper.join();
    EXPECT_EQ(run.output, kBanner + c.expected_output);
    EXPECT_EQ(outside.read("victim"), "not to be written");
    EXPECT_TRUE(dir.read("QBX.EXE") == (c.backed_up ? patched(original) : original));
    if (c.backed_up) {
      EXPECT_FALSE(fs::is_symlink(dir / "QBX.BAK"));
      EXPECT_TRUE(dir.read("QBX.BAK") == original) << "QBX.BAK is no copy";
    } else if (std::string(c.swapped) != "QBX.BAK") {
      EXPECT_EQ(dir.read("QBX.BAK"), kOldBackup);
    }
  }
}

// A QBX.BAK that another program makes while the copy runs, where the run found none: the
// rename does not replace it, the run ends with the report, and the complete copy stays
// under its own name.
TEST(Hostile, ABackupMadeDuringTheCopyIsKept) {
  const StraceProbe probe = probe_strace("it holds the run during its copy");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  const std::string original = synthetic_exe(kSize, kUnpatched);
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "a read-only one" : "a writable one");
    ScratchDir dir;
    dir.write("QBX.EXE", original);
    const fs::path scratch = fs::canonical(dir.path()) / "QBXBAK.TMP";
    RunOptions options;
    options.env = kUntraceable;
    options.wrapper = quiet_strace(
        *probe.strace, {"-ewrite", "-einject=write:delay_exit=1000000:when=2"}, scratch);
    std::thread maker([&] {
      // Up to 20 s for the scratch file to appear.
      for (int i = 0; i < 2000 && !fs::exists(scratch); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      dir.write("QBX.BAK.NEW", "made meanwhile");
      if (read_only) {
        fs::permissions(dir / "QBX.BAK.NEW",
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      }
      fs::rename(dir / "QBX.BAK.NEW", dir / "QBX.BAK");
    });
    const RunResult run = run_program(dir.path(), options);
    maker.join();
    EXPECT_EQ(run.output, kBanner + kAnnounce + report("Path/File access error", kAtBackup));
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(dir.read("QBX.BAK"), "made meanwhile");
    EXPECT_TRUE(dir.read("QBX.EXE") == original) << "QBX.EXE changed";
    EXPECT_TRUE(dir.read("QBXBAK.TMP") == original) << "the complete copy is not left";
  }
}

// What a killed run left under the scratch name is replaced by the next run; a link there
// is removed as the link, and nothing is written where it leads.
TEST(Hostile, ALeftoverScratchFileIsReplacedAndALinkNeverFollowed) {
  struct Case {
    const char* label;
    std::function<void(const ScratchDir&, const fs::path& outside)> prepare;
  };
  const std::vector<Case> cases = {
      {"a part of a copy",
       [](const ScratchDir& dir, const fs::path&) { dir.write("QBXBAK.TMP", "MZ part"); }},
      {"a link to a file elsewhere",
       [](const ScratchDir& dir, const fs::path& outside) {
         fs::create_symlink(outside / "victim", dir / "QBXBAK.TMP");
       }},
      {"a link that leads nowhere",
       [](const ScratchDir& dir, const fs::path& outside) {
         fs::create_symlink(outside / "gone", dir / "QBXBAK.TMP");
       }},
      {"a link to a read-only file elsewhere",
       [](const ScratchDir& dir, const fs::path& outside) {
         fs::permissions(outside / "victim",
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         fs::create_symlink(outside / "victim", dir / "QBXBAK.TMP");
       }},
      {"a hard link of a file elsewhere",
       [](const ScratchDir& dir, const fs::path& outside) {
         fs::create_hard_link(outside / "victim", dir / "QBXBAK.TMP");
       }},
  };
  const std::string original = synthetic_exe(kSize, kUnpatched);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    ScratchDir outside;
    outside.write("victim", "not to be written");
    dir.write("QBX.EXE", original);
    c.prepare(dir, outside.path());
    const RunResult run = run_program(dir.path());
    EXPECT_EQ(run.output, kBanner + kBackedUp + kPatchedEnd);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(dir.read("QBX.BAK") == original) << "QBX.BAK is no copy";
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"QBX.BAK", "QBX.EXE"}));
    EXPECT_EQ(outside.read("victim"), "not to be written");
    EXPECT_EQ(outside.names(), std::vector<std::string>{"victim"});
  }
}

// QBX.EXE as the scratch name under another name: refused before anything is written, as
// a QBX.BAK that is QBX.EXE is, and the file it leads to stays.
TEST(Hostile, AQbxExeThatIsTheScratchFileIsRefused) {
  struct Case {
    const char* label;
    const char* file;  // the file QBX.EXE leads to
    bool hard;         // a hard link, else a symbolic one
  };
  const std::vector<Case> cases = {
      {"a symbolic link to QBXBAK.TMP", "QBXBAK.TMP", false},
      {"a symbolic link to qbxbak.tmp", "qbxbak.tmp", false},
      {"a symbolic link to QbxBak.Tmp", "QbxBak.Tmp", false},
      {"a hard link of QBXBAK.TMP", "QBXBAK.TMP", true},
  };
  const std::string original = synthetic_exe(kSize, kUnpatched);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    dir.write(c.file, original);
    if (c.hard) {
      fs::create_hard_link(dir / c.file, dir / "QBX.EXE");
    } else {
      fs::create_symlink(std::string("./") + c.file, dir / "QBX.EXE");
    }
    const RunResult run = run_program(dir.path());
    EXPECT_EQ(run.output, kBanner + kAnnounce + report("File already open", kAtBackup));
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_TRUE(dir.read(c.file) == original) << c.file << " changed";
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"QBX.EXE", c.file}));
  }
}

// QBX.BAK as a second name of QBX.EXE: refused before the question, whatever the replies.
TEST(Hostile, ABackupThatIsTheTargetItselfIsRefused) {
  const std::string original = synthetic_exe(kSize, kUnpatched);
  for (const std::string input : {"j\r\n", "n\r\nj\r\n"}) {
    SCOPED_TRACE(input);
    ScratchDir dir;
    dir.write("QBX.EXE", original);
    fs::create_hard_link(dir / "QBX.EXE", dir / "QBX.BAK");
    RunOptions options;
    options.input = input;
    const RunResult run = run_program(dir.path(), options);
    EXPECT_EQ(run.output, kBanner + kAnnounce + report("File already open", kAtBackup));
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_TRUE(dir.read("QBX.EXE") == original) << "QBX.EXE changed";
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"QBX.BAK", "QBX.EXE"}));
  }
}

// QBX.BAK and qbx.bak: one question, about QBX.BAK, which a yes replaces; qbx.bak stays.
TEST(Hostile, TwoSpellingsOfTheBackupGetOneQuestion) {
  const std::string original = synthetic_exe(kSize, kUnpatched);
  ScratchDir dir;
  dir.write("QBX.EXE", original);
  dir.write("QBX.BAK", kOldBackup);
  dir.write("qbx.bak", "the other spelling");
  RunOptions options;
  options.input = "j\r\nj\r\n";
  const RunResult run = run_program(dir.path(), options);
  EXPECT_EQ(run.output, kBanner + kAnnounce + kOverwrite + "j\r\n\r\n" + kBackedUp + kPatchedEnd);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(dir.read("QBX.BAK") == original);
  EXPECT_EQ(dir.read("qbx.bak"), "the other spelling");
  EXPECT_TRUE(dir.read("QBX.EXE") == patched(original));
}

// A lock of the whole QBX.EXE, as a run holds it: a second run ends at once at the open,
// "Permission denied", and touches nothing; so do the undo and the dry run, whose read
// lock must not pass a run that may be writing.
TEST(Hostile, ASecondRunWhileOneHoldsTheFileTouchesNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::string target;
    std::string at;
  };
  const std::string original = synthetic_exe(kSize, kUnpatched);
  const std::vector<Case> cases = {{{}, original, kAtOpenTarget},
                                   {{"--undo"}, patched(original), kAtUndoOpen},
                                   {{"--dry-run"}, original, kAtCheckOpen}};
  for (const Case& c : cases) {
    for (const bool old_backup : {false, true}) {
      SCOPED_TRACE((c.arguments.empty() ? std::string("a run") : c.arguments[0]) +
                   (old_backup ? ", an old backup" : ", no backup"));
      ScratchDir dir;
      dir.write("QBX.EXE", c.target);
      if (old_backup) dir.write("QBX.BAK", kOldBackup);
      const int held = open((dir / "QBX.EXE").c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(held, 0);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      ASSERT_EQ(fcntl(held, F_OFD_SETLK, &whole), 0);
      RunOptions options;
      options.input = "j\r\n";
      options.arguments = c.arguments;
      const RunResult run = run_program(dir.path(), options);
      close(held);
      EXPECT_EQ(run.output, kBanner + report("Permission denied", c.at));
      EXPECT_EQ(run.exit_code, 255);
      EXPECT_TRUE(dir.read("QBX.EXE") == c.target);
      EXPECT_EQ(dir.names(), old_backup ? (std::vector<std::string>{"QBX.BAK", "QBX.EXE"})
                                        : std::vector<std::string>{"QBX.EXE"});
      if (old_backup) {
        EXPECT_EQ(dir.read("QBX.BAK"), kOldBackup);
      }
    }
  }
}

// A scratch file that another run holds, as every run holds its own: the run ends at once
// at the backup, "Permission denied", and touches nothing, also when QBX.EXE is read-only
// and so opens with a lock that does not keep a second run out.
TEST(Hostile, AScratchFileThatAnotherRunHoldsIsNeverDeleted) {
  const std::string original = synthetic_exe(kSize, kUnpatched);
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "a read-only QBX.EXE" : "QBX.EXE");
    ScratchDir dir;
    dir.write("QBX.EXE", original);
    dir.write("QBXBAK.TMP", "MZ another run's copy");
    if (read_only) {
      fs::permissions(dir / "QBX.EXE",
                      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    const int held = open((dir / "QBXBAK.TMP").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &whole), 0);
    const RunResult run = run_program(dir.path());
    close(held);
    EXPECT_EQ(run.output, kBanner + kAnnounce + report("Permission denied", kAtBackup));
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_TRUE(dir.read("QBX.EXE") == original);
    EXPECT_EQ(dir.read("QBXBAK.TMP"), "MZ another run's copy");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"QBX.EXE", "QBXBAK.TMP"}));
  }
}

// Two runs at once on a read-only QBX.EXE, which both open: the first is held by strace
// during its copy, and the second, run meanwhile, finds the first's scratch file held and
// touches nothing. The first's backup is its own complete copy.
TEST(Hostile, TwoRunsOnAReadOnlyFileMakeOneBackup) {
  const StraceProbe probe = probe_strace("it holds the first run during its copy");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  const std::string original = synthetic_exe(kSize, kUnpatched);
  ScratchDir dir;
  dir.write("QBX.EXE", original);
  fs::permissions(dir / "QBX.EXE",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunOptions first_options;
  first_options.env = kUntraceable;
  first_options.wrapper =
      quiet_strace(*probe.strace, {"-ewrite", "-einject=write:delay_exit=3000000:when=2"},
                   fs::canonical(dir.path()) / "QBXBAK.TMP");
  RunResult first;
  std::thread held([&] { first = run_program(dir.path(), first_options); });
  // Up to 20 s for the first run's scratch file, then well inside its three seconds.
  for (int i = 0; i < 2000 && !fs::exists(dir / "QBXBAK.TMP"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const RunResult second = run_program(dir.path());
  held.join();
  EXPECT_EQ(second.output, kBanner + kAnnounce + report("Permission denied", kAtBackup));
  EXPECT_EQ(second.exit_code, 255);
  EXPECT_EQ(first.output, kBanner + kBackedUp + report("Path/File access error", kAtPatchWrite));
  EXPECT_TRUE(dir.read("QBX.EXE") == original);
  EXPECT_TRUE(dir.read("QBX.BAK") == original) << "QBX.BAK is no copy of the original";
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"QBX.BAK", "QBX.EXE"}));
}

// Under a umask that makes every new file read-only, a leftover scratch file is as
// read-only as a killed run left it: the next run replaces it all the same, and its own
// backup is read-only, as the umask asks.
TEST(Hostile, UnderAUmaskOfReadOnlyFilesALeftoverIsReplaced) {
  const std::string original = synthetic_exe(kSize, kUnpatched);
  ScratchDir dir;
  dir.write("QBX.EXE", original);
  dir.write("QBXBAK.TMP", "MZ part");
  const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(dir / "QBXBAK.TMP", read_only);
  const mode_t previous = umask(0222);
  const RunResult run = run_program(dir.path());
  umask(previous);
  EXPECT_EQ(run.output, kBanner + kBackedUp + kPatchedEnd);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(dir.read("QBX.BAK") == original) << "QBX.BAK is no copy";
  EXPECT_EQ(fs::status(dir / "QBX.BAK").permissions(), read_only);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"QBX.BAK", "QBX.EXE"}));
}

// The dry run's read lock keeps a run out while it looks: the run ends at its open and
// touches nothing.
TEST(Hostile, ARunWhileADryRunHoldsTheFileTouchesNothing) {
  ScratchDir dir;
  const std::string original = synthetic_exe(kSize, kUnpatched);
  dir.write("QBX.EXE", original);
  const int held = open((dir / "QBX.EXE").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock whole {};
  whole.l_type = F_RDLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(held, F_OFD_SETLK, &whole), 0);
  const RunResult run = run_program(dir.path(), {.input = "j\r\n"});
  const RunResult dry_run = run_program(dir.path(), {.input = "", .arguments = {"--dry-run"}});
  close(held);
  EXPECT_EQ(run.output, kBanner + report("Permission denied", kAtOpenTarget));
  EXPECT_EQ(run.exit_code, 255);
  // Two that only read may look at once.
  EXPECT_EQ(dry_run.exit_code, 0) << dry_run.output;
  EXPECT_EQ(dir.names(), std::vector<std::string>{"QBX.EXE"});
  EXPECT_TRUE(dir.read("QBX.EXE") == original);
}

// Two runs at once, both answered j: the first is held by strace right after it read the
// value, and the second runs meanwhile. The second finds the file held and touches
// nothing; the first patches, and its backup is a copy of the original.
TEST(Hostile, ASecondRunDuringTheFirstEndsAtOnce) {
  const StraceProbe probe = probe_strace("it holds the first run after its check");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  const std::string original = synthetic_exe(kSize, kUnpatched);
  for (const bool old_backup : {false, true}) {
    SCOPED_TRACE(old_backup ? "an old backup" : "no backup");
    ScratchDir dir;
    dir.write("QBX.EXE", original);
    if (old_backup) dir.write("QBX.BAK", kOldBackup);
    RunOptions first_options;
    first_options.input = "j\r\n";
    first_options.env = kUntraceable;
    first_options.wrapper =
        quiet_strace(*probe.strace, {"-eread", "-einject=read:delay_exit=3000000:when=1"},
                     fs::canonical(dir.path()) / "QBX.EXE");
    RunResult first;
    std::thread held([&] { first = run_program(dir.path(), first_options); });
    // Well inside the first run's three seconds after its check.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    RunOptions second_options;
    second_options.input = "j\r\n";
    const RunResult second = run_program(dir.path(), second_options);
    held.join();
    EXPECT_EQ(second.output, kBanner + report("Permission denied", kAtOpenTarget));
    EXPECT_EQ(second.exit_code, 255);
    const std::string asked = old_backup ? kAnnounce + kOverwrite + "j\r\n\r\n" : "";
    EXPECT_EQ(first.output, kBanner + asked + kBackedUp + kPatchedEnd);
    EXPECT_TRUE(dir.read("QBX.EXE") == patched(original));
    EXPECT_TRUE(dir.read("QBX.BAK") == original) << "QBX.BAK is no copy of the original";
    EXPECT_FALSE(fs::exists(dir / "QBXBAK.TMP"));
  }
}

// A disk that fills during the copy after a yes (a small tmpfs of a mount namespace of its
// own): the old backup stays, and no part of a copy is left.
TEST(Hostile, ADiskThatFillsKeepsTheOldBackup) {
  const std::optional<fs::path> unshare = find_executable("unshare");
  if (!unshare) GTEST_SKIP() << "unshare (util-linux) is not installed";
  ScratchDir source;
  ScratchDir mount_point;
  ScratchDir after;
  const std::string original = synthetic_exe(kSize, kUnpatched);
  source.write("QBX.EXE", original);
  source.write("QBX.BAK", kOldBackup);
  // The files go onto a tmpfs of its own, the program runs there, and what it left comes
  // back out. The tmpfs is mounted on a directory made for it and unmounted before the end,
  // so that no propagation of / needs changing: a chroot's / need not be a mount point.
  const std::string script =
      "mount -t tmpfs -o size=260k tastpatch \"$1\" || exit 99\n"
      "mounted=$1; trap 'cd / && umount \"$mounted\"' EXIT\n"
      "cp \"$2/QBX.EXE\" \"$2/QBX.BAK\" \"$1/\" && cd \"$1\" || exit 98\n"
      "out=$3; shift 3\n"
      "\"$@\"; code=$?\n"
      "cp \"$PWD\"/* \"$out/\" || exit 97\n"
      "exit $code\n";
  // A user namespace lets a normal user mount it; where none can be made (in a chroot),
  // root makes the mount namespace alone.
  const std::string enter =
      "unshare=$1; shift\n"
      "user=-r; \"$unshare\" -r -m --propagation unchanged true 2>/dev/null || user=\n"
      "exec \"$unshare\" $user -m --propagation unchanged -- \"$@\"\n";
  const std::optional<fs::path> sh = find_executable("sh");
  ASSERT_TRUE(sh);
  RunOptions options;
  options.input = "j\r\n";
  options.wrapper = {sh->string(),
                     "-c",
                     enter,
                     "sh",
                     unshare->string(),
                     sh->string(),
                     "-c",
                     script,
                     "sh",
                     mount_point.path().string(),
                     source.path().string(),
                     after.path().string()};
  const RunResult run = run_program(source.path(), options);
  if (run.exit_code == 99 || run.exit_code == 1) {
    GTEST_SKIP() << "no tmpfs of its own here (no namespace may mount it): " << run.errors;
  }
  EXPECT_EQ(run.output, kBanner + kAnnounce + kOverwrite + "j\r\n\r\n" + kAnnounce +
                            report("Disk full", kAtBackup));
  EXPECT_EQ(run.exit_code, 255);
  EXPECT_EQ(after.names(), (std::vector<std::string>{"QBX.BAK", "QBX.EXE"}));
  EXPECT_EQ(after.read("QBX.BAK"), kOldBackup);
  EXPECT_TRUE(after.read("QBX.EXE") == original);
}

// The system says it took 2 of the 4 bytes of the patch but took none: the rest goes
// where it belongs, the read-back differs, and the value found is put back.
TEST(Hostile, AWriteThatLiesAboutItsCountLeavesTheFileAsItWas) {
  const StraceProbe probe = probe_strace("it makes the write lie");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  const std::string original = synthetic_exe(kSize, kUnpatched);
  ScratchDir dir;
  dir.write("QBX.EXE", original);
  RunOptions options;
  options.env = kUntraceable;
  options.wrapper = quiet_strace(*probe.strace, {"-ewrite", "-einject=write:retval=2:when=1"},
                                 fs::canonical(dir.path()) / "QBX.EXE");
  const RunResult run = run_program(dir.path(), options);
  EXPECT_EQ(run.output, kBanner + kBackedUp + kNotPatchedEnd);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(dir.read("QBX.EXE") == original) << "QBX.EXE changed";
  EXPECT_TRUE(dir.read("QBX.BAK") == original);
}

// The lying write again, and then the write that puts the value found back is cut short
// too, with no room for its rest: the value found goes back whole before the report.
TEST(Hostile, APutBackCutShortStillLeavesTheValueFound) {
  const StraceProbe probe = probe_strace("it makes the writes lie");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  const std::string original = synthetic_exe(kSize, kUnpatched);
  ScratchDir dir;
  dir.write("QBX.EXE", original);
  RunOptions options;
  options.env = kUntraceable;
  options.wrapper =
      quiet_strace(*probe.strace,
                   {"-etrace=write,pwrite64",
                    // The patch and then the value found: each says 2 and takes none.
                    "-einject=write:retval=2:when=1..2",
                    // Each write's continuation: the patch's goes in, the put-back's not.
                    "-einject=pwrite64:error=ENOSPC:when=2"},
                   fs::canonical(dir.path()) / "QBX.EXE");
  const RunResult run = run_program(dir.path(), options);
  EXPECT_EQ(run.output, kBanner + kBackedUp + report("Disk full", kAtReadBack));
  EXPECT_EQ(run.exit_code, 255);
  const std::optional<std::string> after = dir.read("QBX.EXE");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->substr(kValueOffset, 4), std::string("\x90\x71\x00\x1C", 4));
  EXPECT_TRUE(after == original) << "QBX.EXE changed";
  EXPECT_TRUE(dir.read("QBX.BAK") == original);
}

// The first piece of the copy is cut short after 500 bytes (a preloaded shim): the rest
// of that piece follows from where the cut left off, and the backup is a true copy.
TEST(Hostile, AWriteCutShortIsContinuedWhereItStopped) {
  const std::string original = synthetic_exe(kSize, kUnpatched);
  ScratchDir dir;
  dir.write("QBX.EXE", original);
  RunOptions options;
  // AddressSanitizer wants its library first; the shim only passes the calls on.
  options.env = {std::string("LD_PRELOAD=") + TASTPATCH_WRITE_SHIM, "WRITE_SHIM=cut",
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
  const RunResult run = run_program(dir.path(), options);
  EXPECT_EQ(run.output, kBanner + kBackedUp + kPatchedEnd);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(dir.read("QBX.EXE") == patched(original));
  const std::optional<std::string> backup = dir.read("QBX.BAK");
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->size(), original.size());
  EXPECT_TRUE(backup == original) << "QBX.BAK is no copy of QBX.EXE";
}

// The last lengths: one whose end position is still a 32-bit number is copied whole; one
// byte more, or 2^31, is refused at the length check, before any copy is made.
TEST(Hostile, TheLengthCheckAndTheCopyAgree) {
  struct Case {
    std::uintmax_t length;
    bool works;
  };
  const std::vector<Case> cases = {{2147483647U, false}, {2147483648U, false}, {2147483646U, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ScratchDir dir;
    struct statvfs space {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &space), 0);
    if (c.works && space.f_bavail * space.f_frsize < (std::uintmax_t{5} << 30)) {
      GTEST_SKIP() << "less than 5 GiB free for a copy of 2 GiB";
    }
    // A sparse file with the unpatched value in place, as by truncate -s and dd.
    dir.write("QBX.EXE", synthetic_exe(kValueOffset + 4, kUnpatched));
    fs::resize_file(dir / "QBX.EXE", c.length);
    const RunResult run = run_program(dir.path());
    if (c.works) {
      EXPECT_EQ(run.output, kBanner + kBackedUp + kPatchedEnd);
      EXPECT_EQ(fs::file_size(dir / "QBX.BAK"), c.length);
    } else {
      EXPECT_EQ(run.output, kBanner + report("Bad record number", "0046"));
      EXPECT_EQ(dir.names(), std::vector<std::string>{"QBX.EXE"});
    }
  }
}

}  // namespace
}  // namespace tastpatch::testing
