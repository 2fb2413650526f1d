// PLATTEST.EXE: checks the DOS implementations of the platform interfaces inside MS-DOS,
// through the interfaces. Run in a folder holding READONLY.BAK ("old", read-only), the
// directory DIR.BAK and SUB\QBX.EXE ("MZ"), with standard output to a file. It prints one
// line per check (check_report.h), leaves what the host compares, and ends with the
// failures' count.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/check_report.h"
#include "platform/dos/dos_error_map.h"
#include "platform/dos/dos_file_system.h"

namespace {

using namespace tastpatch::platform;
using namespace tastpatch::platform::dos;
namespace calls = tastpatch::dos;
using calls::check;
using calls::check_equal;
using calls::print;

// These name the refusal alone; the other two parts keep their defaults, and number() brings them
// into the comparison as well.
constexpr SystemError kDenied{Refusal::kAccessDenied};
constexpr SystemError kFileNotFound{Refusal::kFileNotFound};
constexpr SystemError kPathNotFound{Refusal::kPathNotFound};

// Packs the three parts into one number, so that a single comparison covers them all: parts 1, 2
// and 3 give 0x010203.
std::uint32_t number(const SystemError& e) {
  return static_cast<std::uint32_t>(e.refusal) << 16 | static_cast<std::uint32_t>(e.extended) << 8 |
         static_cast<std::uint32_t>(e.device);
}

template <typename T>
bool check_refused(const char* name, const Result<T>& result, const SystemError& wanted) {
  // A result that succeeded has no error to compare, so it fails here, before error() is asked
  // for.
  if (result.ok()) return check(name, false, "succeeded, wanted refusal", 0, number(wanted));
  return check_equal(name, number(result.error()), number(wanted), "refusal");
}

// Compares by length, NULs included, but prints through C strings: on a failure, text after a NUL
// is not shown. The brackets make an empty text or a blank at the end visible.
bool check_text(const char* name, std::string_view seen, std::string_view wanted) {
  const bool passed = seen == wanted;
  check(name, passed);
  if (!passed) {
    print("  seen [");
    print(std::string(seen).c_str());
    print("], wanted [");
    print(std::string(wanted).c_str());
    print("]\r\n");
  }
  return passed;
}

// A view of the same bytes, not a copy: the text must outlive the call it is passed to.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// ---- The file system ----

DosFileSystem files;

// Reads from where the file pointer stands, not from the start. 11 bytes arrive as 7, then 4, then
// the 0 that ends the loop. A refused read ends it too, so it shows up as a text that is too
// short.
std::string read_all(Handle handle) {
  std::string bytes;
  std::array<std::byte, 7> piece{};  // odd on purpose: reads end part-way
  for (;;) {
    const auto count = files.read(handle, piece);
    if (!count.ok() || count.value() == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(piece.data()), count.value());
  }
}

// The file's bytes, or "(none)" when it cannot be opened.
std::string contents(const char* name) {
  const auto handle = files.open(name, Access::kReadOnly);
  if (!handle.ok()) return "(none)";
  std::string bytes = read_all(handle.value());
  (void)files.close(handle.value());
  return bytes;
}

// Prints a check line only when the file cannot be made. create() refuses a name that exists, so a
// file left over from an earlier run fails here and keeps its old bytes.
void add_file(const char* name, std::string_view bytes) {
  const auto made = files.create(name);
  if (!made.ok()) {
    check(name, false, "cannot create, refusal", number(made.error()), 0);
    return;
  }
  (void)files.write(made.value(), bytes_of(bytes));
  (void)files.close(made.value());
}

void check_full_path() {
  struct Case {
    const char* name;
    const char* path;
  };
  // The expected paths hold when the current directory is the root of C:. They cover both
  // separators, the change to upper case, "." and "..", a ".." that stops at the root, the empty
  // name for the directory itself, and a drive letter without a backslash.
  static const Case cases[] = {
      {"sub\\qbx.exe", "C:\\SUB\\QBX.EXE"},  {"sub/QBX.BAK", "C:\\SUB\\QBX.BAK"},
      {"QBX.EXE", "C:\\QBX.EXE"},            {"c:\\a\\.\\b\\..\\c", "C:\\A\\C"},
      {"..\\X", "C:\\X"},                    {"", "C:\\"},
      {"C:qbx.exe", "C:\\QBX.EXE"},
  };
  for (const Case& c : cases) {
    const auto resolved = files.full_path(c.name);
    check_text(c.name, resolved.ok() ? resolved.value() : "(refused)", c.path);
  }
  // Needs a machine without a drive Q:. The refusal itself is the general one; the device report
  // carries the reason.
  check_refused("full path on a drive that is not there", files.full_path("Q:X"),
                SystemError{Refusal::kOther, ExtendedError::kNone, DeviceReport::kUnknownUnit});
}

void check_open_refusals() {
  struct Case {
    const char* check;
    const char* name;
    Access access;
    SystemError refusal;
  };
  // A directory is refused for each kind of access, and so is a device name, which MS-DOS itself
  // would open: open() is for ordinary files.
  static const Case cases[] = {
      {"open a missing file", "NONE.BIN", Access::kReadWrite, kFileNotFound},
      {"open in a missing directory", "NODIR\\QBX.EXE", Access::kReadOnly, kPathNotFound},
      {"open a directory read-write", "DIR.BAK", Access::kReadWrite, kDenied},
      {"open a directory write-only", "DIR.BAK", Access::kWriteOnly, kDenied},
      {"open a directory read-only", "DIR.BAK", Access::kReadOnly, kDenied},
      {"open a device", "NUL", Access::kReadOnly, kDenied},
  };
  for (const Case& c : cases) check_refused(c.check, files.open(c.name, c.access), c.refusal);
}

void check_read_only() {
  check_refused("read-only refuses read-write", files.open("READONLY.BAK", Access::kReadWrite),
                kDenied);
  check_refused("read-only refuses write-only", files.open("READONLY.BAK", Access::kWriteOnly),
                kDenied);
  const auto reader = files.open("READONLY.BAK", Access::kReadOnly);
  // Without a handle the remaining checks have nothing to work on, so they are skipped after this
  // one failure.
  if (!check("read-only opens for reading", reader.ok())) return;
  check("write through a read-only handle is refused",
        !files.write(reader.value(), bytes_of("x")).ok());
  check("close the reader", files.close(reader.value()).ok());
  // The reader is closed by now, so the refusal comes from the read-only mark and not from an open
  // handle.
  check_refused("remove a read-only file", files.remove("READONLY.BAK"), kDenied);
  check_text("the read-only file stays", contents("READONLY.BAK"), "old\r\n");
}

void check_create() {
  const auto made = files.create("NEW.BAK");
  if (check("create a new file", made.ok())) {
    check("close the new file", files.close(made.value()).ok());
  }
  check_text("the new file is empty", contents("NEW.BAK"), "");
  // KEEP.BAK is not removed here: check_search expects to find it.
  add_file("KEEP.BAK", "keep");
  check_refused("create over a file", files.create("KEEP.BAK"), kDenied);
  check_refused("create over a read-only file", files.create("READONLY.BAK"), kDenied);
  check_refused("create over a directory", files.create("DIR.BAK"), kDenied);
  check_text("the file created over stays", contents("KEEP.BAK"), "keep");
  check_refused("create in a missing directory", files.create("NODIR\\QBX.BAK"), kPathNotFound);
  // NEW.BAK has to go, or it would turn up among the *.bak matches of check_search.
  check("remove the new file", files.remove("NEW.BAK").ok());
}

// Follows one file through a chain of steps, each of which relies on the pointer and the length
// that the step before left.
void check_transfers() {
  add_file("DATA.BIN", "abcdefgh");
  const auto handle = files.open("DATA.BIN", Access::kReadWrite);
  if (!check("open for transfers", handle.ok())) return;
  const Handle file = handle.value();
  check_equal("seek to the end", files.seek(file, 0, Origin::kEnd).value(), 8);
  check_equal("seek from the start", files.seek(file, 2, Origin::kStart).value(), 2);
  const auto written = files.write(file, bytes_of("XYZ"));
  // 99 stands for a refused write, a count that 3 bytes cannot give.
  check_equal("write 3 bytes", written.ok() ? written.value() : 99, 3);
  check_equal("the pointer follows", files.seek(file, 0, Origin::kCurrent).value(), 5);
  // To MS-DOS itself a write of 0 bytes means cutting the file off at the pointer. Here that would
  // leave 5 bytes, so the length of 8 on the next line shows that it did not happen.
  check_equal("write nothing", files.write(file, {}).value(), 0);
  check_equal("writing nothing leaves the length", files.seek(file, 0, Origin::kEnd).value(), 8);
  // Moving past the end does not lengthen the file; the write that follows does. "!" lands at
  // place 10, the length becomes 11, and places 8 and 9 between must read as 0.
  check_equal("seek past the end", files.seek(file, 10, Origin::kStart).value(), 10);
  check("write past the end", files.write(file, bytes_of("!")).ok());
  check_equal("seek back to the start", files.seek(file, 0, Origin::kStart).value(), 0);
  check_text("the file's bytes", read_all(file), std::string_view("abXYZfgh\0\0!", 11));
  // 11 - 3 = 8. The refused seeks below start from this place: 8 - 9 and 11 - 12 both come to -1,
  // and afterwards the pointer must still be at 8.
  check_equal("seek from the end backwards", files.seek(file, -3, Origin::kEnd).value(), 8);
  check("a place before the start is refused", !files.seek(file, -1, Origin::kStart).ok());
  check("before the start from here is refused", !files.seek(file, -9, Origin::kCurrent).ok());
  check("before the start from the end is refused", !files.seek(file, -12, Origin::kEnd).ok());
  check_equal("a refused seek leaves the pointer", files.seek(file, 0, Origin::kCurrent).value(), 8);
  // 0x12345 does not fit in 16 bits, so this fails if the upper half of the offset or of the
  // answer gets lost. Nothing is written there, and the file keeps its 11 bytes.
  check_equal("seek past 64 KiB", files.seek(file, 0x12345, Origin::kStart).value(), 0x12345);
  check("close after transfers", files.close(file).ok());
  check_text("the bytes on the disk", contents("DATA.BIN"), std::string_view("abXYZfgh\0\0!", 11));
  check("remove the data", files.remove("DATA.BIN").ok());
}

void check_identify() {
  add_file("QBX.EXE", "MZ");
  add_file("OTHER.EXE", "MZ");
  const auto first = files.open("QBX.EXE", Access::kReadOnly);
  const auto path = files.full_path("qbx.exe");
  // Opens the resolved spelling of the same file. If the path was refused, the empty name makes
  // the open fail, which the check below reports.
  const auto second = files.open(path.ok() ? path.value() : "", Access::kReadWrite);
  const auto other = files.open("OTHER.EXE", Access::kReadOnly);
  if (!check("open three handles", first.ok() && second.ok() && other.ok())) return;
  const auto id = [](Handle h) { return files.identify(h).value(); };
  check("one file under two spellings", id(first.value()) == id(second.value()));
  check("another file", id(first.value()) != id(other.value()));
  bool closed = true;
  for (const Handle h : {first.value(), second.value(), other.value()}) {
    // close() stands to the left of && so that it runs for each handle, even after an earlier one
    // has failed.
    closed = files.close(h).ok() && closed;
  }
  check("close the three", closed);
  // Nothing has been opened since, so the old handle number cannot belong to another file by now.
  check("a handle closed twice is refused", !files.close(first.value()).ok());
  check("a closed handle has no identity", !files.identify(first.value()).ok());
}

// Sorted, because a search answers in the system's own order. A refusal becomes the one entry
// "(refused)", which keeps it apart from a search that found nothing. With ids given, the
// identities are added in search order, not in the sorted one.
std::vector<std::string> names(const char* pattern, std::vector<FileId>* ids = nullptr) {
  std::vector<std::string> found;
  const auto matches = files.search(pattern);
  if (!matches.ok()) return {"(refused)"};
  for (const DirectoryMatch& match : matches.value()) {
    found.push_back(match.path);
    if (ids != nullptr) ids->push_back(match.id);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// An empty list gives an empty text, which is how the cases below write "no match".
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& item : list) out += (out.empty() ? "" : " ") + item;
  return out;
}

void check_search() {
  add_file("QBX.BAK", "1");
  add_file("OTHER.BAK", "3");
  struct Case {
    const char* pattern;
    const char* found;
  };
  // KEEP.BAK comes from check_create and READONLY.BAK from the folder. DIR.BAK fits *.bak too, but
  // it is a directory and must not be listed, not even under its exact name. No match is an empty
  // list, while a missing directory is a refusal.
  static const Case cases[] = {
      {"*.bak", "C:\\KEEP.BAK C:\\OTHER.BAK C:\\QBX.BAK C:\\READONLY.BAK"},
      {"QBX.BA?", "C:\\QBX.BAK"},
      {"QBX.BAK", "C:\\QBX.BAK"},
      {"qbx.BAK", "C:\\QBX.BAK"},  // letter case never matters on MS-DOS
      {"SUB\\*.*", "C:\\SUB\\QBX.EXE"},
      {"NONE.BIN", ""},
      {"DIR.BAK", ""},
      {"NODIR\\*.BAK", "(refused)"},
  };
  for (const Case& c : cases) check_text(c.pattern, joined(names(c.pattern)), c.found);
  check_refused("search in a missing directory", files.search("NODIR\\*.BAK"), kPathNotFound);

  const auto open = files.open("QBX.BAK", Access::kReadOnly);
  std::vector<FileId> ids;
  (void)names("qbx.bak", &ids);
  // The search must give the same identity as the open handle does, though the names differ in
  // letter case. The size is tested first, so that ids[0] exists.
  check("a match has the identity of the open file",
        open.ok() && ids.size() == 1 && ids[0] == files.identify(open.value()).value());
  if (open.ok()) (void)files.close(open.value());
}

void check_remove() {
  // QBX.BAK was made by check_search, and QBX.EXE, which must survive this, by check_identify.
  check("remove a file", files.remove("QBX.BAK").ok());
  check_text("the removed file is gone", contents("QBX.BAK"), "(none)");
  check_text("the other file stays", contents("QBX.EXE"), "MZ");
  check_refused("remove it again", files.remove("QBX.BAK"), kFileNotFound);
  check_refused("remove a directory", files.remove("DIR.BAK"), kDenied);
  check_refused("remove in a missing directory", files.remove("NODIR\\QBX.BAK"), kPathNotFound);
  // Clears away what the earlier checks made, without checking the result. KEEP.BAK is not in the
  // list and stays on the disk.
  for (const char* name : {"OTHER.BAK", "OTHER.EXE", "QBX.EXE"}) (void)files.remove(name);
}

// Hands codes straight to the mapping functions, so that no locked file, failing disk or empty
// printer is needed.
void check_error_maps() {
  struct RefusalCase {
    std::uint16_t code;
    Refusal refusal;
  };
  // 0x20 and 0x52 both become kAccessDenied here; the extended errors checked below are what keeps
  // them apart. 6 and 0x53 stand for codes without a refusal of their own.
  static const RefusalCase refusals[] = {
      {2, Refusal::kFileNotFound}, {3, Refusal::kPathNotFound}, {4, Refusal::kNoFreeHandle},
      {5, Refusal::kAccessDenied}, {8, Refusal::kNoMemory},     {0x20, Refusal::kAccessDenied},
      {0x52, Refusal::kAccessDenied}, {6, Refusal::kOther},     {0x53, Refusal::kOther},
  };
  bool all = true;
  for (const RefusalCase& c : refusals) {
    // Once a case has failed, the later ones are not tried, and the one line printed does not tell
    // which case it was.
    all = all && refusal_for(static_cast<calls::DosError>(c.code)) == c.refusal;
  }
  check("error codes to refusals", all);
  check("extended errors",
        extended_error_for(0x20) == ExtendedError::kSharingViolation &&
            extended_error_for(0x21) == ExtendedError::kLockViolation &&
            extended_error_for(0x52) == ExtendedError::kNoDirectoryEntry &&
            extended_error_for(0x02) == ExtendedError::kNone);
  struct ReportCase {
    std::uint8_t ah;
    std::uint8_t code;
    DeviceReport report;
  };
  // The same code can mean two things: 0x02 is a disk that is not ready with ah 0x00, but another
  // device with ah 0x80, where the top bit is set.
  static const ReportCase reports[] = {
      {0x01, 0x00, DeviceReport::kWriteProtected}, {0x00, 0x01, DeviceReport::kUnknownUnit},
      {0x80, 0x09, DeviceReport::kPrinterOutOfPaper}, {0x81, 0x0A, DeviceReport::kWriteFault},
      {0x00, 0x02, DeviceReport::kDiskNotReady},   {0x80, 0x02, DeviceReport::kDeviceNotReady},
      {0x01, 0x07, DeviceReport::kUnknownMedium},  {0x00, 0x0C, DeviceReport::kOtherDeviceError},
  };
  // Set again, or a failure among the refusals above would count against the reports as well.
  all = true;
  for (const ReportCase& c : reports) {
    all = all && device_report_for({.ah = c.ah, .drive = 0, .code = c.code}) == c.report;
  }
  check("critical reports to device reports", all);
}

}  // namespace

// The order matters: check_search needs the file that check_create leaves, and check_remove needs
// those of check_identify and check_search.
int main() {
  check_full_path();
  check_open_refusals();
  check_read_only();
  check_create();
  check_transfers();
  check_identify();
  check_search();
  check_remove();
  check_error_maps();
  return calls::failures();
}
