/*
 * Checks PosixFileSystem against real files, pipes and links in a scratch directory, and checks
 * the errno mapping beneath it with plain tables. Helpers that use raw POSIX calls set the scene
 * and look at the outcome, so the class under test does not vouch for itself. Most checks are
 * tables of cases run in a loop, with the case named in the failure text. The current directory,
 * the file-size limit and the SIGXFSZ action belong to the whole process, so whatever changes them
 * has to put them back. One test starts this binary again as another user and takes its exit
 * status as the verdict.
 */
#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/errno_map.h"

namespace tastpatch::platform::posix {
namespace {

// These set the refusal alone. kHeld, further down, has the same refusal as kDenied plus a sharing
// violation, for the cases where a lock is the reason.
constexpr SystemError kDenied{Refusal::kAccessDenied};
constexpr SystemError kFileNotFound{Refusal::kFileNotFound};
constexpr SystemError kPathNotFound{Refusal::kPathNotFound};

// Set in the copy of this binary that runs as user nobody: the directory to check in.
constexpr const char* kChildDirVariable = "TASTPATCH_FS_TEST_AS_NOBODY_IN";
// The setpriv arguments below spell the same number out as text, so the two must change together.
constexpr unsigned kNobody = 65534;

// Truncates a file that is already there instead of replacing it, so its identity and its other
// names stay. The ASSERT macros need a function returning void and leave only this helper: a
// caller goes on after a failure here.
void write_file(const std::string& path, std::string_view contents, mode_t mode = 0644) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_NE(fd, -1) << path << ": " << std::strerror(errno);
  ASSERT_EQ(::write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
  ASSERT_EQ(::close(fd), 0);
  // The mode is set by chmod because the umask trims what open is given. Under a umask of 022, the
  // modes 0020 and 0002 would both become 0000, and a file meant to be writable would carry the
  // read-only mark.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Gives the text "<missing>" whenever the open fails, so a test can compare contents and absence
// in one expectation. It opens its own descriptor, and so sees only what has reached the file.
std::string read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return "<missing>";
  std::string contents;
  std::array<char, 256> buffer{};
  ssize_t count = 0;
  // A read error ends the loop just as the end of the file does; the caller then gets the bytes
  // read so far.
  while ((count = ::read(fd, buffer.data(), buffer.size())) > 0) {
    contents.append(buffer.data(), static_cast<std::size_t>(count));
  }
  ::close(fd);
  return contents;
}

// Uses lstat, so a link counts as being there even when it leads nowhere.
bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// A view and no copy: the text must outlive the span. The callers pass string literals.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Takes the length from the span, so zero bytes are kept and no terminator is needed.
std::string text_of(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Each test runs in a fresh directory under /tmp, made the current directory.
class PosixFileSystemTest : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen letters over the X's, hence a string of its own and not a literal.
  // The old directory is noted before the chdir, or TearDown would have nowhere to return to.
  void SetUp() override {
    std::string name = "/tmp/tastpatch-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(name.data()), nullptr) << std::strerror(errno);
    dir_ = name;
    previous_ = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }

  // Leaves the directory before deleting it. The overloads taking an error_code do not throw, so a
  // failed cleanup does not turn into a test failure.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  [[nodiscard]] std::string at(std::string_view relative) const {
    return dir_ + "/" + std::string(relative);
  }

  // GoogleTest builds a new fixture for each test, so a current directory remembered by this
  // object never comes from an earlier test. It is destroyed after TearDown, which is when handles
  // still open are released.
  PosixFileSystem fs_;
  std::string dir_;
  std::filesystem::path previous_;
};

TEST_F(PosixFileSystemTest, FullPathFindsEachComponentRegardlessOfCase) {
  for (const char* file : {"QBX.EXE", "qbx.exe", "Data.Bin", "Ab.txt", "aB.txt"}) {
    write_file(at(file), "x");
  }
  ASSERT_EQ(::mkdir(at("Sub").c_str(), 0755), 0);
  write_file(at("Sub/Inner.Txt"), "x");

  struct Case {
    std::string_view name;
    std::string_view resolved;
  };
  // Each component is matched by itself. A doubled slash shrinks to one, while "." and ".." stay
  // in the result: "./sub/../data.bin" only has "sub" and "data.bin" respelled. Below a directory
  // that is missing nothing is matched, so "MISSING/data.bin" stays as written although a Data.Bin
  // exists one level up. "AB.TXT" has two variants, Ab.txt and aB.txt, and so is also left alone.
  const std::vector<Case> cases = {
      {"QBX.EXE", "QBX.EXE"},  // the exact spelling wins over a case variant
      {"qbx.exe", "qbx.exe"},
      {"Qbx.Exe", "Qbx.Exe"},  // two variants, neither exact: kept as written
      {"DATA.BIN", "Data.Bin"},
      {"AB.TXT", "AB.TXT"},
      {"sub/inner.txt", "Sub/Inner.Txt"},
      {"SUB//INNER.TXT", "Sub/Inner.Txt"},
      {"sub/NEW.BAK", "Sub/NEW.BAK"},
      {"MISSING/data.bin", "MISSING/data.bin"},
      {"./sub/../data.bin", "./Sub/../Data.Bin"},
  };
  for (const auto& c : cases) {
    const auto path = fs_.full_path(c.name);
    ASSERT_TRUE(path.ok()) << c.name;
    EXPECT_EQ(path.value(), at(c.resolved)) << c.name;
  }
}

TEST_F(PosixFileSystemTest, FullPathResolvesAnAbsoluteNameFromTheRoot) {
  write_file(at("Data.Bin"), "x");
  std::string shouted = dir_ + "/data.bin";
  // Only a to z move, by 32: 'a' (97) becomes 'A' (65), while slashes, dashes and digits stay.
  // This turns "/tmp" into "/TMP" as well, so the lookup has to respell the components above the
  // scratch directory too.
  std::transform(shouted.begin(), shouted.end(), shouted.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
  const auto path = fs_.full_path(shouted);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path.value(), at("Data.Bin"));
}

TEST_F(PosixFileSystemTest, FullPathIsRefusedOnlyWithoutACurrentDirectory) {
  ASSERT_EQ(::mkdir(at("gone").c_str(), 0755), 0);
  ASSERT_EQ(::chdir(at("gone").c_str()), 0);
  ASSERT_EQ(::rmdir(at("gone").c_str()), 0);
  // This relative name must be the object's first request: the current directory is remembered
  // once asked for, and an earlier success would hide the refusal. The absolute name after it
  // needs no current directory and still resolves.
  EXPECT_FALSE(fs_.full_path("QBX.EXE").ok());
  EXPECT_TRUE(fs_.full_path(at("QBX.EXE")).ok());
}

// Lets a table row choose between the kinds of open and a create.
enum class Call { kOpenReadWrite, kOpenWriteOnly, kOpenReadOnly, kCreate };

// Goes through the base class and its short overloads, so links and sharing take their defaults.
// kCreate leaves the switch for the final return, which gives the function a result on every path.
Result<Handle> make_call(FileSystem& fs, Call call, const std::string& path) {
  switch (call) {
    case Call::kOpenReadWrite:
      return fs.open(path, Access::kReadWrite);
    case Call::kOpenWriteOnly:
      return fs.open(path, Access::kWriteOnly);
    case Call::kOpenReadOnly:
      return fs.open(path, Access::kReadOnly);
    case Call::kCreate:
      break;
  }
  return fs.create(path);
}

TEST_F(PosixFileSystemTest, OpenAndCreateRefuseWhatIsNoOrdinaryFile) {
  write_file(at("FILE.BIN"), "x");
  ASSERT_EQ(::mkdir(at("QBX.EXE").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(at("PIPE").c_str(), 0666), 0);

  struct Case {
    std::string_view name;
    Call call;
    SystemError refusal;
  };
  // The kernel answers ENOENT both for a missing file and for a missing directory above it, yet
  // the two refusals differ here: NONE.BIN is a file not found, NODIR/QBX.EXE a path not found. A
  // plain file used as a directory, as in FILE.BIN/QBX.EXE, counts as a path not found too.
  const std::vector<Case> cases = {
      {"NONE.BIN", Call::kOpenReadWrite, kFileNotFound},
      {"NODIR/QBX.EXE", Call::kOpenReadWrite, kPathNotFound},
      {"NODIR/DEEPER/QBX.EXE", Call::kOpenReadOnly, kPathNotFound},
      {"FILE.BIN/QBX.EXE", Call::kOpenReadOnly, kPathNotFound},
      {"NODIR/QBX.BAK", Call::kCreate, kPathNotFound},
      // A directory named like the file, for every access.
      {"QBX.EXE", Call::kOpenReadWrite, kDenied},
      {"QBX.EXE", Call::kOpenWriteOnly, kDenied},
      {"QBX.EXE", Call::kOpenReadOnly, kDenied},
      {"QBX.EXE", Call::kCreate, kDenied},
      // A FIFO without a partner would hang an open that waited for one.
      {"PIPE", Call::kOpenReadWrite, kDenied},
      {"PIPE", Call::kOpenWriteOnly, kDenied},
      {"PIPE", Call::kOpenReadOnly, kDenied},
      {"PIPE", Call::kCreate, kDenied},
  };
  for (const auto& c : cases) {
    const std::string path = at(c.name);
    const Result<Handle> handle = make_call(fs_, c.call, path);
    ASSERT_FALSE(handle.ok()) << c.name << " call " << static_cast<int>(c.call);
    EXPECT_EQ(handle.error(), c.refusal) << c.name << " call " << static_cast<int>(c.call);
  }
  // A create below a missing directory must not make that directory on the way.
  EXPECT_FALSE(exists(at("NODIR")));
}

// The read-only mark in `directory`, for whoever runs this: the file opens for
// reading only and cannot be removed; one write bit lifts both refusals.
void expect_read_only_mark_holds(const std::string& directory) {
  // Has its own file system and takes the directory as an argument, because the child process must
  // work in the directory its parent prepared and not in the fixture's.
  PosixFileSystem fs;
  const std::string file = directory + "/QBX.EXE";
  write_file(file, "MZ", 0444);

  for (const Access access : {Access::kReadWrite, Access::kWriteOnly}) {
    const auto refused = fs.open(file, access);
    ASSERT_FALSE(refused.ok()) << "access " << static_cast<int>(access);
    EXPECT_EQ(refused.error(), kDenied);
  }
  const auto reader = fs.open(file, Access::kReadOnly);
  ASSERT_TRUE(reader.ok());
  // Larger than the two bytes in the file, so the read must report 2 and not the size of the
  // buffer.
  std::array<std::byte, 4> into{};
  const auto count = fs.read(reader.value(), into);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(text_of(std::span(into).first(count.value())), "MZ");
  EXPECT_TRUE(fs.close(reader.value()).ok());

  const auto removal = fs.remove(file);
  ASSERT_FALSE(removal.ok());
  EXPECT_EQ(removal.error(), kDenied);
  EXPECT_EQ(read_file(file), "MZ");

  // Only the mode changes between the refusals above and the successes below, so the mark is shown
  // to be their cause.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  const auto writer = fs.open(file, Access::kReadWrite);
  ASSERT_TRUE(writer.ok());
  EXPECT_TRUE(fs.close(writer.value()).ok());
  EXPECT_TRUE(fs.remove(file).ok());
  EXPECT_FALSE(exists(file));
}

// Returns the first executable match in PATH, or an empty string. With "/usr/bin:/bin" the colon
// is at 8: "/usr/bin/setpriv" is tried and the rest becomes "/bin". No colon is left then, so the
// whole rest is the last candidate and the loop ends after it.
std::string find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    std::string candidate = std::string(rest.substr(0, colon)) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  return {};
}

TEST_F(PosixFileSystemTest, ReadOnlyMarkHoldsForTheCurrentUser) {
  expect_read_only_mark_holds(dir_);
}

// The superuser passes every permission check, so the mark is ours to enforce; an
// ordinary user who owns the directory could still unlink the file without it.
TEST_F(PosixFileSystemTest, ReadOnlyMarkHoldsForAnOrdinaryUser) {
  // A set variable means this is the child. It must check and return before the root test below,
  // or a child that was still root would start another one.
  if (const char* child_dir = std::getenv(kChildDirVariable)) {
    // Proves that the switch of user took place; as root the check would pass without telling
    // anything about an ordinary user.
    ASSERT_EQ(::geteuid(), kNobody);
    expect_read_only_mark_holds(child_dir);
    return;
  }
  // Whoever runs this without root is an ordinary user already, so no second process is needed.
  if (::geteuid() != 0) {
    expect_read_only_mark_holds(dir_);
    return;
  }
  const std::string setpriv = find_program("setpriv");
  if (setpriv.empty()) GTEST_SKIP() << "setpriv is missing: cannot run the check as user nobody";

  const std::string child_dir = at("nobody");
  // mkdtemp makes the directory with mode 0700, which the other user could not pass through.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(child_dir.c_str(), 0755), 0);
  // Owning the directory lets that user create files in it and unlink them whatever their mode, so
  // a refused removal can only come from the class itself.
  ASSERT_EQ(::chown(child_dir.c_str(), kNobody, kNobody), 0);

  // The link is resolved here because after the spawn "/proc/self/exe" would name setpriv. The
  // binary must lie where the other user may execute it.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // The options of setpriv come first, then the program it is to run with its own argument. The
  // filter limits the child to this one test. Clearing the groups keeps root's supplementary
  // groups from granting extra access.
  std::vector<std::string> arguments = {
      "setpriv",
      "--reuid=65534",
      "--regid=65534",
      "--clear-groups",
      self,
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()};
  // This cannot clash with an entry copied from the parent: had the parent held the variable, the
  // test would have returned above.
  std::vector<std::string> environment = {std::string(kChildDirVariable) + "=" + child_dir};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    environment.emplace_back(*variable);
  }
  // posix_spawn wants arrays of char pointers that end in null. The pointers lead into the strings
  // of `arguments` and `environment`, so neither vector may change from here until the spawn.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (auto& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  pid_t child = 0;
  // The result is the error number itself, and zero means success; errno is not the place to look.
  ASSERT_EQ(::posix_spawn(&child, setpriv.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  while (::waitpid(child, &status, 0) == -1) ASSERT_EQ(errno, EINTR);
  // A child ended by a signal has no exit status, so this is checked before the status is read. A
  // failure of setpriv itself also shows up as a nonzero status below.
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the check as user nobody failed (its output is above)";
}

TEST_F(PosixFileSystemTest, ReadOnlyMarkIsNoWriteBitForAnyone) {
  struct Case {
    mode_t mode;
    bool marked;
  };
  // The mark depends on the three write bits together, mode & 0222. For 0555 that gives 0, so the
  // file is marked. For 0020 it gives 0020, so it is not, even though the owner has no write bit.
  const std::vector<Case> cases = {
      {0444, true},  {0400, true},  {0000, true},  {0555, true},
      {0644, false}, {0200, false}, {0020, false}, {0002, false},
  };
  for (const auto& c : cases) {
    const std::string file = at("QBX.EXE");
    write_file(file, "x", c.mode);
    const auto removal = fs_.remove(file);
    EXPECT_EQ(removal.ok(), !c.marked) << std::oct << c.mode;
    if (!removal.ok()) {
      EXPECT_EQ(removal.error(), kDenied) << std::oct << c.mode;
    }
    // A marked file is still there, and the raw unlink after this clears it for the next row.
    // Otherwise an ordinary user's write_file could not open the 0444 file again.
    EXPECT_EQ(exists(file), c.marked) << std::oct << c.mode;
    ::unlink(file.c_str());
  }
}

TEST_F(PosixFileSystemTest, CreateMakesAMissingFileEmptyAndRefusesEveryNameThatIsThere) {
  const auto made = fs_.create(at("NEW.BAK"));
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(fs_.close(made.value()).ok());
  EXPECT_EQ(read_file(at("NEW.BAK")), "");

  write_file(at("QBX.BAK"), "keep");
  ASSERT_EQ(::symlink("OUTSIDE/TARGET", at("DANGLING").c_str()), 0);
  ASSERT_EQ(::symlink(at("QBX.BAK").c_str(), at("LINK").c_str()), 0);
  // A name is taken as soon as anything stands under it, even a link whose target is missing. The
  // refusal is a plain access denied, not an answer of its own for existing files.
  for (const std::string_view name : {"QBX.BAK", "DANGLING", "LINK"}) {
    const auto again = fs_.create(at(name));
    ASSERT_FALSE(again.ok()) << name;
    EXPECT_EQ(again.error(), kDenied) << name;
  }
  EXPECT_EQ(read_file(at("QBX.BAK")), "keep");
  EXPECT_FALSE(exists(at("OUTSIDE")));
}

// A link is followed unless refused; refused, it is refused for every access, whether
// it leads to a file or nowhere.
TEST_F(PosixFileSystemTest, OpenFollowsALinkOnlyWhenAllowed) {
  write_file(at("REAL.EXE"), "MZ");
  ASSERT_EQ(::symlink(at("REAL.EXE").c_str(), at("LINK.EXE").c_str()), 0);
  ASSERT_EQ(::symlink("NOWHERE", at("DANGLING").c_str()), 0);
  const auto followed = fs_.open(at("LINK.EXE"), Access::kReadWrite, Links::kFollow);
  ASSERT_TRUE(followed.ok());
  EXPECT_TRUE(fs_.close(followed.value()).ok());
  // Access denied is expected for both names, not the path-not-found that ELOOP gets in the errno
  // table below, and not file-not-found for the link that leads nowhere.
  for (const Access access : {Access::kReadWrite, Access::kWriteOnly, Access::kReadOnly}) {
    for (const std::string_view name : {"LINK.EXE", "DANGLING"}) {
      const auto refused = fs_.open(at(name), access, Links::kRefuse);
      ASSERT_FALSE(refused.ok()) << name;
      EXPECT_EQ(refused.error(), kDenied) << name;
    }
  }
  EXPECT_EQ(read_file(at("REAL.EXE")), "MZ");
}

TEST_F(PosixFileSystemTest, WriteSeekAndReadGoStraightToTheFile) {
  write_file(at("QBX.EXE"), "0123456789");
  const auto handle = fs_.open(at("QBX.EXE"), Access::kReadWrite);
  ASSERT_TRUE(handle.ok());
  const Handle file = handle.value();
  // Folds a refused seek into -1, which no valid place can be, so one comparison checks both
  // success and position.
  auto at_place = [&](std::int64_t offset, Origin origin) {
    const auto place = fs_.seek(file, offset, origin);
    return place.ok() ? place.value() : -1;
  };

  EXPECT_EQ(at_place(4, Origin::kStart), 4);
  const auto written = fs_.write(file, bytes_of("ab"));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value(), 2u);
  // Read through a second descriptor while the handle is still open. Two bytes written at 4
  // replace "45" and leave the position at 6.
  EXPECT_EQ(read_file(at("QBX.EXE")), "0123ab6789");  // nothing held back
  EXPECT_EQ(at_place(0, Origin::kCurrent), 6);
  // Back over what was written, from the place the write left; never before the start.
  EXPECT_EQ(at_place(-2, Origin::kCurrent), 4);
  std::array<std::byte, 2> back{};
  const auto got = fs_.read(file, back);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(text_of(std::span(back).first(got.value())), "ab");
  // From 6 this would lead to -1. The refusal must leave the position as it was, which the next
  // line checks.
  EXPECT_FALSE(fs_.seek(file, -7, Origin::kCurrent).ok());
  EXPECT_EQ(at_place(0, Origin::kCurrent), 6);
  EXPECT_EQ(at_place(0, Origin::kEnd), 10);

  // A read at the end gives what is there, then nothing.
  std::array<std::byte, 4> into{};
  EXPECT_EQ(at_place(-2, Origin::kEnd), 8);
  auto count = fs_.read(file, into);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(text_of(std::span(into).first(count.value())), "89");
  count = fs_.read(file, into);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count.value(), 0u);

  // A write beyond the end extends the file.
  EXPECT_EQ(at_place(12, Origin::kStart), 12);
  // The file ended at 10, so bytes 10 and 11 become a gap that reads as zeros and the new size is
  // 13.
  ASSERT_TRUE(fs_.write(file, bytes_of("z")).ok());
  EXPECT_EQ(at_place(0, Origin::kEnd), 13);
  EXPECT_FALSE(fs_.seek(file, -1, Origin::kStart).ok());

  EXPECT_TRUE(fs_.close(file).ok());
  // The length is given because the zeros inside the literal would end the string early: 10 bytes
  // of text, 2 zeros and the "z" make 13.
  EXPECT_EQ(read_file(at("QBX.EXE")), std::string("0123ab6789\0\0z", 13));
  EXPECT_FALSE(fs_.read(file, into).ok()) << "the handle outlived its close";
}

TEST_F(PosixFileSystemTest, WriteThroughAReadOnlyHandleIsRefused) {
  write_file(at("QBX.EXE"), "0123");
  const auto handle = fs_.open(at("QBX.EXE"), Access::kReadOnly);
  ASSERT_TRUE(handle.ok());
  // The open succeeds and the write is what fails. It must come back as an error, not as the count
  // of 0 that a full disk gives.
  EXPECT_FALSE(fs_.write(handle.value(), bytes_of("x")).ok());
  EXPECT_TRUE(fs_.close(handle.value()).ok());
  EXPECT_EQ(read_file(at("QBX.EXE")), "0123");
}

TEST_F(PosixFileSystemTest, CloseOfAHandleNotOpenIsRefused) {
  // No descriptor is ever -1, so this cannot hit a file that something else in the process has
  // open.
  EXPECT_FALSE(fs_.close(Handle{-1}).ok());
}

// Restores the file-size limit and SIGXFSZ on every way out of the test.
class FileSizeLimit {
 public:
  // By default SIGXFSZ ends the process; with the signal ignored, a write past the limit fails
  // with EFBIG. Only the soft limit is lowered, since a process without privileges could not raise
  // the hard one again.
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved_action_);
    ::getrlimit(RLIMIT_FSIZE, &saved_limit_);
    rlimit lowered = saved_limit_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // The limit goes up before the signal gets its old action back. In the other order a write in
  // between could kill the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
    ::sigaction(SIGXFSZ, &saved_action_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct sigaction saved_action_ {};
  rlimit saved_limit_{};
};

TEST_F(PosixFileSystemTest, AWriteThatTheDiskCannotTakeIsAShortCount) {
  const auto handle = fs_.create(at("QBX.BAK"));
  ASSERT_TRUE(handle.ok());
  // Both start out as errors and live outside the block, so they can be examined once the limit is
  // gone.
  Result<std::size_t> part = SystemError{};
  Result<std::size_t> none = SystemError{};
  {
    // With a limit of 6, the first write gets 6 of its 10 bytes in and reports 6. The second
    // starts at 6, gets nothing in and reports 0, still as a success. The limit holds for every
    // file the process writes, test output included, so the block ends before the expectations.
    const FileSizeLimit limit(6);
    part = fs_.write(handle.value(), bytes_of("0123456789"));
    none = fs_.write(handle.value(), bytes_of("abcd"));
  }
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(part.value(), 6u);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), 0u);
  EXPECT_TRUE(fs_.close(handle.value()).ok());
  EXPECT_EQ(read_file(at("QBX.BAK")), "012345");
}

TEST_F(PosixFileSystemTest, IdentifyTellsTheSameFileUnderAnyName) {
  write_file(at("QBX.EXE"), "x");
  write_file(at("QBX.BAK"), "x");
  ASSERT_EQ(::link(at("QBX.EXE").c_str(), at("SAME.EXE").c_str()), 0);
  std::vector<FileId> ids;
  for (const char* name : {"QBX.EXE", "SAME.EXE", "QBX.BAK"}) {
    const auto handle = fs_.open(at(name), Access::kReadOnly);
    ASSERT_TRUE(handle.ok()) << name;
    const auto id = fs_.identify(handle.value());
    ASSERT_TRUE(id.ok()) << name;
    // The ids are compared after the handles are closed. That works because the files stay in
    // place, so their inode numbers cannot be given to others. QBX.BAK has the same contents as
    // QBX.EXE, so contents cannot be what tells them apart.
    ids.push_back(id.value());
    EXPECT_TRUE(fs_.close(handle.value()).ok());
  }
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_NE(ids[0], ids[2]);
}

TEST_F(PosixFileSystemTest, SearchMatchesOrdinaryFilesByPatternRegardlessOfCase) {
  for (const char* file : {"QBX.EXE", "qbx.exe", "Qbx.Bak", ".qbx.exe"}) write_file(at(file), "x");
  ASSERT_EQ(::mkdir(at("QBX.DIR").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(at("QBX.FIF").c_str(), 0666), 0);
  ASSERT_EQ(::symlink("QBX.EXE", at("LINK.EXE").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", at("DEAD.EXE").c_str()), 0);

  struct Case {
    std::string_view pattern;
    std::vector<std::string> names;  // sorted
  };
  // Without a wildcard only the exact spelling is found; with one, case is ignored and the pattern
  // must cover the whole name. A leading dot must be asked for, so "*" passes over .qbx.exe and
  // ".*" finds it. QBX.DIR, QBX.FIF and the dead link are left out of every result, while LINK.EXE
  // counts because it leads to an ordinary file.
  const std::vector<Case> cases = {
      {"QBX.EXE", {"QBX.EXE"}},  // never also its case variant
      {"qbx.exe", {"qbx.exe"}},
      {"LINK.EXE", {"LINK.EXE"}},
      {"QBX.DIR", {}},
      {"NONE.EXE", {}},
      {"QBX.*", {"QBX.EXE", "Qbx.Bak", "qbx.exe"}},
      {"*.exe", {"LINK.EXE", "QBX.EXE", "qbx.exe"}},
      {"?BX.EXE", {"QBX.EXE", "qbx.exe"}},
      {"*", {"LINK.EXE", "QBX.EXE", "Qbx.Bak", "qbx.exe"}},
      {".*", {".qbx.exe"}},
      {"*.B?K", {"Qbx.Bak"}},
      {"Q*X*E", {"QBX.EXE", "qbx.exe"}},
      {"NONE.*", {}},
  };
  for (const auto& c : cases) {
    const auto found = fs_.search(at(c.pattern));
    ASSERT_TRUE(found.ok()) << c.pattern;
    std::vector<std::string> names;
    for (const auto& match : found.value()) {
      ASSERT_TRUE(match.path.starts_with(dir_ + "/")) << match.path;
      names.push_back(match.path.substr(dir_.size() + 1));
      struct stat status {};
      // stat follows links, so the id expected for LINK.EXE is that of QBX.EXE, its target.
      ASSERT_EQ(::stat(match.path.c_str(), &status), 0) << match.path;
      EXPECT_EQ(match.id, (FileId{status.st_dev, status.st_ino})) << match.path;
    }
    // Directories list their entries in no set order. The sort goes by byte value, with capitals
    // before small letters, and the expected lists must be written the same way: "QBX.EXE",
    // "Qbx.Bak", "qbx.exe".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.pattern;
  }
}

TEST_F(PosixFileSystemTest, SearchInAMissingDirectoryIsRefused) {
  // A missing directory is an error even for a name without wildcards, whereas a directory without
  // a match gives an empty list and success.
  for (const char* pattern : {"MISSING/*.EXE", "MISSING/QBX.EXE"}) {
    const auto found = fs_.search(at(pattern));
    ASSERT_FALSE(found.ok()) << pattern;
    EXPECT_EQ(found.error(), kPathNotFound) << pattern;
  }
}

TEST_F(PosixFileSystemTest, RemoveDeletesOneFile) {
  write_file(at("QBX.EXE"), "x");
  write_file(at("qbx.exe"), "x");
  ASSERT_EQ(::mkdir(at("QBX.DIR").c_str(), 0755), 0);
  EXPECT_TRUE(fs_.remove(at("QBX.EXE")).ok());
  EXPECT_FALSE(exists(at("QBX.EXE")));
  EXPECT_TRUE(exists(at("qbx.exe")));

  struct Case {
    std::string_view name;
    SystemError refusal;
  };
  // The first row relies on the removal above. Although qbx.exe is still there, the name in the
  // other case must not reach it.
  const std::vector<Case> cases = {
      {"QBX.EXE", kFileNotFound},
      {"MISSING/QBX.EXE", kPathNotFound},
      {"QBX.DIR", kDenied},
  };
  for (const auto& c : cases) {
    const auto removal = fs_.remove(at(c.name));
    ASSERT_FALSE(removal.ok()) << c.name;
    EXPECT_EQ(removal.error(), c.refusal) << c.name;
  }
  EXPECT_TRUE(exists(at("QBX.DIR")));

  // A link goes as the link, also one that leads nowhere; what it leads to stays.
  ASSERT_EQ(::symlink(at("qbx.exe").c_str(), at("LINK.TMP").c_str()), 0);
  ASSERT_EQ(::symlink(at("GONE").c_str(), at("DANGLING.TMP").c_str()), 0);
  for (const char* name : {"LINK.TMP", "DANGLING.TMP"}) {
    EXPECT_TRUE(fs_.remove(at(name)).ok()) << name;
    struct stat status {};
    EXPECT_NE(::lstat(at(name).c_str(), &status), 0) << name;
  }
  EXPECT_TRUE(exists(at("qbx.exe")));
}

// The same outcome that the errno table below gives for ETXTBSY and EBUSY.
constexpr SystemError kHeld{Refusal::kAccessDenied, ExtendedError::kSharingViolation};

// A file created to be held keeps a second file system (another run) from taking it for a
// leftover until it is renamed or removed, also once its handle is closed; a leftover
// that nobody holds goes whatever its mode.
TEST_F(PosixFileSystemTest, AHeldScratchFileIsNoLeftover) {
  // A second object in this process can stand for another run because the lock belongs to the open
  // file description. Classic fcntl locks belong to the process and would not conflict here.
  PosixFileSystem other;
  const auto created = fs_.create(at("QBXBAK.TMP"), Sharing::kExclusive);
  ASSERT_TRUE(created.ok());
  auto removal = other.remove_leftover(at("QBXBAK.TMP"));
  ASSERT_FALSE(removal.ok());
  EXPECT_EQ(removal.error(), kHeld);
  ASSERT_TRUE(fs_.close(created.value()).ok());
  removal = other.remove_leftover(at("QBXBAK.TMP"));
  ASSERT_FALSE(removal.ok());
  EXPECT_EQ(removal.error(), kHeld);
  EXPECT_TRUE(exists(at("QBXBAK.TMP")));
  // Its own file system may remove it, and then it holds nothing.
  ASSERT_TRUE(fs_.remove_leftover(at("QBXBAK.TMP")).ok());
  // A new file under the old name, with no lock on it. Its mode is 0444, which `remove` would
  // refuse; remove_leftover does not heed the mark.
  write_file(at("QBXBAK.TMP"), "left", 0444);
  EXPECT_TRUE(other.remove_leftover(at("QBXBAK.TMP")).ok());
  EXPECT_FALSE(exists(at("QBXBAK.TMP")));
  // Nobody may read it: still the program's own.
  write_file(at("QBXBAK.TMP"), "left", 0);
  EXPECT_TRUE(other.remove_leftover(at("QBXBAK.TMP")).ok());
  EXPECT_FALSE(exists(at("QBXBAK.TMP")));
  // An open for sharing holds nothing.
  const auto shared = fs_.create(at("EMPTY.EXE"));
  ASSERT_TRUE(shared.ok());
  EXPECT_TRUE(other.remove_leftover(at("EMPTY.EXE")).ok());
  // The name is gone by now, but the descriptor still refers to the file, so the close succeeds.
  EXPECT_TRUE(fs_.close(shared.value()).ok());
}

// A rename replaces only what it is told it may: what else stands under the new name
// stays, and so does the file under the old one.
TEST_F(PosixFileSystemTest, ARenameReplacesOnlyWhatWasChecked) {
  // Reads the id without the class under test. It expects instead of asserting because an ASSERT
  // cannot leave a function that returns a value.
  const auto id_at = [&](const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return FileId{static_cast<std::uint64_t>(status.st_dev),
                  static_cast<std::uint64_t>(status.st_ino)};
  };
  struct Case {
    const char* label;
    bool backup;     // a QBX.BAK there
    bool read_only;  // that one read-only
    Replace replace;
    bool checked_id;  // `replaced` is QBX.BAK's own id, else another file's
    bool done;
  };
  // With kNone, success needs a free name. With kFile, three things must hold: a file is there,
  // its id is the one given, and it is not read-only. A file that has vanished is refused too,
  // instead of the rename going ahead as if nothing had been expected.
  const std::vector<Case> cases = {
      {"nothing expected, nothing there", false, false, Replace::kNone, false, true},
      {"nothing expected, a file there", true, false, Replace::kNone, false, false},
      {"nothing expected, a read-only file there", true, true, Replace::kNone, false, false},
      {"the file checked there", true, false, Replace::kFile, true, true},
      {"another file there", true, false, Replace::kFile, false, false},
      {"the file checked, read-only now", true, true, Replace::kFile, true, false},
      {"the file checked gone", false, false, Replace::kFile, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(at("OTHER"), "another file");
    if (c.backup) write_file(at("QBX.BAK"), "old", c.read_only ? 0444 : 0644);
    const auto created = fs_.create(at("QBXBAK.TMP"), Sharing::kExclusive);
    ASSERT_TRUE(created.ok());
    ASSERT_EQ(fs_.write(created.value(), bytes_of("new")).value(), 3U);
    ASSERT_TRUE(fs_.close(created.value()).ok());
    // Taken just before the rename, as a caller would do after looking at the target. OTHER exists
    // at the same time as QBX.BAK, so their ids are sure to differ.
    const FileId replaced = c.checked_id ? id_at(at("QBX.BAK")) : id_at(at("OTHER"));
    const Status renamed = fs_.rename(at("QBXBAK.TMP"), at("QBX.BAK"), c.replace, replaced);
    EXPECT_EQ(renamed.ok(), c.done);
    if (!renamed.ok()) {
      EXPECT_EQ(renamed.error(), kDenied);
    }
    // Done, the new contents stand under the target name; refused, whatever was there before the
    // call, the old backup or nothing, must be untouched.
    EXPECT_EQ(read_file(at("QBX.BAK")), c.done ? "new" : c.backup ? "old" : "<missing>");
    EXPECT_EQ(exists(at("QBXBAK.TMP")), !c.done);
    EXPECT_EQ(read_file(at("OTHER")), "another file");
    // Clears the names for the next row, whose create would be refused if QBXBAK.TMP remained. It
    // takes remove_leftover because the backup may be read-only, and the result is dropped because
    // one of the names may be missing.
    for (const char* name : {"QBX.BAK", "QBXBAK.TMP"}) (void)fs_.remove_leftover(at(name));
  }
}

// The file a create made moves only while its name leads to it.
TEST_F(PosixFileSystemTest, ARenameMovesOnlyTheFileThatWasCreated) {
  const auto created = fs_.create(at("QBXBAK.TMP"), Sharing::kExclusive);
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(fs_.close(created.value()).ok());
  // Unlinked behind the back of fs_, which still has the descriptor holding the lock. That keeps
  // the old inode in use, so the file written next cannot receive the same number and pass for the
  // created one.
  ASSERT_EQ(::unlink(at("QBXBAK.TMP").c_str()), 0);
  write_file(at("QBXBAK.TMP"), "someone else's");
  const Status renamed = fs_.rename(at("QBXBAK.TMP"), at("QBX.BAK"), Replace::kNone, {});
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error(), kDenied);
  EXPECT_EQ(read_file(at("QBXBAK.TMP")), "someone else's");
  EXPECT_FALSE(exists(at("QBX.BAK")));
}

TEST(ErrnoMapTest, EachErrnoGivesItsOutcome) {
  constexpr SystemError kSharing{Refusal::kAccessDenied, ExtendedError::kSharingViolation};
  constexpr SystemError kNoEntry{Refusal::kAccessDenied, ExtendedError::kNoDirectoryEntry};
  constexpr SystemError kOther{Refusal::kOther};
  constexpr SystemError kFull{Refusal::kOther, ExtendedError::kDiskFull};
  auto device = [](DeviceReport report) {
    return SystemError{Refusal::kOther, ExtendedError::kNone, report};
  };
  struct Case {
    int error;
    Request request;
    SystemError outcome;
  };
  // The request matters for some errors: EROFS is a plain denial on open but a write-protected
  // device otherwise, and EMLINK means no directory entry on create but kOther elsewhere. ENOENT
  // alone gives file-not-found, so a caller that needs to tell a missing directory from a missing
  // file has to find that out itself.
  const std::vector<Case> cases = {
      {ENOENT, Request::kOpen, kFileNotFound},
      {ENOTDIR, Request::kOpen, kPathNotFound},
      {ENAMETOOLONG, Request::kCreate, kPathNotFound},
      {ELOOP, Request::kOther, kPathNotFound},
      {EMFILE, Request::kOpen, {Refusal::kNoFreeHandle}},
      {ENFILE, Request::kCreate, {Refusal::kNoFreeHandle}},
      {ENOMEM, Request::kOther, {Refusal::kNoMemory}},
      {EACCES, Request::kOpen, kDenied},
      {EPERM, Request::kOther, kDenied},
      {EISDIR, Request::kOpen, kDenied},
      {ETXTBSY, Request::kOpen, kSharing},
      {EBUSY, Request::kOther, kSharing},
      {ENOSPC, Request::kCreate, kFull},
      {EDQUOT, Request::kCreate, kFull},
      {EMLINK, Request::kCreate, kNoEntry},
      {ENOSPC, Request::kOther, kFull},
      {EDQUOT, Request::kOther, kFull},
      {EMLINK, Request::kOther, kOther},
      {EROFS, Request::kOpen, kDenied},
      {EROFS, Request::kCreate, device(DeviceReport::kWriteProtected)},
      {EROFS, Request::kWrite, device(DeviceReport::kWriteProtected)},
      {EROFS, Request::kOther, device(DeviceReport::kWriteProtected)},
      {ENOMEDIUM, Request::kOpen, device(DeviceReport::kDiskNotReady)},
      {EMEDIUMTYPE, Request::kOther, device(DeviceReport::kUnknownMedium)},
      {EIO, Request::kWrite, device(DeviceReport::kOtherDeviceError)},
      {ENXIO, Request::kOpen, device(DeviceReport::kUnknownUnit)},
      {ENODEV, Request::kOpen, device(DeviceReport::kUnknownUnit)},
      {EINVAL, Request::kOther, kOther},
      {EBADF, Request::kWrite, kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_error_from_errno(c.error, c.request), c.outcome)
        << std::strerror(c.error) << ", request " << static_cast<int>(c.request);
  }
}

// A lock call or a flag that the file system does not know, not a lock that is held.
TEST(ErrnoMapTest, AFileSystemWithoutLocksOrRenameFlagsIsTold) {
  for (const int error : {ENOLCK, EOPNOTSUPP, ENOSYS, EINVAL}) {
    EXPECT_TRUE(keeps_no_locks(error)) << std::strerror(error);
  }
  // EAGAIN and EACCES are how a lock call reports a lock held by someone else. If they counted as
  // a file system without locks, a held file would look free.
  for (const int error : {EAGAIN, EACCES, EIO, EBADF, EDEADLK}) {
    EXPECT_FALSE(keeps_no_locks(error)) << std::strerror(error);
  }
  for (const int error : {EOPNOTSUPP, ENOSYS, EINVAL}) {
    EXPECT_TRUE(flags_not_supported(error)) << std::strerror(error);
  }
  // EEXIST is the answer of a rename that may not replace and finds the name taken. It must stay a
  // refusal and not lead to another try without the flag.
  for (const int error : {ENOLCK, EEXIST, ENOENT, EIO, EXDEV}) {
    EXPECT_FALSE(flags_not_supported(error)) << std::strerror(error);
  }
}

TEST(ErrnoMapTest, OnlyAFullDiskEndsAWriteShort) {
  // EFBIG belongs here because a file-size limit stops a write partway just as a full disk does;
  // the test with FileSizeLimit depends on it.
  for (const int error : {ENOSPC, EDQUOT, EFBIG}) {
    EXPECT_TRUE(write_stopped_by_full_disk(error)) << std::strerror(error);
  }
  // These must remain errors: passed off as a short count, a device failure would look like a lack
  // of space.
  for (const int error : {EIO, EROFS, EACCES, EBADF, EINVAL}) {
    EXPECT_FALSE(write_stopped_by_full_disk(error)) << std::strerror(error);
  }
}

}  // namespace
}  // namespace tastpatch::platform::posix
