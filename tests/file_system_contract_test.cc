// One suite over the simulated and the POSIX file system: whatever the simulation
// claims to do as the POSIX one does, both must do alike, refusals included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/posix_file_system.h"
#include "platform/sim/sim_file_system.h"

namespace tastpatch::platform {
namespace {

// Typed gtest cases drive a FileSystem through two small disk wrappers with the same member names,
// so one test body compiles against both. A test lays out its files with the disk's add_file and
// add_directory, acts through fs(), and judges the result by the returned value or SystemError and
// often also by contents(), a separate route to the bytes. gtest builds a new fixture, and with it
// a new disk, for each test, so no files carry over. The disk's directory is also the current
// directory, which the relative names given to full_path rely on.
constexpr SystemError kDenied{Refusal::kAccessDenied};
constexpr SystemError kFileNotFound{Refusal::kFileNotFound};
constexpr SystemError kPathNotFound{Refusal::kPathNotFound};

// The simulated disk, its current directory /sim.
class SimDisk {
 public:
  FileSystem& files() { return files_; }
  // Only joins the strings; the name need not exist, so tests also use it for missing files and
  // search patterns.
  [[nodiscard]] std::string at(std::string_view name) const { return "/sim/" + std::string(name); }
  void add_file(std::string_view name, std::string_view bytes, bool read_only = false) {
    files_.add_file(name, bytes, read_only);
  }
  void add_directory(std::string_view name) { files_.add_directory(name); }
  [[nodiscard]] std::optional<std::string> contents(std::string_view name) const {
    return files_.contents(name);
  }

 private:
  // Held as the concrete type because setting up files and looking at them needs more than the
  // FileSystem reference that files() hands out.
  sim::SimFileSystem files_{"/sim"};
};

// A fresh directory under /tmp, made the current directory for the test.
class PosixDisk {
 public:
  // mkdtemp writes the unique suffix over the X's in place, so it needs a writable buffer, and
  // dir_ can take the name only afterwards. The old current directory has to be saved before the
  // change, or the destructor could not go back.
  PosixDisk() {
    std::string name = "/tmp/tastpatch-contract-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) ADD_FAILURE() << std::strerror(errno);
    dir_ = name;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  // Uses the error_code overloads so that a failed cleanup does not throw out of a destructor. The
  // current directory belongs to the whole process, so it is put back for the tests that follow.
  ~PosixDisk() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      // Owner rights are added before the iterator moves on, because the next increment may have
      // to enter this directory, and remove_all must be able to empty it.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(dir_, ignored);
  }
  // A copy would delete the same directory a second time, possibly while the other object still
  // uses it.
  PosixDisk(const PosixDisk&) = delete;
  PosixDisk& operator=(const PosixDisk&) = delete;

  FileSystem& files() { return files_; }
  [[nodiscard]] std::string at(std::string_view name) const {
    return dir_ + "/" + std::string(name);
  }
  // Returns void because the ASSERT macros need it; a failed one leaves this helper, not the
  // calling test. Missing parents are made first, so "Dir/Qbx.Exe" also creates Dir.
  void add_file(std::string_view name, const std::string& bytes, bool read_only = false) {
    const std::filesystem::path path = at(name);
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_NE(fd, -1) << std::strerror(errno);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::close(fd), 0);
    // The mark is set last, when the bytes are in place. Unlike the mode passed to open, chmod is
    // not narrowed by the umask.
    if (read_only) {
      ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    }
  }
  void add_directory(std::string_view name) { std::filesystem::create_directories(at(name)); }
  // Reads with plain system calls, so the class under test does not vouch for itself. A missing
  // file gives nullopt, which stays distinct from a file of no bytes.
  [[nodiscard]] std::optional<std::string> contents(std::string_view name) const {
    const int fd = ::open(at(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) return std::nullopt;
    struct stat status {};
    std::string bytes;
    // A directory opens for reading without error on POSIX, so the kind has to be checked here.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
      std::array<char, 4096> buffer{};
      ssize_t count = 0;
      while ((count = ::read(fd, buffer.data(), buffer.size())) > 0) {
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
      }
    }
    ::close(fd);
    // status starts zeroed, so a failed fstat also ends here as nullopt.
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    return bytes;
  }

 private:
  posix::PosixFileSystem files_;
  std::string dir_;
  std::filesystem::path previous_;
};

// A view with no copy: the text must outlive the span, as the string literals passed here do.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// Disk has to offer files(), at(), add_file(), add_directory() and contents(). The base class
// depends on the template parameter, so test bodies must reach these members through this->.
template <typename Disk>
class FileSystemContract : public ::testing::Test {
 protected:
  Disk disk_;
  FileSystem& fs() { return disk_.files(); }
  [[nodiscard]] std::string at(std::string_view name) const { return disk_.at(name); }

  // Everything the file holds, read through the interface.
  [[nodiscard]] std::string read_all(Handle handle) {
    // Starts at the handle's current pointer, so after a write the caller has to seek to 0 first.
    std::string bytes;
    std::array<std::byte, 7> piece{};  // odd on purpose: reads end part-way
    for (;;) {
      const auto count = fs().read(handle, piece);
      EXPECT_TRUE(count.ok());
      // A count of 0 is the end of the file. A failed read must also leave the loop, or it could
      // repeat forever; the expectation above has already recorded it.
      if (!count.ok() || count.value() == 0) return bytes;
      bytes.append(reinterpret_cast<const char*>(piece.data()), count.value());
    }
  }
};

using Disks = ::testing::Types<SimDisk, PosixDisk>;
TYPED_TEST_SUITE(FileSystemContract, Disks);

TYPED_TEST(FileSystemContract, FullPathSpellsEachComponentAsOnTheDisk) {
  this->disk_.add_file("Dir/Qbx.Exe", "MZ");
  // A relative name in the wrong case: it is resolved against the current directory and takes the
  // spelling Dir/Qbx.Exe from the disk.
  const auto resolved = this->fs().full_path("dir/QBX.EXE");
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved.value(), this->at("Dir/Qbx.Exe"));
  // A missing last component is not an error. DIR becomes Dir, since that exists, while QBX.BAK
  // keeps the spelling given.
  const auto missing = this->fs().full_path("DIR/QBX.BAK");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.value(), this->at("Dir/QBX.BAK"));
}

TYPED_TEST(FileSystemContract, OpenRefusesWhatIsMissingOrNoFile) {
  this->disk_.add_directory("QBX.EXE");
  struct Case {
    std::string_view name;
    Access access;
    SystemError refusal;
  };
  // A missing name in an existing directory is "file not found"; a missing directory on the way is
  // "path not found". A directory is refused even for reading, which a bare POSIX open would
  // allow.
  const std::vector<Case> cases = {
      {"NONE.BIN", Access::kReadWrite, kFileNotFound},
      {"NODIR/QBX.EXE", Access::kReadOnly, kPathNotFound},
      {"QBX.EXE", Access::kReadWrite, kDenied},
      {"QBX.EXE", Access::kWriteOnly, kDenied},
      {"QBX.EXE", Access::kReadOnly, kDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = this->fs().open(this->at(c.name), c.access);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.refusal);
  }
}

TYPED_TEST(FileSystemContract, TheReadOnlyMarkRefusesWritingAndRemoval) {
  this->disk_.add_file("QBX.BAK", "old", true);
  for (const Access access : {Access::kReadWrite, Access::kWriteOnly}) {
    const auto refused = this->fs().open(this->at("QBX.BAK"), access);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kDenied);
  }
  const auto reader = this->fs().open(this->at("QBX.BAK"), Access::kReadOnly);
  ASSERT_TRUE(reader.ok());
  // Only the failure is required here, not a particular error.
  const auto written = this->fs().write(reader.value(), bytes_of("x"));
  EXPECT_FALSE(written.ok()) << "a write through a read-only handle";
  EXPECT_TRUE(this->fs().close(reader.value()).ok());
  // The reader is closed by now, so an open handle cannot be the cause of the refusal. POSIX
  // unlink goes by the rights of the directory, not those of the file, so the file system itself
  // has to honour the mark.
  const auto removal = this->fs().remove(this->at("QBX.BAK"));
  ASSERT_FALSE(removal.ok());
  EXPECT_EQ(removal.error(), kDenied);
  EXPECT_EQ(this->disk_.contents("QBX.BAK"), "old");
}

TYPED_TEST(FileSystemContract, CreateMakesAnEmptyFileAndRefusesANameThatIsThere) {
  this->disk_.add_file("QBX.BAK", "keep");
  this->disk_.add_directory("DIR.BAK");
  const auto made = this->fs().create(this->at("NEW.BAK"));
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(this->fs().close(made.value()).ok());
  EXPECT_EQ(this->disk_.contents("NEW.BAK"), "");
  // A taken name gets the same refusal whether a file or a directory holds it.
  for (const std::string_view name : {"QBX.BAK", "DIR.BAK"}) {
    SCOPED_TRACE(name);
    const auto again = this->fs().create(this->at(name));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), kDenied);
  }
  // The refused create must not have truncated the file.
  EXPECT_EQ(this->disk_.contents("QBX.BAK"), "keep");
  const auto nowhere = this->fs().create(this->at("NODIR/QBX.BAK"));
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error(), kPathNotFound);
}

TYPED_TEST(FileSystemContract, TransfersGoStraightToTheFileAtItsPointer) {
  this->disk_.add_file("DATA.BIN", "abcdefgh");
  const auto handle = this->fs().open(this->at("DATA.BIN"), Access::kReadWrite);
  ASSERT_TRUE(handle.ok());
  const Handle file = handle.value();
  // seek returns the new position counted from the start, so the end of 8 bytes is 8.
  EXPECT_EQ(this->fs().seek(file, 0, Origin::kEnd).value(), 8);
  EXPECT_EQ(this->fs().seek(file, 2, Origin::kStart).value(), 2);
  // Three bytes at offset 2 replace "cde", giving "abXYZfgh", and leave the pointer at 5.
  const auto written = this->fs().write(file, bytes_of("XYZ"));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value(), 3U);
  EXPECT_EQ(this->fs().seek(file, 0, Origin::kCurrent).value(), 5);
  // Past the end: the file grows to the bytes written.
  EXPECT_EQ(this->fs().seek(file, 10, Origin::kStart).value(), 10);
  // Written at offset 10 of an 8-byte file: offsets 8 and 9 become zero bytes and the length
  // becomes 11.
  ASSERT_TRUE(this->fs().write(file, bytes_of("!")).ok());
  EXPECT_EQ(this->fs().seek(file, 0, Origin::kStart).value(), 0);
  // The length is given because a string built from the literal alone would stop at the first zero
  // byte. read_all's 7-byte buffer needs more than one read for these 11 bytes.
  EXPECT_EQ(this->read_all(file), std::string("abXYZfgh\0\0!", 11));
  EXPECT_FALSE(this->fs().seek(file, -1, Origin::kStart).ok()) << "a place before the start";
  EXPECT_TRUE(this->fs().close(file).ok());
  EXPECT_EQ(this->disk_.contents("DATA.BIN"), std::string("abXYZfgh\0\0!", 11));
}

TYPED_TEST(FileSystemContract, IdentifyTellsTheSameFileUnderAnySpelling) {
  this->disk_.add_file("QBX.EXE", "MZ");
  this->disk_.add_file("OTHER.EXE", "MZ");
  const auto first = this->fs().open(this->at("QBX.EXE"), Access::kReadOnly);
  // full_path turns the other spelling into the one on the disk, and open is given that result.
  const auto path = this->fs().full_path("qbx.exe");
  ASSERT_TRUE(path.ok());
  const auto second = this->fs().open(path.value(), Access::kReadWrite);
  // Holds the same bytes as QBX.EXE, so an identity derived from the contents would fail the
  // comparison below.
  const auto other = this->fs().open(this->at("OTHER.EXE"), Access::kReadOnly);
  ASSERT_TRUE(first.ok() && second.ok() && other.ok());
  EXPECT_EQ(this->fs().identify(first.value()).value(),
            this->fs().identify(second.value()).value());
  EXPECT_NE(this->fs().identify(first.value()).value(), this->fs().identify(other.value()).value());
  for (const Handle handle : {first.value(), second.value(), other.value()}) {
    EXPECT_TRUE(this->fs().close(handle).ok());
  }
  // Nothing is opened between the two closes, so a reused handle cannot make the second one
  // succeed.
  EXPECT_FALSE(this->fs().close(first.value()).ok()) << "a handle closed twice";
}

TYPED_TEST(FileSystemContract, SearchFindsOrdinaryFilesByPatternRegardlessOfCase) {
  this->disk_.add_file("QBX.BAK", "1");
  this->disk_.add_file("qbx.bak2", "2");
  this->disk_.add_file("Other.Bak", "3");
  this->disk_.add_directory("DIR.BAK");
  const auto names = [&](std::string_view pattern) {
    std::vector<std::string> found;
    const auto matches = this->fs().search(this->at(pattern));
    EXPECT_TRUE(matches.ok()) << pattern;
    if (!matches.ok()) return found;
    for (const DirectoryMatch& match : matches.value()) found.push_back(match.path);
    // Sorted because directory order is not fixed; the expected lists are in byte order, "O"
    // before "Q".
    std::sort(found.begin(), found.end());
    return found;
  };
  // The pattern must cover the whole name, so qbx.bak2 stays out, and DIR.BAK does because it is a
  // directory.
  EXPECT_EQ(names("*.bak"), (std::vector<std::string>{this->at("Other.Bak"), this->at("QBX.BAK")}));
  // The question mark stands for one character; qbx.bak2 has one too many.
  EXPECT_EQ(names("QBX.BA?"), std::vector<std::string>{this->at("QBX.BAK")});
  EXPECT_EQ(names("QBX.BAK"), std::vector<std::string>{this->at("QBX.BAK")});
  // Without wildcards exactly the name given: another spelling is another file.
  EXPECT_EQ(names("qbx.BAK"), std::vector<std::string>{});
  // Finding nothing is a success with an empty list, as names() expects ok; only the missing
  // directory below is an error.
  EXPECT_EQ(names("NONE.BIN"), std::vector<std::string>{});
  EXPECT_EQ(names("DIR.BAK"), std::vector<std::string>{});
  const auto nowhere = this->fs().search(this->at("NODIR/*.BAK"));
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error(), kPathNotFound);
}

TYPED_TEST(FileSystemContract, RemoveDeletesOneFileAndRefusesWhatIsNotThere) {
  this->disk_.add_file("QBX.BAK", "old");
  this->disk_.add_file("QBX.EXE", "MZ");
  EXPECT_TRUE(this->fs().remove(this->at("QBX.BAK")).ok());
  EXPECT_EQ(this->disk_.contents("QBX.BAK"), std::nullopt);
  EXPECT_EQ(this->disk_.contents("QBX.EXE"), "MZ");
  const auto again = this->fs().remove(this->at("QBX.BAK"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), kFileNotFound);
}

TYPED_TEST(FileSystemContract, CreateGivesAHandleThatReadsWhatItWrote) {
  const auto made = this->fs().create(this->at("NEW.TMP"));
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(this->fs().write(made.value(), bytes_of("copy")).ok());
  EXPECT_TRUE(this->fs().flush(made.value()).ok());
  // The write left the pointer at 4, the end of the file, where read_all would find nothing.
  EXPECT_EQ(this->fs().seek(made.value(), 0, Origin::kStart).value(), 0);
  EXPECT_EQ(this->read_all(made.value()), "copy");
  EXPECT_TRUE(this->fs().close(made.value()).ok());
  EXPECT_FALSE(this->fs().flush(made.value()).ok()) << "a flush of a closed handle";
}

// The new file takes the old one's place in one step; the old one's open handle keeps
// its data.
TYPED_TEST(FileSystemContract, RenameReplacesTheFileOfTheNewName) {
  this->disk_.add_file("QBX.BAK", "old");
  this->disk_.add_file("QBXBAK.TMP", "new");
  // Opened before the rename and not read until after it, so its pointer is still at the start
  // when read_all runs.
  const auto old = this->fs().open(this->at("QBX.BAK"), Access::kReadOnly);
  ASSERT_TRUE(old.ok());
  EXPECT_TRUE(this->fs().rename(this->at("QBXBAK.TMP"), this->at("QBX.BAK")).ok());
  // Takes the path of the renamed file, not that of its directory.
  EXPECT_TRUE(this->fs().flush_directory(this->at("QBX.BAK")).ok());
  EXPECT_EQ(this->disk_.contents("QBX.BAK"), "new");
  EXPECT_EQ(this->disk_.contents("QBXBAK.TMP"), std::nullopt);
  EXPECT_EQ(this->read_all(old.value()), "old");
  EXPECT_TRUE(this->fs().close(old.value()).ok());
  // The new name need not exist beforehand.
  EXPECT_TRUE(this->fs().rename(this->at("QBX.BAK"), this->at("FRESH.BAK")).ok());
  EXPECT_EQ(this->disk_.contents("FRESH.BAK"), "new");
  // The first rename already took QBXBAK.TMP away, so the missing source is what gets reported.
  const auto missing = this->fs().rename(this->at("QBXBAK.TMP"), this->at("QBX.BAK"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), kFileNotFound);
  this->disk_.add_directory("DIR.BAK");
  EXPECT_FALSE(this->fs().rename(this->at("FRESH.BAK"), this->at("DIR.BAK")).ok())
      << "a directory replaced";
  // A refused rename leaves the source under its old name.
  EXPECT_EQ(this->disk_.contents("FRESH.BAK"), "new");
}

// A rename replaces only what it is told it may, and keeps both files otherwise; a
// leftover goes whatever its read-only mark.
TYPED_TEST(FileSystemContract, ARenameReplacesOnlyWhatWasChecked) {
  this->disk_.add_file("QBX.BAK", "old");
  this->disk_.add_file("OTHER.BAK", "other");
  this->disk_.add_file("QBXBAK.TMP", "new");
  const auto old = this->fs().identify(this->at("QBX.BAK"));
  const auto other = this->fs().identify(this->at("OTHER.BAK"));
  ASSERT_TRUE(old.ok() && other.ok());
  EXPECT_NE(old.value(), other.value());
  EXPECT_FALSE(this->fs().identify(this->at("NONE.BAK")).ok());
  const std::string from = this->at("QBXBAK.TMP");
  const std::string to = this->at("QBX.BAK");
  for (const auto& [replace, id] :
       {std::pair{Replace::kNone, FileId{}}, std::pair{Replace::kFile, other.value()}}) {
    const auto refused = this->fs().rename(from, to, replace, id);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kDenied);
    EXPECT_EQ(this->disk_.contents("QBX.BAK"), "old");
    EXPECT_EQ(this->disk_.contents("QBXBAK.TMP"), "new");
  }
  EXPECT_TRUE(this->fs().rename(from, to, Replace::kFile, old.value()).ok());
  EXPECT_EQ(this->disk_.contents("QBX.BAK"), "new");
  EXPECT_EQ(this->disk_.contents("QBXBAK.TMP"), std::nullopt);
  EXPECT_TRUE(this->fs().rename(to, this->at("FRESH.BAK"), Replace::kNone, {}).ok());
  EXPECT_EQ(this->disk_.contents("FRESH.BAK"), "new");
  this->disk_.add_file("LEFT.TMP", "left", true);
  EXPECT_TRUE(this->fs().remove_leftover(this->at("LEFT.TMP")).ok());
  EXPECT_EQ(this->disk_.contents("LEFT.TMP"), std::nullopt);
}

// One exclusive open at a time; shared ones are not kept out.
TYPED_TEST(FileSystemContract, AnExclusiveOpenKeepsOutTheNextOne) {
  this->disk_.add_file("QBX.EXE", "MZ");
  const std::string path = this->at("QBX.EXE");
  const auto held = this->fs().open(path, Access::kReadWrite, Links::kFollow, Sharing::kExclusive);
  ASSERT_TRUE(held.ok());
  for (const Access access : {Access::kReadWrite, Access::kWriteOnly, Access::kReadOnly}) {
    // Both opens come from one process, so the hold has to belong to the open itself: classic
    // POSIX record locks do not conflict within a process and would let this one through.
    const auto again = this->fs().open(path, access, Links::kFollow, Sharing::kExclusive);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(),
              (SystemError{Refusal::kAccessDenied, ExtendedError::kSharingViolation}));
  }
  // Without the sharing argument the open is a shared one, and it succeeds while the exclusive
  // handle is still held.
  const auto shared = this->fs().open(path, Access::kReadOnly);
  ASSERT_TRUE(shared.ok());
  EXPECT_TRUE(this->fs().close(shared.value()).ok());
  EXPECT_TRUE(this->fs().close(held.value()).ok());
  // Closing the holder has to release the file, so a new exclusive open now succeeds.
  const auto after = this->fs().open(path, Access::kReadOnly, Links::kFollow, Sharing::kExclusive);
  ASSERT_TRUE(after.ok()) << "the hold outlived its handle";
  EXPECT_TRUE(this->fs().close(after.value()).ok());
}

}  // namespace
}  // namespace tastpatch::platform
