// The built program on a real FUSE file system that refuses every lock with ENOLCK and
// renameat2's flags with EINVAL, as a share without a lock service may: runs go on as on
// MS-DOS without SHARE, guarded by the scratch file's own checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"

extern char** environ;

namespace tastpatch::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 180000;
constexpr auto kMountWait = std::chrono::seconds(20);
constexpr auto kEndWait = std::chrono::seconds(10);
// No run on the share may hang the test: it is killed after this.
constexpr const char* kRunLimit = "60";

// Starts `argv` in a process group of its own, its output and errors into `log`.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> words = exec_words(argv);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, words[0], &actions, &attributes, words.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return failed == 0 ? pid : -1;
}

// Whether `pid` ended within `wait`; it is reaped if it did.
bool ended_within(pid_t pid, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    const pid_t reaped = waitpid(pid, &status, WNOHANG);
    if (reaped == pid || (reaped == -1 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool is_mount_point(const fs::path& path) {
  struct stat here {};
  struct stat parent {};
  return stat(path.c_str(), &here) == 0 && stat(path.parent_path().c_str(), &parent) == 0 &&
         here.st_dev != parent.st_dev;
}

// tests/support/no_lock_fs.py mounted over a scratch directory, passing through to
// another; unmounted, and its process group ended, when the object goes.
class NoLockShare {
 public:
  NoLockShare() : mount_point_(dir_ / "share"), source_(dir_ / "source"), log_(dir_ / "fs.log") {
    fs::create_directory(mount_point_);
    fs::create_directory(source_);
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      problem_ = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
      return;
    }
    fusermount_ = find_executable("fusermount3");
    if (!fusermount_) {
      problem_ = "fusermount3 is not installed (Debian package fuse3)";
      return;
    }
    const std::string script = std::string(TASTPATCH_SOURCE_DIR) + "/tests/support/no_lock_fs.py";
    pid_ = spawn({script, source_.string(), mount_point_.string()}, log_);
    if (pid_ == -1) {
      problem_ = "cannot start " + script;
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kMountWait;
    while (!is_mount_point(mount_point_)) {
      if (ended_within(pid_, std::chrono::milliseconds(0)) ||
          std::chrono::steady_clock::now() >= deadline) {
        problem_ = "the FUSE file system did not mount: " + log();
        end();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~NoLockShare() { end(); }
  NoLockShare(const NoLockShare&) = delete;
  NoLockShare& operator=(const NoLockShare&) = delete;

  [[nodiscard]] const std::optional<std::string>& problem() const { return problem_; }
  [[nodiscard]] const fs::path& path() const { return mount_point_; }
  [[nodiscard]] std::string log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  void end() {
    if (pid_ == -1) return;
    if (fusermount_ && is_mount_point(mount_point_)) {
      const pid_t unmount = spawn({fusermount_->string(), "-u", mount_point_.string()}, log_);
      if (unmount != -1 && !ended_within(unmount, kEndWait)) {
        kill(-unmount, SIGKILL);
        (void)ended_within(unmount, kEndWait);
      }
    }
    if (!ended_within(pid_, kEndWait)) {
      kill(-pid_, SIGKILL);
      (void)ended_within(pid_, kEndWait);
    }
    pid_ = -1;
    if (fusermount_ && is_mount_point(mount_point_)) {
      const pid_t lazy = spawn({fusermount_->string(), "-u", "-z", mount_point_.string()}, log_);
      if (lazy != -1 && !ended_within(lazy, kEndWait)) kill(-lazy, SIGKILL);
    }
  }

  ScratchDir dir_;
  fs::path mount_point_;
  fs::path source_;
  fs::path log_;
  std::optional<fs::path> fusermount_;
  pid_t pid_ = -1;
  std::optional<std::string> problem_;
};

// The files of a run's directory, `dir` on the share; ScratchDir's own helpers would make
// a directory of their own.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ShareWithoutLocks, RunsGoOnAndTheBackupIsMade) {
  NoLockShare share;
  if (share.problem()) GTEST_SKIP() << *share.problem();
  {
    // The share is what it stands for: it keeps no locks.
    write_file(share.path() / "probe", "x");
    const int fd = open((share.path() / "probe").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &whole), -1);
    EXPECT_EQ(errno, ENOLCK);
    close(fd);
    fs::remove(share.path() / "probe");
  }
  struct Case {
    const char* label;
    bool old_backup;
    bool leftover;  // a scratch file that a killed run left
    std::string input;
    std::string expected_output;  // after the banner
  };
  const std::vector<Case> cases = {
      {"no backup", false, false, "", kBackedUp + kPatchedEnd},
      {"a leftover scratch file", false, true, "", kBackedUp + kPatchedEnd},
      {"an old backup replaced", true, false, "j\r\n",
       kAnnounce + kOverwrite + "j\r\n\r\n" + kBackedUp + kPatchedEnd},
  };
  const std::string original = synthetic_exe(kSize, kUnpatched);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path dir = share.path() / "run";
    fs::create_directory(dir);
    write_file(dir / "QBX.EXE", original);
    if (c.old_backup) write_file(dir / "QBX.BAK", kOldBackup);
    if (c.leftover) write_file(dir / "QBXBAK.TMP", "MZ part");
    RunOptions options;
    options.input = c.input;
    options.wrapper = {"/usr/bin/timeout", "-s", "KILL", kRunLimit};
    const RunResult run = run_program(dir, options);
    EXPECT_EQ(run.output, kBanner + c.expected_output) << share.log();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(read_file(dir / "QBX.EXE") == patched(original)) << "QBX.EXE is not patched";
    EXPECT_TRUE(read_file(dir / "QBX.BAK") == original) << "QBX.BAK is no copy";
    EXPECT_FALSE(fs::exists(dir / "QBXBAK.TMP"));
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tastpatch::testing
