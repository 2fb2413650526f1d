// DOSTEST.EXE: checks the DOS service layer, the heap and the support code inside MS-DOS.
// Run with standard output to a file, DOSTEST=env check 42 in the environment, a read-only
// READONLY.DAT in the current directory, and either DOSTEST_INPUT=file with standard input
// from a file holding "line one\r\n" or DOSTEST_INPUT=console; DOSTEST_MARKS=kept where
// the system keeps the read-only mark in the attributes. It prints one line per
// check, "ok NAME" or "FAIL NAME: what", leaves KEEP.DAT and ends with the failures' count.
// DOSTEST bss, which it runs itself, only checks its .bss and ends with 1 when it is not 0.
// DOSTEST protected, run on a write-protected disk, checks only the critical error there.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/dos/cpu_check.h"
#include "platform/dos/dos_calls.h"
#include "platform/dos/heap.h"
#include "tests/dos/check_report.h"
#include "tests/dos/test_calls.h"

namespace {

using namespace tastpatch::platform::dos;
using namespace tastpatch::testing;
using namespace tastpatch::platform::dos::calls;
using tastpatch::platform::Origin;

std::uint16_t code(DosError error) { return static_cast<std::uint16_t>(error); }

// Set by a constructor that cannot run at compile time: it runs from .init_array.
struct StartUp {
  StartUp() : dos_major(dos_version().major) {}
  std::uint8_t dos_major;
};
StartUp start_up;

}  // namespace

// Outside the anonymous namespace, so that the compiler cannot know it is still all zero.
std::uint8_t dostest_zeroed[4096];

namespace {

bool bss_is_zero() {
  bool zero = true;
  for (std::uint8_t byte : dostest_zeroed) zero = zero && byte == 0;
  return zero;
}

// MS-DOS does not clear the memory it loads a program into, so a second run over memory
// made dirty first shows whether the start-up code clears .bss.
void check_start_up() {
  check("static constructors ran",
        start_up.dos_major != 0 && start_up.dos_major == dos_version().major);
  check(".bss is zero", bss_is_zero());
  // The free memory after this program's block (the word at 3 of its arena header is the
  // block's size), past the free block's own header, where the next program goes.
  const std::uint16_t own = far_read_word({static_cast<std::uint16_t>(psp_segment() - 1), 3});
  const auto free_start = static_cast<std::uint16_t>(psp_segment() + own + 1);
  for (std::uint16_t paragraph = 0; paragraph < 0x2000; ++paragraph) {
    for (std::uint16_t offset = 0; offset < 16; offset += 2) {
      far_write_word({static_cast<std::uint16_t>(free_start + paragraph), offset}, 0xA5A5);
    }
  }
  const RawStatus run = execute("DOSTEST.EXE", " bss");
  check("run DOSTEST again", run.ok(), "error", code(run.error()));
  check_equal(".bss is zero over dirty memory", child_end().exit_code, 0, "exit code");
}

void check_version() {
  const Version v = dos_version();
  check("version is 3.0 or later", v.major >= 3, "major", v.major, 3);
}

// Create, write, close, open, seek, read back and length, with the file pointer's places.
void check_file_round_trip() {
  static char pattern[2001];
  for (std::size_t i = 0; i < sizeof pattern; ++i) pattern[i] = static_cast<char>(i * 7 + 1);

  const auto created = create_file("ROUND.DAT", 0);
  if (!check("create", created.ok(), "error", code(created.error()))) return;
  const auto written = write_file(created.value(), pattern, sizeof pattern);
  check_equal("write 2001 bytes", written.value(), sizeof pattern);
  check("close after write", close_file(created.value()).ok());

  const auto opened = open_file("ROUND.DAT", RawAccess::kReadWrite);
  if (!check("open existing", opened.ok(), "error", code(opened.error()))) return;
  const RawHandle h = opened.value();
  check_equal("length by seek to end", seek_file(h, 0, Origin::kEnd).value(), 2001);
  check_equal("seek from start", seek_file(h, 1000, Origin::kStart).value(), 1000);
  char four[4] = {};
  check_equal("read 4 bytes", read_file(h, four, 4).value(), 4);
  check("read back the bytes written", std::memcmp(four, pattern + 1000, 4) == 0);
  check_equal("seek from current", seek_file(h, -2, Origin::kCurrent).value(), 1002);
  check_equal("seek from end backwards", seek_file(h, -1, Origin::kEnd).value(), 2000);
  char tail[8] = {};
  check_equal("read at the end gives what is left", read_file(h, tail, 8).value(), 1);
  check_equal("read past the end gives 0", read_file(h, tail, 8).value(), 0);
  // Beyond the end, a write extends the file.
  check_equal("seek beyond the end", seek_file(h, 3000, Origin::kStart).value(), 3000);
  check_equal("write beyond the end", write_file(h, "x", 1).value(), 1);
  check_equal("length after extending", seek_file(h, 0, Origin::kEnd).value(), 3001);
  check_equal("seek past 64 KiB", seek_file(h, 0x12345, Origin::kStart).value(), 0x12345);
  check_equal("seek back from past 64 KiB", seek_file(h, -0x12000, Origin::kCurrent).value(),
              0x345);
  check("close", close_file(h).ok());
  const RawStatus again = close_file(h);
  check_equal("close a closed handle", code(again.error()), code(DosError::kInvalidHandle),
              "error");
  check("delete", delete_file("ROUND.DAT").ok());
  const auto gone = open_file("ROUND.DAT", RawAccess::kReadOnly);
  check_equal("open a deleted file", code(gone.error()), code(DosError::kFileNotFound), "error");
}

void make_file(const char* name, const char* text) {
  const auto h = create_file(name, 0);
  if (!h.ok()) return;
  (void)write_text(h.value(), text);
  (void)close_file(h.value());
}

// FIND1.DAT and FIND22.DAT match FIND*.DAT, FIND3.TXT does not; each once, then no more.
void check_find() {
  make_file("FIND1.DAT", "1");
  make_file("FIND22.DAT", "22");
  make_file("FIND3.TXT", "333");
  FindData found{};
  int seen = 0;
  bool names_right = true;
  RawStatus s = find_first("FIND*.DAT", 0, found);
  check("find first", s.ok(), "error", code(s.error()));
  while (s.ok()) {
    ++seen;
    const bool first = std::strcmp(found.name, "FIND1.DAT") == 0 && found.size == 1;
    const bool second = std::strcmp(found.name, "FIND22.DAT") == 0 && found.size == 2;
    names_right = names_right && (first || second);
    s = find_next(found);
  }
  check_equal("find next until no more files", code(s.error()), code(DosError::kNoMoreFiles),
              "error");
  check_equal("find matches the pattern only", static_cast<std::uint32_t>(seen), 2, "count");
  check("find gives names and sizes", names_right);
  const RawStatus none = find_first("NOSUCH*.*", 0, found);
  check("find with no match is refused", !none.ok(), "error", code(none.error()));
  for (const char* name : {"FIND1.DAT", "FIND22.DAT", "FIND3.TXT"}) (void)delete_file(name);
}

// MS-DOS refuses to open a read-only file for writing, and to write through a read-only
// open. (Setting the mark is checked by check_marks alone: DOSBox accepts 4301h but keeps
// no attributes.)
void check_read_only() {
  const auto write_open = open_file("READONLY.DAT", RawAccess::kReadWrite);
  check_equal("read-only refuses a write open", code(write_open.error()),
              code(DosError::kAccessDenied), "error");
  if (write_open.ok()) (void)close_file(write_open.value());
  const auto write_only = open_file("READONLY.DAT", RawAccess::kWriteOnly);
  check_equal("read-only refuses a write-only open", code(write_only.error()),
              code(DosError::kAccessDenied), "error");
  if (write_only.ok()) (void)close_file(write_only.value());
  const auto read_open = open_file("READONLY.DAT", RawAccess::kReadOnly);
  check("read-only opens for reading", read_open.ok(), "error", code(read_open.error()));
  if (read_open.ok()) {
    char text[8] = {};
    check_equal("read a read-only file", read_file(read_open.value(), text, 8).value(), 4);
    const auto refused = write_file(read_open.value(), "x", 1);
    check_equal("write through a read-only open", code(refused.error()),
                code(DosError::kAccessDenied), "error");
    (void)close_file(read_open.value());
  }
}

// Where the system keeps the marks (DOSTEST_MARKS=kept; DOSBox does not): the mark set
// outside shows through 4300h, and one set through 4301h refuses a write open and a delete.
void check_marks() {
  const auto outside = get_attributes("READONLY.DAT");
  check("the read-only mark through 4300h",
        outside.ok() && (outside.value() & kAttributeReadOnly) != 0, "attributes", outside.value(),
        kAttributeReadOnly);
  make_file("MARK.DAT", "m");
  check("set the read-only mark", set_attributes("MARK.DAT", kAttributeReadOnly).ok());
  const auto marked = get_attributes("MARK.DAT");
  check_equal("the mark set is kept", marked.value() & kAttributeReadOnly, kAttributeReadOnly,
              "attributes");
  const auto writer = open_file("MARK.DAT", RawAccess::kWriteOnly);
  check_equal("the mark refuses a write open", code(writer.error()), code(DosError::kAccessDenied),
              "error");
  if (writer.ok()) (void)close_file(writer.value());
  check_equal("the mark refuses a delete", code(delete_file("MARK.DAT").error()),
              code(DosError::kAccessDenied), "error");
  check("clear the mark", set_attributes("MARK.DAT", 0).ok());
  check("delete after clearing the mark", delete_file("MARK.DAT").ok());
}

void check_attributes() {
  make_file("ATTR.DAT", "a");
  check("set attributes", set_attributes("ATTR.DAT", kAttributeArchive).ok());
  const auto attributes = get_attributes("ATTR.DAT");
  check("get attributes", attributes.ok() && (attributes.value() & kAttributeDirectory) == 0,
        "attributes", attributes.value(), kAttributeArchive);
  check_equal("attributes of a missing file", code(get_attributes("NOSUCH.DAT").error()),
              code(DosError::kFileNotFound), "error");
  check("delete after setting attributes", delete_file("ATTR.DAT").ok());
}

void check_missing() {
  const auto missing = open_file("NOSUCH.DAT", RawAccess::kReadOnly);
  // Asked at once: a kernel may answer 0 after the report's own successful write.
  const std::uint16_t extended = extended_error().code;
  check_equal("missing file", code(missing.error()), code(DosError::kFileNotFound), "error");
  check_equal("extended error of a missing file", extended, code(DosError::kFileNotFound), "code");
  const auto no_path = open_file("NODIR\\X.DAT", RawAccess::kReadOnly);
  check_equal("missing directory", code(no_path.error()), code(DosError::kPathNotFound), "error");
  check_equal("delete of a missing file", code(delete_file("NOSUCH.DAT").error()),
              code(DosError::kFileNotFound), "error");
  check_equal("current drive is C:", current_drive(), 2, "drive");
  char path[64] = "junk";
  check("current directory", current_directory(0, path).ok());
  check_equal("current directory is the root", static_cast<std::uint32_t>(std::strlen(path)), 0,
              "length");
}

// Standard output is a file, standard input a file or the console; standard error is the
// console.
void check_devices(bool input_is_file) {
  const std::uint16_t console = kDeviceIsCharacter | kDeviceConsoleInput | kDeviceConsoleOutput;
  const auto in = device_information(kStandardInput);
  const auto out = device_information(kStandardOutput);
  const auto err = device_information(kStandardError);
  if (input_is_file) {
    check_equal("redirected input is a file", in.value() & kDeviceIsCharacter, 0, "bits");
  } else {
    check_equal("standard input is the console", in.value() & console, console, "bits");
  }
  check_equal("redirected output is a file", out.value() & kDeviceIsCharacter, 0, "bits");
  check_equal("standard error is the console", err.value() & console, console, "bits");
  check_equal("device information of a bad handle", code(device_information(99).error()),
              code(DosError::kInvalidHandle), "error");
  if (!input_is_file) return;
  char line[32] = {};
  const auto got = read_file(kStandardInput, line, sizeof line);
  check("read redirected input", got.value() == 10 && std::memcmp(line, "line one\r\n", 10) == 0,
        "count", got.value(), 10);
  check_equal("read at the input's end", read_file(kStandardInput, line, 1).value(), 0);
}

struct Settings {
  bool input_is_file;  // DOSTEST_INPUT=file
  bool marks_kept;     // DOSTEST_MARKS=kept
};

// The environment string, and the settings of the run.
Settings check_environment() {
  check_equal("PSP begins with INT 20h", far_read_word({psp_segment(), 0}), 0x20CD, "word");
  const std::vector<std::string> strings = environment_strings();
  check("read the environment", strings.size() >= 2, "strings",
        static_cast<std::uint32_t>(strings.size()), 2);
  const std::string* value = nullptr;
  Settings settings{};
  for (const std::string& entry : strings) {
    if (entry.starts_with("DOSTEST=")) value = &entry;
    if (entry == "DOSTEST_INPUT=file") settings.input_is_file = true;
    if (entry == "DOSTEST_MARKS=kept") settings.marks_kept = true;
  }
  check("environment string", value != nullptr && *value == "DOSTEST=env check 42");
  return settings;
}

// Goes through MS-DOS to the redirected standard output, as the report of a run does.
void check_direct_console_output() {
  print("ok direct console output: ");
  for (const char* p = "written with 06h\r\n"; *p != 0; ++p) direct_console_output(*p);
}

// A bump allocator runs out after about 60 rounds of 1000 bytes; the free list does not.
void check_heap() {
  const HeapState before = heap_state();
  std::uint32_t sum = 0;
  for (int round = 0; round < 3000; ++round) {
    char* piece = new char[1000];
    piece[999] = static_cast<char>(round);
    std::vector<std::uint16_t> numbers;
    // NOLINTNEXTLINE(performance-inefficient-vector-operation): the growth is under test
    for (int i = 0; i < 50; ++i) numbers.push_back(static_cast<std::uint16_t>(i));
    std::string text(static_cast<std::size_t>(round % 300), 'x');
    sum += static_cast<std::uint8_t>(piece[999]) + numbers.back() + text.size();
    delete[] piece;
  }
  std::uint32_t wanted = 0;
  for (int round = 0; round < 3000; ++round) wanted += (round & 0xFF) + 49 + round % 300;
  check_equal("3000 rounds of new and delete", sum, wanted, "sum");
  const HeapState after = heap_state();
  check_equal("the heap is whole again", after.free_bytes, before.free_bytes, "free bytes");
  check_equal("freed blocks merge", after.free_blocks, 1, "blocks");
  void* big = heap_allocate(after.largest_free - 8);
  check("the largest block can be had", big != nullptr);
  check("nothing is left beside it", heap_allocate(64) == nullptr);
  heap_free(big);
  check("nothrow new of too much gives nullptr",
        new (std::nothrow) char[after.largest_free + 1] == nullptr);
  // Freed out of order, three neighbours merge back into one block.
  void* a = heap_allocate(100);
  void* b = heap_allocate(100);
  void* c = heap_allocate(100);
  heap_free(a);
  heap_free(c);
  heap_free(b);
  check_equal("out-of-order frees merge", heap_state().free_blocks, 1, "blocks");
}

void check_division() {
  struct Case {
    std::int64_t n, d, quotient, remainder;
  };
  static const Case cases[] = {
      {7, 2, 3, 1},
      {-7, 2, -3, -1},
      {7, -2, -3, 1},
      {-7, -2, 3, -1},
      {0x123456789ALL, 0x1000, 0x1234567, 0x89A},
      {-0x123456789ALL, 0x1000, -0x1234567, -0x89A},
      {0x7FFFFFFFFFFFFFFFLL, 3, 0x2AAAAAAAAAAAAAAALL, 1},
      {5, 7, 0, 5},
  };
  bool all = true;
  for (const Case& c : cases) {
    volatile std::int64_t n = c.n;
    volatile std::int64_t d = c.d;
    all = all && n / d == c.quotient && n % d == c.remainder;
  }
  volatile std::uint64_t big = 0xFFFFFFFFFFFFFFFFULL;
  volatile std::uint64_t ten = 10;
  all = all && big / ten == 0x1999999999999999ULL && big % ten == 5;
  check("64-bit division", all);
}

void check_vectors() {
  const FarPointer found = get_vector(0x24);
  install_handlers();
  check("INT 23h points at the handler", get_vector(0x23) == break_handler());
  check("INT 24h points at the handler", get_vector(0x24) == critical_error_handler());

  CriticalReport report;
  (void)take_critical_reports(report);
  // A write-protect report (code 0) on drive B: in a disk write (AH bit 0).
  const Registers answer = call_handler(get_vector(0x24), {.ax = 0x0101, .di = 0x0000});
  check_equal("critical error is answered fail", answer.ax & 0xFF, 3, "AL");
  const std::uint16_t reports = take_critical_reports(report);
  check("critical report recorded",
        reports == 1 && report.ah == 0x01 && report.drive == 0x01 && report.code == 0, "reports",
        reports, 1);
  (void)call_handler(get_vector(0x24), {.ax = 0x1A00, .di = 0x0002});
  check("critical report has the error code",
        take_critical_reports(report) == 1 && report.code == 2 && report.ah == 0x1A);

  const std::uint16_t breaks = breaks_seen();
  const Registers kept = call_handler(get_vector(0x23), {.ax = 0x1234, .bx = 0x5678});
  check("break handler counts and keeps registers",
        breaks_seen() == breaks + 1 && kept.ax == 0x1234 && kept.bx == 0x5678);

  restore_handlers();
  check("vectors restored", get_vector(0x24) == found);
  check("handler code is in the code segment", break_handler().segment != psp_segment());
}

void check_break_checking() {
  const bool was = break_checking();
  set_break_checking(true);
  const bool on = break_checking();
  set_break_checking(false);
  const bool off = break_checking();
  set_break_checking(was);
  check("break checking on and off", on && !off);

  // Bit 7 of 0040:0071 goes, once; its other bits and the byte before it stay.
  const FarPointer flags{0x40, 0x70};
  const std::uint16_t found = far_read_word(flags);
  far_write_word(flags, found | 0xFF00);
  const bool taken = take_bios_break();
  const std::uint16_t cleared = far_read_word(flags);
  const bool again = take_bios_break();
  far_write_word(flags, found);
  check("BIOS break flag taken once", taken && !again);
  check_equal("BIOS break flag cleared", cleared, (found & 0xFF) | 0x7F00, "0040:0070");
}

// With standard input a file, DOSBox's 0Ch never returns, so the keys are drained by hand.
void check_keyboard(bool input_is_file) {
  while (peek_key(false) != 0) (void)read_key(false);
  check_equal("no key waits", peek_key(false), 0, "key");
  check("put a key", put_key(0x1E61));
  check("put a second key", put_key(0x3062));
  check_equal("peek leaves the key", peek_key(false), 0x1E61, "key");
  check_equal("read the first key", read_key(false), 0x1E61, "key");
  check_equal("read the second key", read_key(true), 0x3062, "key");
  check_equal("the buffer is empty", peek_key(true), 0, "key");
  int put = 0;
  while (put < 40 && put_key(0x2064)) ++put;
  check_equal("the BIOS buffer holds 15 keys", static_cast<std::uint32_t>(put), 15, "keys");
  if (input_is_file) {
    while (peek_key(false) != 0) (void)read_key(false);
    return;
  }
  check("a key is ready for MS-DOS", input_ready());
  discard_type_ahead();
  check_equal("discard the type-ahead", peek_key(false), 0, "key");
  check("no key is ready for MS-DOS", !input_ready());
}

void check_screen() {
  set_video_mode(3);
  const VideoMode mode = video_mode();
  check("set mode 3: 80 columns of text", mode.mode == 3 && mode.columns == 80, "mode", mode.mode,
        3);
  set_cursor(mode.page, 5, 10);
  const Cursor at = cursor(mode.page);
  check("cursor position", at.row == 5 && at.column == 10, "row", at.row, 5);
  write_char_attribute('X', 0x1E, mode.page, 3);
  const CharAttribute read = read_char_attribute(mode.page);
  check("write and read char and attribute", read.c == 'X' && read.attribute == 0x1E, "char",
        static_cast<std::uint8_t>(read.c), 'X');
  check_equal("text memory holds it", far_read_word({0xB800, (5 * 80 + 12) * 2}), 0x1E58, "word");
  check_equal("beside it nothing", far_read_word({0xB800, (5 * 80 + 13) * 2}) & 0xFF, ' ', "char");
  scroll_up({.top = 5, .left = 0, .bottom = 5, .right = 79}, 0, 0x07);
  check_equal("scroll blanks the row", far_read_word({0xB800, (5 * 80 + 10) * 2}), 0x0720, "word");
  far_write_word({0xB800, (6 * 80) * 2}, 0x4F41);
  scroll_down({.top = 6, .left = 0, .bottom = 7, .right = 79}, 1, 0x07);
  check_equal("scroll down moves the row", far_read_word({0xB800, (7 * 80) * 2}), 0x4F41, "word");
  set_cursor_shape(6, 7);
  const Cursor shaped = cursor(mode.page);
  check("cursor shape", shaped.shape_start == 6 && shaped.shape_end == 7);
}

// KEEP.DAT stays for the host to compare.
// The entry's CPU check, run on a FLAGS register that the test models: the bits a write
// changes and the bits that stay set, as each CPU has them in real mode.
extern "C" {
std::uint16_t dostest_flags;
std::uint16_t dostest_flags_written;
std::uint16_t dostest_flags_set;
}
asm(R"(
  .section .text.dostest_cpu_check,"ax",@progbits
dostest_read_flags:
  movw dostest_flags, %ax
  retw
dostest_write_flags:
  pushw %ax
  andw dostest_flags_written, %ax
  orw dostest_flags_set, %ax
  movw %ax, dostest_flags
  popw %ax
  retw
  .globl dostest_cpu_check
dostest_cpu_check:
)" TASTPATCH_DOS_CPU_CHECK("  callw dostest_read_flags\n", "  callw dostest_write_flags\n",
                           ".Ldostest_older") R"(
  movw $1, %ax
  retw
.Ldostest_older:
  xorw %ax, %ax
  retw
)");

void check_cpu_decision() {
  struct Cpu {
    const char* name;
    std::uint16_t written, set, start;
    bool passes;
  };
  // clang-format off
  const Cpu cpus[] = {
      {"cpu check refuses an 8086",            0x0FFF, 0xF000, 0xF202, false},
      {"cpu check refuses a 286",              0x0FFF, 0x0000, 0x0202, false},
      {"cpu check takes a 386",                0x7FFF, 0x0000, 0x0202, true},
      {"cpu check takes a 386 with IOPL 3",    0x7FFF, 0x0000, 0x3202, true},
  };
  // clang-format on
  for (const Cpu& cpu : cpus) {
    dostest_flags_written = cpu.written;
    dostest_flags_set = cpu.set;
    dostest_flags = cpu.start;
    std::uint16_t passed = 0;
    asm volatile("callw dostest_cpu_check" : "=a"(passed) : : "cx", "dx", "cc", "memory");
    check(cpu.name, (passed != 0) == cpu.passes);
    check_equal("and gives FLAGS back", dostest_flags, cpu.start, "FLAGS");
  }
}

// With more free than this program's image but less than its data segment, a second run
// says so at its start and ends with 255. Its line goes to SHORT.TXT, read back here.
void check_short_memory() {
  const auto own = far_read_word({static_cast<std::uint16_t>(psp_segment() - 1), 3});
  std::uint16_t largest = 0;
  (void)allocate_memory(0xFFFF, largest);
  const auto filler = static_cast<std::uint16_t>(largest - (own - 0x100));
  const bool made = largest > own && allocate_memory(filler, largest).ok();
  const RawResult<RawHandle> saved = duplicate_handle(kStandardOutput);
  const RawResult<RawHandle> file = create_file("SHORT.TXT", 0);
  if (!made || !saved.ok() || !file.ok()) {
    check("short memory: set up", false);
    return;
  }
  (void)force_duplicate(file.value(), kStandardOutput);
  const RawStatus run = execute("DOSTEST.EXE", " short");
  (void)force_duplicate(saved.value(), kStandardOutput);
  (void)close_file(saved.value());
  (void)seek_file(file.value(), 0, Origin::kStart);
  char said[80] = {};
  const RawResult<std::uint16_t> got = read_file(file.value(), said, sizeof said - 1);
  (void)close_file(file.value());
  (void)delete_file("SHORT.TXT");
  check("short memory: the run starts", run.ok(), "error", code(run.error()));
  check_equal("short memory: exit code", child_end().exit_code, 255, "code");
  check(
      "short memory: says so",
      got.ok() && std::strcmp(said, "Fehler: Zu wenig freier Speicher f\x81r TASTPATC.\r\n") == 0);
}

void leave_a_file() { make_file("KEEP.DAT", "left by DOSTEST\r\n"); }

// A create on a write-protected disk reaches INT 24h as a write-protect report (code 0) in
// a write, is answered fail by the handler, and is refused.
int check_write_protected() {
  install_handlers();
  CriticalReport report;
  (void)take_critical_reports(report);
  const auto created = create_file("WP.DAT", 0);
  const std::uint16_t reports = take_critical_reports(report);
  check("a create on a write-protected disk is refused", !created.ok());
  check_equal("it reached INT 24h once", reports, 1, "reports");
  check("as a write-protect report", reports != 0 && report.code == 0, "code", report.code, 0);
  check("in a write", reports != 0 && (report.ah & 0x01) != 0, "AH", report.ah, 0x01);
  reset_disks();
  restore_handlers();
  return failures();
}

}  // namespace

int main() {
  char tail[128];
  copy_command_tail(tail);
  if (std::strcmp(tail, " bss") == 0) return bss_is_zero() ? 0 : 1;
  if (std::strcmp(tail, " protected") == 0) return check_write_protected();
  if (std::strcmp(tail, " short") == 0) return 0;  // not reached: the start refuses
  check_start_up();
  check_version();
  const Settings settings = check_environment();
  check_file_round_trip();
  check_find();
  check_read_only();
  if (settings.marks_kept) check_marks();
  check_attributes();
  check_missing();
  check_devices(settings.input_is_file);
  check_direct_console_output();
  check_heap();
  check_division();
  check_vectors();
  check_break_checking();
  check_keyboard(settings.input_is_file);
  check_screen();
  check_cpu_decision();
  leave_a_file();
  check_short_memory();
  return failures();
}
