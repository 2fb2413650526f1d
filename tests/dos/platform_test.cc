// PLATTEST.EXE: checks the DOS implementations of the platform interfaces inside MS-DOS,
// through the interfaces. Run in a folder holding READONLY.BAK ("old", read-only), the
// directory DIR.BAK and SUB\QBX.EXE ("MZ"), with standard output to a file, PLATTEST=env
// check 42 in the environment, and either PLATTEST_INPUT=file with standard input from a file
// holding "j\r\nab" or PLATTEST_INPUT=console. It prints one line per check
// (check_report.h), leaves what the host compares, and ends with the failures' count.
// PLATTEST keys, run by LAUNCH.EXE, only echoes the keys typed ahead (echo_typed_keys).
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_error_map.h"
#include "platform/dos/dos_platform.h"
#include "runtime/line_input/key_decoder.h"
#include "tests/dos/check_report.h"
#include "tests/dos/platform_checks.h"
#include "tests/dos/test_calls.h"

namespace {

using namespace tastpatch::platform;
using namespace tastpatch::platform::dos;
using tastpatch::testing::check;
using tastpatch::testing::check_equal;
using tastpatch::testing::check_refused;
using tastpatch::testing::check_text;
using tastpatch::testing::drain_bios_keys;
using tastpatch::testing::number;
using tastpatch::testing::print;
using tastpatch::testing::read_keys;

// These leave the extended error and the device report at their defaults. check_refused compares
// all three parts, so a stray device report fails a check even when the refusal itself is right.
constexpr SystemError kDenied{Refusal::kAccessDenied};
constexpr SystemError kFileNotFound{Refusal::kFileNotFound};
constexpr SystemError kPathNotFound{Refusal::kPathNotFound};

// The span only points at the text, which must outlive it; the callers use it up within the same
// statement.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// ---- The file system ----

DosPlatform machine;
// The references name parts of one machine, so a break or a device report raised through one part
// can be looked for through another, as check_process does.
DosFileSystem& files = machine.files;

// Reads from where the file pointer stands, so a caller that has written or read must seek first,
// and leaves the pointer at the end. A refused read ends the loop just as the end of the file
// does, and shows only as text that is too short.
std::string read_all(Handle handle) {
  std::string bytes;
  // The 11 bytes of DATA.BIN, for one, come as 7, then 4, then 0, which ends the loop.
  std::array<std::byte, 7> piece{};  // odd on purpose: reads end part-way
  for (;;) {
    const auto count = files.read(handle, piece);
    if (!count.ok() || count.value() == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(piece.data()), count.value());
  }
}

// The file's bytes, or "(none)" when it cannot be opened.
std::string contents(const char* name) {
  // Every refusal gives "(none)", not only a missing file; checks that care about the reason use
  // check_refused.
  const auto handle = files.open(name, Access::kReadOnly);
  if (!handle.ok()) return "(none)";
  std::string bytes = read_all(handle.value());
  (void)files.close(handle.value());
  return bytes;
}

// The name must be free, since create refuses to replace a file. A failed create counts as a
// failed check of its own; a failed write or close shows only when the contents are compared
// later.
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
  static const Case cases[] = {
      {"sub\\qbx.exe", "C:\\SUB\\QBX.EXE"},
      {"sub/QBX.BAK", "C:\\SUB\\QBX.BAK"},
      {"QBX.EXE", "C:\\QBX.EXE"},
      {"c:\\a\\.\\b\\..\\c", "C:\\A\\C"},
      {"..\\X", "C:\\X"},
      {"", "C:\\"},
      {"C:qbx.exe", "C:\\QBX.EXE"},
  };
  for (const Case& c : cases) {
    const auto resolved = files.full_path(c.name);
    check_text(c.name, resolved.ok() ? resolved.value() : "(refused)", c.path);
  }
  // Here the reason is in the device report and not in the refusal, which is only kOther. The
  // machine must have no drive Q.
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
  // A missing file and a missing directory must stay distinguishable. A directory and a device are
  // refused in the same way as a protected file; MS-DOS itself would open NUL, so that refusal is
  // a rule of the interface.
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

// READONLY.BAK must come through unharmed, because check_create, check_search and check_replace
// still count on the file and on its contents.
void check_read_only() {
  check_refused("read-only refuses read-write", files.open("READONLY.BAK", Access::kReadWrite),
                kDenied);
  check_refused("read-only refuses write-only", files.open("READONLY.BAK", Access::kWriteOnly),
                kDenied);
  const auto reader = files.open("READONLY.BAK", Access::kReadOnly);
  if (!check("read-only opens for reading", reader.ok())) return;
  // The open succeeded, so the refusal has to come from the write; the contents compared at the
  // end show that nothing got through.
  check("write through a read-only handle is refused",
        !files.write(reader.value(), bytes_of("x")).ok());
  check("close the reader", files.close(reader.value()).ok());
  check_refused("remove a read-only file", files.remove("READONLY.BAK"), kDenied);
  check_text("the read-only file stays", contents("READONLY.BAK"), "old\r\n");
}

// Leaves KEEP.BAK behind, which check_search expects in its list of *.bak files. NEW.BAK must go
// for the same reason: it would be one match too many.
void check_create() {
  const auto made = files.create("NEW.BAK");
  if (check("create a new file", made.ok())) {
    check("close the new file", files.close(made.value()).ok());
  }
  check_text("the new file is empty", contents("NEW.BAK"), "");
  add_file("KEEP.BAK", "keep");
  check_refused("create over a file", files.create("KEEP.BAK"), kDenied);
  check_refused("create over a read-only file", files.create("READONLY.BAK"), kDenied);
  check_refused("create over a directory", files.create("DIR.BAK"), kDenied);
  check_text("the file created over stays", contents("KEEP.BAK"), "keep");
  check_refused("create in a missing directory", files.create("NODIR\\QBX.BAK"), kPathNotFound);
  check("remove the new file", files.remove("NEW.BAK").ok());
}

void check_transfers() {
  add_file("DATA.BIN", "abcdefgh");
  const auto handle = files.open("DATA.BIN", Access::kReadWrite);
  if (!check("open for transfers", handle.ok())) return;
  const Handle file = handle.value();
  // From here on each step counts on the pointer and the length the one before it left, so steps
  // cannot be moved or dropped singly.
  check_equal("seek to the end", files.seek(file, 0, Origin::kEnd).value(), 8);
  check_equal("seek from the start", files.seek(file, 2, Origin::kStart).value(), 2);
  const auto written = files.write(file, bytes_of("XYZ"));
  // A refusal shows as 99, which cannot be taken for the 3 bytes wanted. Writing XYZ at 2 turns
  // abcdefgh into abXYZfgh and puts the pointer at 5.
  check_equal("write 3 bytes", written.ok() ? written.value() : 99, 3);
  check_equal("the pointer follows", files.seek(file, 0, Origin::kCurrent).value(), 5);
  // For MS-DOS a write of no bytes cuts the file off at the pointer, here at 5. The length of 8
  // checked next shows that an empty write through the interface does not do that.
  check_equal("write nothing", files.write(file, {}).value(), 0);
  check_equal("writing nothing leaves the length", files.seek(file, 0, Origin::kEnd).value(), 8);
  // Seeking alone does not lengthen the file; the one byte written at 10 does, to 11 bytes.
  check_equal("seek past the end", files.seek(file, 10, Origin::kStart).value(), 10);
  check("write past the end", files.write(file, bytes_of("!")).ok());
  check_equal("seek back to the start", files.seek(file, 0, Origin::kStart).value(), 0);
  // Bytes 8 and 9 are the gap the seek jumped over and are wanted as zeros. The length 11 is given
  // because the literal would otherwise end at the first zero.
  check_text("the file's bytes", read_all(file), std::string_view("abXYZfgh\0\0!", 11));
  check_equal("seek from the end backwards", files.seek(file, -3, Origin::kEnd).value(), 8);
  // The three refused seeks all aim at place -1: 0 - 1 from the start, 8 - 9 from the pointer, and
  // 11 - 12 from the end.
  check("a place before the start is refused", !files.seek(file, -1, Origin::kStart).ok());
  check("before the start from here is refused", !files.seek(file, -9, Origin::kCurrent).ok());
  check("before the start from the end is refused", !files.seek(file, -12, Origin::kEnd).ok());
  check_equal("a refused seek leaves the pointer", files.seek(file, 0, Origin::kCurrent).value(),
              8);
  // The offset needs both 16-bit halves, 1 and 0x2345; losing the upper one would give 0x2345.
  // Nothing is written there, so the file keeps its 11 bytes, as the check of the disk confirms.
  check_equal("seek past 64 KiB", files.seek(file, 0x12345, Origin::kStart).value(), 0x12345);
  check("close after transfers", files.close(file).ok());
  check_text("the bytes on the disk", contents("DATA.BIN"), std::string_view("abXYZfgh\0\0!", 11));
  check("remove the data", files.remove("DATA.BIN").ok());
}

// Opens one file under a relative and a full name and a second file with equal contents, so
// identity can rest neither on the spelling nor on the bytes. Both EXE files stay for
// check_remove.
void check_identify() {
  add_file("QBX.EXE", "MZ");
  add_file("OTHER.EXE", "MZ");
  const auto first = files.open("QBX.EXE", Access::kReadOnly);
  const auto path = files.full_path("qbx.exe");
  const auto second = files.open(path.ok() ? path.value() : "", Access::kReadWrite);
  const auto other = files.open("OTHER.EXE", Access::kReadOnly);
  if (!check("open three handles", first.ok() && second.ok() && other.ok())) return;
  const auto id = [](Handle h) { return files.identify(h).value(); };
  check("one file under two spellings", id(first.value()) == id(second.value()));
  check("another file", id(first.value()) != id(other.value()));
  bool closed = true;
  for (const Handle h : {first.value(), second.value(), other.value()}) {
    // The close stands before && so that it runs for each handle, even after an earlier one
    // failed.
    closed = files.close(h).ok() && closed;
  }
  check("close the three", closed);
  // Nothing may be opened between the closing and these two checks: MS-DOS gives freed handle
  // numbers out again, and the old number would then name another file.
  check("a handle closed twice is refused", !files.close(first.value()).ok());
  check("a closed handle has no identity", !files.identify(first.value()).ok());
}

// The paths are sorted because a directory lists its entries in no useful order. The ids keep the
// order of the search and so do not line up with the sorted paths when there are several matches.
// A refused search gives the one entry "(refused)", which keeps it apart from a search that found
// nothing.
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

// An empty list gives an empty text, so in check_search "" means that the search succeeded without
// a match.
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
  // The first row needs KEEP.BAK from check_create, READONLY.BAK from the host and the two files
  // just added; any other .BAK file left in the folder breaks it. DIR.BAK is missing from it, and
  // finds nothing by its own name, because directories are no matches. For the same reason SUB\*.*
  // does not give "." and "..".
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

  // The identity from a directory search and the one from an open handle are found by different
  // calls but must be equal, or a file found by searching could not be recognised as one already
  // open.
  const auto open = files.open("QBX.BAK", Access::kReadOnly);
  std::vector<FileId> ids;
  (void)names("qbx.bak", &ids);
  // The size is tested before ids[0] is read, since a failed search leaves the list empty.
  check("a match has the identity of the open file",
        open.ok() && ids.size() == 1 && ids[0] == files.identify(open.value()).value());
  if (open.ok()) (void)files.close(open.value());
}

// Uses up the files that check_identify and check_search left, so it has to run after both.
// KEEP.BAK stays.
void check_remove() {
  check("remove a file", files.remove("QBX.BAK").ok());
  check_text("the removed file is gone", contents("QBX.BAK"), "(none)");
  // QBX.EXE differs from the removed file only in its extension.
  check_text("the other file stays", contents("QBX.EXE"), "MZ");
  check_refused("remove it again", files.remove("QBX.BAK"), kFileNotFound);
  check_refused("remove a directory", files.remove("DIR.BAK"), kDenied);
  check_refused("remove in a missing directory", files.remove("NODIR\\QBX.BAK"), kPathNotFound);
  for (const char* name : {"OTHER.BAK", "OTHER.EXE", "QBX.EXE"}) (void)files.remove(name);
}

// The backup's way into place: a copy read through the handle that made it, flushed, and
// renamed over the old file, which 56h cannot replace by itself.
void check_replace() {
  const auto made = files.create("NEW.TMP");
  if (!check("create the copy", made.ok())) return;
  check("write the copy", files.write(made.value(), bytes_of("copy")).ok());
  check("flush the copy", files.flush(made.value()).ok());
  // Writing left the pointer at 4, the end of the copy; without the seek read_all would give an
  // empty text.
  check_equal("back to the copy's start", files.seek(made.value(), 0, Origin::kStart).value(), 0);
  check_text("the creating handle reads", read_all(made.value()), "copy");
  check("close the copy", files.close(made.value()).ok());
  // As in check_identify, no file may be opened between the close and this call, or the handle's
  // number could be in use again.
  check_refused("flush a closed handle", files.flush(made.value()), SystemError{Refusal::kOther});
  add_file("OLD.BAK", "old");
  check("rename over a file", files.rename("NEW.TMP", "OLD.BAK").ok());
  check_text("the copy has the new name", contents("OLD.BAK"), "copy");
  check_text("the old name is free", contents("NEW.TMP"), "(none)");
  check("flush the directory", files.flush_directory("OLD.BAK").ok());
  // A refused replacement must leave both sides alone: the target keeps its contents and the
  // source its name, which the next two checks read back.
  check_refused("rename over a read-only file", files.rename("OLD.BAK", "READONLY.BAK"), kDenied);
  check_text("the read-only file is not replaced", contents("READONLY.BAK"), "old\r\n");
  check_text("the file not renamed stays", contents("OLD.BAK"), "copy");
  // FREE.BAK must still be free after this refusal, since the next step renames to it.
  check_refused("rename a missing file", files.rename("NONE.TMP", "FREE.BAK"), kFileNotFound);
  check("rename to a free name", files.rename("OLD.BAK", "FREE.BAK").ok());
  check_text("the file under the free name", contents("FREE.BAK"), "copy");
  // Without SHARE the sharing mode changes nothing, so only the open itself is checked here.
  const auto held = files.open("FREE.BAK", Access::kReadWrite, Links::kFollow, Sharing::kExclusive);
  if (check("open denying others to write", held.ok())) {
    check_text("read what is held", read_all(held.value()), "copy");
    check("close what is held", files.close(held.value()).ok());
  }
  check("remove the renamed file", files.remove("FREE.BAK").ok());
  // Replacing only what was checked: nothing, where nothing was found.
  const auto copy = files.create("NEW.TMP");
  if (check("create another copy", copy.ok())) (void)files.close(copy.value());
  // CAME.BAK plays a file that turned up after the caller had looked and found nothing.
  add_file("CAME.BAK", "came");
  // The same rename with the default arguments would replace the file, as it did with OLD.BAK.
  // With Replace::kNone it must refuse and leave NEW.TMP in place, because the rename to FREE.BAK
  // below needs it.
  check_refused("rename where nothing may stand",
                files.rename("NEW.TMP", "CAME.BAK", Replace::kNone, {}), kDenied);
  check_text("what came stays", contents("CAME.BAK"), "came");
  check("rename where nothing stands",
        files.rename("NEW.TMP", "FREE.BAK", Replace::kNone, {}).ok());
  // A leftover goes whatever its read-only mark.
  add_file("LEFT.TMP", "left");
  // The mark is set through the calls layer directly. A plain remove refuses such a file, as
  // check_read_only shows, so success here belongs to remove_leftover alone.
  check("mark the leftover read-only",
        calls::set_attributes("LEFT.TMP", calls::kAttributeReadOnly).ok());
  check("remove a read-only leftover", files.remove_leftover("LEFT.TMP").ok());
  check_text("the leftover is gone", contents("LEFT.TMP"), "(none)");
  for (const char* name : {"CAME.BAK", "FREE.BAK"}) (void)files.remove(name);
}

void check_error_maps() {
  struct RefusalCase {
    std::uint16_t code;
    Refusal refusal;
  };
  // Several codes share one refusal: 5, 0x20 and 0x52 all become kAccessDenied. The extended error
  // checked below is what still tells the last two apart. Codes 6 and 0x53 have no refusal of
  // their own and become kOther.
  static const RefusalCase refusals[] = {
      {2, Refusal::kFileNotFound},    {3, Refusal::kPathNotFound}, {4, Refusal::kNoFreeHandle},
      {5, Refusal::kAccessDenied},    {8, Refusal::kNoMemory},     {0x20, Refusal::kAccessDenied},
      {0x52, Refusal::kAccessDenied}, {6, Refusal::kOther},        {0x53, Refusal::kOther},
  };
  // One line of the report stands for the whole table: after the first wrong row all stays false
  // and the remaining rows are no longer looked up.
  bool all = true;
  for (const RefusalCase& c : refusals) {
    all = all && refusal_for(static_cast<calls::DosError>(c.code)) == c.refusal;
  }
  check("error codes to refusals", all);
  check("extended errors", extended_error_for(0x20) == ExtendedError::kSharingViolation &&
                               extended_error_for(0x21) == ExtendedError::kLockViolation &&
                               extended_error_for(0x52) == ExtendedError::kNoDirectoryEntry &&
                               extended_error_for(0x02) == ExtendedError::kNone);
  struct ReportCase {
    std::uint8_t ah;
    std::uint8_t code;
    DeviceReport report;
  };
  // The code alone does not decide; the top bit of AH tells a disk from another device. Code 2 is
  // kDiskNotReady with AH 0x00 but kDeviceNotReady with AH 0x80.
  static const ReportCase reports[] = {
      {0x01, 0x00, DeviceReport::kWriteProtected},    {0x00, 0x01, DeviceReport::kUnknownUnit},
      {0x80, 0x09, DeviceReport::kPrinterOutOfPaper}, {0x81, 0x0A, DeviceReport::kWriteFault},
      {0x00, 0x02, DeviceReport::kDiskNotReady},      {0x80, 0x02, DeviceReport::kDeviceNotReady},
      {0x01, 0x07, DeviceReport::kUnknownMedium},     {0x00, 0x0C, DeviceReport::kOtherDeviceError},
  };
  all = true;
  for (const ReportCase& c : reports) {
    all = all && device_report_for({.ah = c.ah, .drive = 0, .code = c.code}) == c.report;
  }
  check("critical reports to device reports", all);
}

// ---- The console device, the keyboard and the process ----

DosKeyboard& keyboard = machine.keyboard;
DosConsoleDevice& console = machine.console;
DosProcess& process = machine.process;

void check_console_test(bool input_is_file) {
  // Holds only when the program is started with standard output sent to a file, as the report
  // needs anyway.
  check("redirected output is no console", !console.is_console(StandardHandle::kOutput));
  check("standard input is the console or not",
        console.is_console(StandardHandle::kInput) == !input_is_file);
  // print begins this line of the report and write_output ends it. Nothing is checked here;
  // whether the text arrived shows only in the finished output.
  print("ok write_output: ");
  console.write_output("written with 40h\r\n");
  check("utf8: typed characters come in UTF-8", console.utf8());
  struct Glyph {
    char32_t code_point;
    const char* bytes;
  };
  // The glyphs are single bytes of the screen's character set, not UTF-8: U+00FC becomes 0x81.
  // Values such as 0x01 and 0x1B are pictures here and not control codes, and a character without
  // a glyph becomes "?".
  static const Glyph glyphs[] = {
      {U'A', "A"},         {U' ', " "},         {U'\u00FC', "\x81"}, {U'\u00DC', "\x9A"},
      {U'\u263A', "\x01"}, {U'\u2190', "\x1B"}, {U'\u00A0', "\xFF"}, {U'\u4E00', "?"},
  };
  bool all = true;
  for (const Glyph& g : glyphs) all = all && console.screen_glyph(g.code_point) == g.bytes;
  check("screen glyphs are the code page 437 bytes", all);
}

// Each BIOS key through the key decoder, as the line input reads it.
void check_key_translation() {
  using tastpatch::runtime::Key;
  using tastpatch::runtime::KeyDecoder;
  using tastpatch::runtime::KeyKind;
  // A raw key has the scan code in its upper byte and the character in its lower one: 0x1E61 is
  // scan code 0x1E with 'a'. The byte counts only for kStore; in the other rows 0 is a filler.
  struct Case {
    calls::RawKey key;
    KeyKind kind;
    unsigned char byte;
  };
  // Keys without a character come with 0x00 or 0xE0 in the lower byte, so 0x4B00 and 0x4BE0 are
  // both Left, while 0xE02F is a real '/'. The rows with 0x81, 0x9A and 0xE1 go the long way
  // round: key_bytes gives the character in UTF-8 and the decoder must bring back the same single
  // byte.
  static const Case cases[] = {
      {0x1C0D, KeyKind::kEnter, 0},     {0xE00D, KeyKind::kEnter, 0},
      {0x0E08, KeyKind::kBackspace, 0}, {0x0F09, KeyKind::kTab, 0},
      {0x1E61, KeyKind::kStore, 'a'},   {0x2400, KeyKind::kBeep, 0},  // Alt-J
      {0x1A81, KeyKind::kStore, 0x81},  {0x0C9A, KeyKind::kStore, 0x9A},
      {0x35E1, KeyKind::kStore, 0xE1},  {0xE02F, KeyKind::kStore, '/'},
      {0x2E03, KeyKind::kBreak, 0},     {0x1414, KeyKind::kToggleLabels, 0},
      {0x4B00, KeyKind::kLeft, 0},      {0x4BE0, KeyKind::kLeft, 0},
      {0x4D00, KeyKind::kRight, 0},     {0x4700, KeyKind::kHome, 0},
      {0x4F00, KeyKind::kEnd, 0},       {0x5200, KeyKind::kInsert, 0},
      {0x53E0, KeyKind::kDelete, 0},    {0x7300, KeyKind::kWordLeft, 0},
      {0x7400, KeyKind::kWordRight, 0}, {0x7500, KeyKind::kClearToEnd, 0},
      {0x4800, KeyKind::kBeep, 0},      {0x5000, KeyKind::kBeep, 0},
      {0x7700, KeyKind::kBeep, 0},      {0x7600, KeyKind::kBeep, 0},
      {0x3B00, KeyKind::kFunction, 0},  {0x4400, KeyKind::kFunction, 0},
      {0x8500, KeyKind::kFunction, 0},  {0x8600, KeyKind::kFunction, 0},
      {0x5400, KeyKind::kFunction, 0},  {0x8C00, KeyKind::kFunction, 0},
  };
  int wrong = 0;
  std::uint32_t first_wrong = 0;
  for (const Case& c : cases) {
    // A new decoder for each key keeps an unfinished sequence from spoiling the rows after it.
    KeyDecoder decoder(console.utf8());
    std::vector<Key> keys;
    for (const char b : key_bytes(c.key)) {
      // The cast matters for bytes from 0x80 up, which are negative where char is signed.
      for (const auto& event : decoder.feed(static_cast<unsigned char>(b))) {
        if (const Key* key = std::get_if<Key>(&event)) keys.push_back(*key);
      }
    }
    // The key must be complete as well as right: a decoder still waiting, or a second key out of
    // the same bytes, counts as wrong.
    const bool right = !decoder.waiting() && keys.size() == 1 && keys[0].kind == c.kind &&
                       (c.kind != KeyKind::kStore || keys[0].byte == c.byte);
    // Counts every wrong row but keeps only the first key, which the report then shows.
    if (!right && wrong++ == 0) first_wrong = c.key;
  }
  check("BIOS keys decode as their keys", wrong == 0, "first wrong key", first_wrong, 0);
  KeyDecoder decoder(console.utf8());
  // Esc is the single byte 0x1B, which also begins the sequences of the arrow keys. The decoder
  // therefore gives nothing when it is fed, and the Esc key only once timeout() says that no more
  // will follow.
  const std::string esc = key_bytes(0x011B);
  const bool nothing_yet =
      esc.size() == 1 && decoder.feed(static_cast<unsigned char>(esc[0])).empty();
  const auto after_wait = decoder.timeout();
  check("Esc then a wait is Esc", nothing_yet && after_wait.size() == 1 &&
                                      std::get<Key>(after_wait[0]).kind == KeyKind::kClear);
  // The BIOS puts 0x0000 into its buffer for Ctrl-Break, so this raw key must not turn into a zero
  // byte of input.
  check("Ctrl-Break is no byte", key_bytes(0x0000).empty());
}

void check_typed_keys() {
  drain_bios_keys();
  // Left, a, Esc, b, Ctrl-Break and Enter go into the BIOS buffer at once, and the checks below
  // take them out in that order. Keys left from before would shift every expected text, hence the
  // drain first.
  for (const calls::RawKey key :
       {calls::RawKey{0x4B00}, calls::RawKey{0x1E61}, calls::RawKey{0x011B}, calls::RawKey{0x3062},
        calls::RawKey{0x0000}, calls::RawKey{0x1C0D}}) {
    (void)calls::put_key(key);
  }
  // read_keys never stores kByte, so a status left unset could not pass for the timeout wanted.
  InputStatus status = InputStatus::kByte;
  // 50 ms, as the line input waits for the rest of a sequence.
  check_text("typed keys as bytes", read_keys(keyboard, &status, 50), "\x1b[Da\x1b");
  check_equal("a lone Esc is followed by a timeout", static_cast<std::uint32_t>(status),
              static_cast<std::uint32_t>(InputStatus::kTimeout), "status");
  // The b was already waiting when the timeout was reported. Had it followed Esc without that
  // pause, a decoder could have taken the two for one sequence.
  check_text("the key after Esc stays a key", read_keys(keyboard, &status, 50), "b");
  check_equal("Ctrl-Break", static_cast<std::uint32_t>(status),
              static_cast<std::uint32_t>(InputStatus::kBreak), "status");
  check_text("and on after it", std::string(1, static_cast<char>(keyboard.read_key(-1).byte)),
             "\r");
  // The word at 0x40:0x6C is the low half of the BIOS tick count, with a tick about every 55 ms.
  const std::uint16_t before = calls::far_read_word({0x40, 0x6C});
  const InputByte none = keyboard.read_key(100);
  const std::uint16_t after = calls::far_read_word({0x40, 0x6C});
  check("a wait without keys runs out", none.status == InputStatus::kTimeout);
  // 100 ms are about 1.8 ticks, so 2 are wanted. Cutting the difference to 16 bits keeps it right
  // when the word wraps: from 0xFFFF to 0x0001 is 2.
  check("and lasts at least its time", static_cast<std::uint16_t>(after - before) >= 2, "ticks",
        static_cast<std::uint16_t>(after - before), 2);
  // The Ctrl-Break was already reported by read_key above and must not be reported a second time
  // here.
  check("no break waits", !keyboard.take_break());
}

void check_redirected_input(bool input_is_file) {
  // With the console as input there is no known text to compare, and reading would wait for
  // somebody to type.
  if (!input_is_file) return;
  std::string bytes;
  InputByte input;
  // The assignment keeps the status that ended the loop for the check after it. CR and LF must
  // both come through unchanged, which makes 6 bytes in all.
  while ((input = keyboard.read_input()).status == InputStatus::kByte) {
    bytes += static_cast<char>(input.byte);
  }
  check_text("redirected input byte by byte", bytes, "j\r\nab");
  check_equal("then its end", static_cast<std::uint32_t>(input.status),
              static_cast<std::uint32_t>(InputStatus::kEnd), "status");
  check("and its end again", keyboard.read_input().status == InputStatus::kEnd);
}

void check_process(bool input_is_file) {
  const calls::Version dos = calls::dos_version();
  const SystemVersion version = process.version();
  check("version", version.major == dos.major && version.minor == dos.minor && dos.major >= 3);
  const std::vector<std::string> strings = process.environment();
  // Compares whole strings, so both the name and the value must be as the host set them.
  const auto has = [&](const char* s) {
    return std::find(strings.begin(), strings.end(), s) != strings.end();
  };
  check("environment", has("PLATTEST=env check 42") &&
                           has(input_is_file ? "PLATTEST_INPUT=file" : "PLATTEST_INPUT=console"));
  // In memory an empty string marks the end of the environment; it must not be handed on as an
  // entry.
  check("no empty environment string",
        std::find(strings.begin(), strings.end(), "") == strings.end());

  const bool was = calls::break_checking();
  // Switched on first, so that both take_over turning it off and hand_back restoring it can be
  // seen. The setting found before is put back further down.
  calls::set_break_checking(true);
  // Both vectors must be read before take_over, as they are what hand_back is measured against.
  const calls::FarPointer break_vector = calls::get_vector(0x23);
  const calls::FarPointer critical_vector = calls::get_vector(0x24);
  process.take_over();
  check("take over INT 23h", calls::get_vector(0x23) == calls::break_handler());
  check("take over INT 24h", calls::get_vector(0x24) == calls::critical_error_handler());
  check("break checking off", !calls::break_checking());

  // A Ctrl-C that MS-DOS passed to INT 23h is a break for the line input, once.
  (void)calls::call_handler(calls::get_vector(0x23), {});
  // The operands run from left to right: the first call takes the break, and the second must find
  // none.
  check("a break through INT 23h", keyboard.take_break() && !keyboard.take_break());
  (void)calls::call_handler(calls::get_vector(0x23), {});
  check("ends a wait for a key", keyboard.read_key(-1).status == InputStatus::kBreak);
  // A critical error during a request: the request fails and its report comes with it.
  (void)calls::call_handler(calls::get_vector(0x24), {.ax = 0x0001, .di = 0x0002});
  // The handler was called with AH 0 and DI 2, the same pair that the table in check_error_maps
  // turns into kDiskNotReady. The refusal stays that of the missing file, with the report added.
  check_refused(
      "a critical report goes with the refusal", files.open("NONE.BIN", Access::kReadOnly),
      SystemError{Refusal::kFileNotFound, ExtendedError::kNone, DeviceReport::kDiskNotReady});
  // The same open once more: the report was used up by the refusal before and must not stick to
  // later ones.
  check_refused("and only with that one", files.open("NONE.BIN", Access::kReadOnly), kFileNotFound);

  process.hand_back();
  check("hand back the vectors",
        calls::get_vector(0x23) == break_vector && calls::get_vector(0x24) == critical_vector);
  check("break checking as found", calls::break_checking());
  // Handing back twice must be harmless, so that more than one way out of a run may do it.
  process.hand_back();
  check("a second hand back changes nothing", calls::get_vector(0x24) == critical_vector);
  calls::set_break_checking(was);

  check("a screen repair that fits", process.set_screen_repair(std::string(kMaxScreenRepair, 'x')));
  // One character over the limit must change nothing. The other letter, y, would show a repair
  // that was cut to length and stored all the same.
  check("one too long is refused, the old one kept",
        !process.set_screen_repair(std::string(kMaxScreenRepair + 1, 'y')) &&
            process.screen_repair() == std::string(kMaxScreenRepair, 'x'));
  check("an empty repair", process.set_screen_repair("") && process.screen_repair().empty());

  for (const calls::RawKey key :
       {calls::RawKey{0x1E61}, calls::RawKey{0x4B00}, calls::RawKey{0x0000}}) {
    (void)calls::put_key(key);
  }
  // Asks the terminal for the cursor's position; a driver that knows the sequence answers by way
  // of the keyboard input.
  console.write_terminal("\x1b[6n");  // an answer not read yet goes too
  process.discard_type_ahead();
  // Type-ahead can sit in two places, the BIOS buffer and the bytes the keyboard object has taken
  // but not given out, so both are looked at.
  check("discard the type-ahead", !calls::waiting_key(false).waiting);
  check("and what the keyboard held", keyboard.read_key(0).status == InputStatus::kTimeout);
}

// A Ctrl-Break of before the run, which MS-DOS leaves in the BIOS's flag, is none of the run's:
// the keys typed after the last answer stay for the caller when the run hands back.
void check_break_before_run() {
  // The result below is built from exactly two keys, so the buffer must be empty at the start.
  drain_bios_keys();
  const bool was = calls::break_checking();
  // Off, so that no call before the take-over acts on the flag, as FreeDOS would.
  calls::set_break_checking(false);
  const calls::FarPointer flags{0x40, 0x70};
  // The flag is the top bit of the byte at 0x40:0x71. As a word from 0x70 is little-endian, 0x8000
  // sets just that bit and writes the byte at 0x70 back as it was.
  calls::far_write_word(flags, calls::far_read_word(flags) | 0x8000);
  process.take_over();
  // Typed after take_over and before hand_back, these keys would be lost if the old flag were
  // taken for a break of this run.
  for (const calls::RawKey key : {calls::RawKey{0x1E61}, calls::RawKey{0x3062}}) {
    (void)calls::put_key(key);
  }
  process.hand_back();
  // Each key moves the ones before it up by 16 bits: 0x1E61, then 0x3062, give 0x1E613062. A lost
  // key, a changed order or an extra key gives another number.
  std::uint32_t kept = 0;
  while (calls::waiting_key(false).waiting) kept = kept << 16 | calls::read_key(false);
  check_equal("a break of before the run leaves the keys typed", kept, 0x1E613062, "keys");
  calls::set_break_checking(was);
}

// PLATTEST keys: the keys typed before the start, as the line input reads them, in hex,
// with the waits that ran out and the breaks, up to Enter.
int echo_typed_keys() {
  std::string line;
  for (;;) {
    const InputByte input = keyboard.read_key(50);
    if (input.status == InputStatus::kTimeout) {
      line += "timeout ";
    } else if (input.status == InputStatus::kBreak) {
      line += "break ";
    } else {
      // Upper half of the byte first, so Esc, 0x1B, is written as 1B.
      constexpr char kDigits[] = "0123456789ABCDEF";
      line += kDigits[input.byte >> 4];
      line += kDigits[input.byte & 0xF];
      line += ' ';
      // Enter is written before the loop ends, so the line is never empty afterwards.
      if (input.byte == '\r') break;
    }
  }
  // Every entry ends in a space, and the last one becomes the CR: a and Enter give "61 0D"
  // followed by CR LF.
  line.back() = '\r';
  line += '\n';
  console.write_output(line);
  return 0;
}

}  // namespace

int main() {
  char tail[128];
  calls::copy_command_tail(tail);
  // MS-DOS keeps the blank between the program's name and its arguments in the command tail, hence
  // the leading space.
  if (std::strcmp(tail, " keys") == 0) return echo_typed_keys();
  // The order matters: check_search lists a file left by check_create, and check_remove deletes
  // what check_identify and check_search left, which also clears the names for check_replace.
  check_full_path();
  check_open_refusals();
  check_read_only();
  check_create();
  check_transfers();
  check_identify();
  check_search();
  check_remove();
  check_replace();
  check_error_maps();
  // The host says through the environment what standard input is, so that is_console can be
  // checked against something other than its own answer.
  const std::vector<std::string> strings = process.environment();
  const bool input_is_file =
      std::find(strings.begin(), strings.end(), "PLATTEST_INPUT=file") != strings.end();
  check_console_test(input_is_file);
  check_key_translation();
  check_typed_keys();
  check_redirected_input(input_is_file);
  check_process(input_is_file);
  check_break_before_run();
  return tastpatch::testing::failures();
}
