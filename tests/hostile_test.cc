// The built program where its POSIX layer meets a hostile start: closed standard handles,
// symbolic links in place of its files, a file-size limit inside the patch.
#include <gtest/gtest.h>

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

#include "tests/expected_texts.h"
#include "tests/program_runner.h"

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
    std::string input;              // what the same run reads on a pipe instead
    std::string expected_output;    // after the banner; nothing when output is closed
    int exit_code;
    bool patched;
  };
  const std::vector<Case> cases = {
      {"output closed", {1}, false, "", "", 0, true},
      {"output closed, an old backup and a yes", {1}, true, "j\r\n", "", 0, true},
      {"error closed", {2}, false, "", kBackedUp + kPatchedEnd, 0, true},
      // As with </dev/null: the question finds the end of its input.
      {"input closed, an old backup", {0}, true, "",
       kAnnounce + kOverwrite + kPastEnd, 255, false},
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
    options.wrapper = {strace.string(), "-f",          "-qq", "-o", "/dev/null", "-P", "/dev/null",
                       "-eopenat",      "-einject=openat:error=EMFILE"};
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
    if (call == "257") return true;  // openat on x86-64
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
  options.wrapper = {probe.strace->string(), "-f", "-qq", "-o", "/dev/null", "-P",
                     (here / "QBX.BAK").string(), "-eopenat",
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

}  // namespace
}  // namespace tastpatch::testing
