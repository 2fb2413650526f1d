// The MS-DOS (INT 21h) and BIOS (INT 10h, 16h) calls that TASTPATC.EXE makes, typed, far reads
// outside the data segment, and the INT 23h and 24h handlers. A Raw type is a value as the
// interrupt passes it. The calls that only the test programs make: tests/dos/test_calls.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace tastpatch::platform::dos::calls {

// An MS-DOS error code, as AX holds it when a call sets the carry flag.
enum class DosError : std::uint16_t {
  kNone = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kNoFreeHandle = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNoMemory = 8,
  kInvalidAccess = 12,
  kCurrentDirectory = 16,  // the current directory cannot be removed
  kNoMoreFiles = 18,
  kWriteProtected = 19,
  kSharingViolation = 0x20,
  kLockViolation = 0x21,
  kFileExists = 0x50,
  kNoDirectoryEntry = 0x52,  // no room to make one
};

// The value of a call, or the error code of its refusal (AX with the carry flag set). The
// platform's Result holds a SystemError, which DosFileSystem makes from that code, the extended
// error and a critical-error report together.
template <typename T>
class [[nodiscard]] RawResult {
 public:
  static RawResult success(T value) { return RawResult(value, DosError::kNone); }
  static RawResult failure(DosError error) { return RawResult(T{}, error); }

  [[nodiscard]] bool ok() const { return error_ == DosError::kNone; }
  [[nodiscard]] T value() const { return value_; }  // T{} after a refusal
  [[nodiscard]] DosError error() const { return error_; }

 private:
  RawResult(T value, DosError error) : value_(value), error_(error) {}
  T value_;
  DosError error_;
};

// Success, or the error code of a call that has no value.
class [[nodiscard]] RawStatus {
 public:
  RawStatus() = default;
  explicit RawStatus(DosError error) : error_(error) {}
  [[nodiscard]] bool ok() const { return error_ == DosError::kNone; }
  [[nodiscard]] DosError error() const { return error_; }

 private:
  DosError error_ = DosError::kNone;
};

// A handle as BX takes it; the platform's Handle holds an int, and -1 for none.
using RawHandle = std::uint16_t;
inline constexpr RawHandle kStandardInput = 0;
inline constexpr RawHandle kStandardOutput = 1;
inline constexpr RawHandle kStandardError = 2;

// A real-mode address outside the data segment.
struct FarPointer {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(const FarPointer&, const FarPointer&) = default;
};

// The general registers of a call, in and out, as a handler sees and leaves them.
struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

// ---- INT 21h: the process ----

struct Version {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
};
[[nodiscard]] Version dos_version();  // 30h

// Ends the process with the exit code (4Ch).
[[noreturn]] void exit_process(std::uint8_t code);

// The program segment prefix, kept by the start-up code.
[[nodiscard]] std::uint16_t psp_segment();
// The environment block's segment, from the word at PSP:002Ch.
[[nodiscard]] std::uint16_t environment_segment();

// The strings of the environment block, which holds NUL-terminated ones and ends with an
// empty one; none when the PSP has no block. Inline, at the end of this header: built in
// dos_calls.cc, without link-time optimisation, it cost TASTPATC.EXE 550 bytes of code.
[[nodiscard]] std::vector<std::string> environment_strings();

// The command tail of the PSP (at 81h, its length at 80h), NUL-terminated, without the CR.
void copy_command_tail(char (&tail)[128]);

[[nodiscard]] FarPointer get_vector(std::uint8_t vector);  // 35h
void set_vector(std::uint8_t vector, FarPointer handler);  // 25h

[[nodiscard]] bool break_checking();  // 3300h
void set_break_checking(bool on);     // 3301h
// Clears the BIOS's Ctrl-Break flag (bit 7 of 0040:0071), which FreeDOS takes for a break
// still to be handled at its next break check; true when it was set.
[[nodiscard]] bool take_bios_break();

// ---- INT 21h: files ----

// The access in AL of 3Dh; the platform's Access numbers its values the other way round.
enum class RawAccess : std::uint8_t { kReadOnly = 0, kWriteOnly = 1, kReadWrite = 2 };

// File attributes (CX of 3Ch, 4300h, 4301h, 4Eh).
inline constexpr std::uint16_t kAttributeReadOnly = 0x01;
inline constexpr std::uint16_t kAttributeHidden = 0x02;
inline constexpr std::uint16_t kAttributeSystem = 0x04;
inline constexpr std::uint16_t kAttributeDirectory = 0x10;

// Sharing modes of 3Dh (MS-DOS 3.0 or later), ORed into the access: others may not write.
inline constexpr std::uint8_t kDenyWrite = 0x20;
[[nodiscard]] RawResult<RawHandle> open_file(const char* name, RawAccess access,
                                             std::uint8_t sharing = 0);                      // 3Dh
[[nodiscard]] RawResult<RawHandle> create_file(const char* name, std::uint16_t attributes);  // 3Ch
[[nodiscard]] RawStatus close_file(RawHandle handle);                                        // 3Eh
[[nodiscard]] RawResult<std::uint16_t> read_file(RawHandle handle, void* buffer,
                                                 std::uint16_t count);  // 3Fh
[[nodiscard]] RawResult<std::uint16_t> write_file(RawHandle handle, const void* bytes,
                                                  std::uint16_t count);  // 40h
inline constexpr std::size_t kLongestRequest = 0xFFFF;                   // CX of 3Fh and 40h
// All of count bytes with write_file, a short write continued with the rest, until a write
// moves nothing or is refused: the bytes moved, and the refusal's code (kNone: none).
struct Written {
  std::size_t count = 0;
  DosError error = DosError::kNone;
};
[[nodiscard]] Written write_all(RawHandle handle, const void* bytes, std::size_t count);
// The bytes of a NUL-terminated text, with write_file.
[[nodiscard]] RawResult<std::uint16_t> write_text(RawHandle handle, const char* text);
// Moves the file pointer; the result is its new place from the start (42h, the origin in AL).
[[nodiscard]] RawResult<std::uint32_t> seek_file(RawHandle handle, std::int32_t offset,
                                                 Origin origin);
[[nodiscard]] RawStatus delete_file(const char* name);  // 41h
// Gives the file `from` the name `to`; refused when `to` exists (56h).
[[nodiscard]] RawStatus rename_file(const char* from, const char* to);
// A second handle of the same file (45h).
[[nodiscard]] RawResult<RawHandle> duplicate_handle(RawHandle handle);
[[nodiscard]] RawResult<std::uint16_t> get_attributes(const char* name);             // 4300h
[[nodiscard]] RawStatus set_attributes(const char* name, std::uint16_t attributes);  // 4301h

// The search result area of 4Eh and 4Fh, as MS-DOS lays it out.
struct [[gnu::packed]] FindData {
  std::uint8_t reserved[21];
  std::uint8_t attributes;
  std::uint16_t time;
  std::uint16_t date;
  std::uint32_t size;
  char name[13];  // NUL-terminated, upper case 8.3
};
static_assert(sizeof(FindData) == 43);

// Both make found the search result area (1Ah) first, so a search keeps its own.
[[nodiscard]] RawStatus find_first(const char* pattern, std::uint16_t attributes,
                                   FindData& found);  // 4Eh
[[nodiscard]] RawStatus find_next(FindData& found);   // 4Fh

// Device information bits (DX of 4400h).
inline constexpr std::uint16_t kDeviceIsCharacter = 0x80;
inline constexpr std::uint16_t kDeviceConsoleInput = 0x01;
inline constexpr std::uint16_t kDeviceConsoleOutput = 0x02;
[[nodiscard]] RawResult<std::uint16_t> device_information(RawHandle handle);  // 4400h
// Whether the handle is the console: a character device for console input or output.
[[nodiscard]] bool is_console(RawHandle handle);

// The current drive, 0 for A: (19h).
[[nodiscard]] std::uint8_t current_drive();
// The current directory of a drive (0: the current one, 1: A:) without drive and leading
// backslash, NUL-terminated (47h).
[[nodiscard]] RawStatus current_directory(std::uint8_t drive, char (&path)[64]);

// What 59h answers; the platform's ExtendedError is what extended_error_for makes of the code.
struct RawExtendedError {
  std::uint16_t code = 0;
  std::uint8_t error_class = 0;
  std::uint8_t action = 0;
  std::uint8_t locus = 0;
};
// The extended error of the last refused call; MS-DOS 3.0 or later (59h).
[[nodiscard]] RawExtendedError extended_error();

// Sectors per cluster from the free-space query of a drive (0: the current one, 1: A:);
// 0FFFFh for a drive that does not exist (36h).
[[nodiscard]] std::uint16_t free_space_query(std::uint8_t drive);
// Writes the disk buffers out and marks them empty (0Dh).
void reset_disks();
// Writes the handle's buffers and directory entry out; MS-DOS 3.30 or later (68h).
[[nodiscard]] RawStatus commit_file(RawHandle handle);

// ---- INT 21h: the console ----

// One character to standard output, without a Ctrl-C check; not 0FFh (06h).
void direct_console_output(char c);
// Drops the keys typed ahead (0C00h).
void discard_type_ahead();

// ---- INT 10h: the screen ----

struct VideoMode {
  std::uint8_t mode = 0;
  std::uint8_t columns = 0;
  std::uint8_t page = 0;
};
[[nodiscard]] VideoMode video_mode();  // 0Fh
// The rows of the text screen, from the count less one that EGA and later BIOSes keep at
// 0040:0084; 25 where it is 0, as before them.
[[nodiscard]] std::uint16_t text_rows();

struct Cursor {
  std::uint8_t row = 0;
  std::uint8_t column = 0;
  std::uint8_t shape_start = 0;
  std::uint8_t shape_end = 0;
};
[[nodiscard]] Cursor cursor(std::uint8_t page);                             // 03h
void set_cursor(std::uint8_t page, std::uint8_t row, std::uint8_t column);  // 02h
// count copies of c with attribute at the cursor, which does not move (09h).
void write_char_attribute(char c, std::uint8_t attribute, std::uint8_t page, std::uint16_t count);

struct Window {
  std::uint8_t top = 0;
  std::uint8_t left = 0;
  std::uint8_t bottom = 0;
  std::uint8_t right = 0;
};
// Scrolls the window by lines (0: blanks it), filling with attribute (06h up, 07h down).
void scroll_up(Window window, std::uint8_t lines, std::uint8_t attribute);
void scroll_down(Window window, std::uint8_t lines, std::uint8_t attribute);

// ---- INT 16h: the keyboard ----

// A key as INT 16h gives it: the scan code in the high byte, the character in the low byte.
// key_bytes (dos_keyboard.h) makes a terminal's bytes of it.
using RawKey = std::uint16_t;
// enhanced: the functions 10h and 11h of an enhanced keyboard instead of 00h and 01h.
[[nodiscard]] RawKey read_key(bool enhanced);
// Whether a key waits, and which: Ctrl-Break leaves the key 0, which alone could not be told
// from none.
struct WaitingKey {
  bool waiting = false;
  RawKey key = 0;
};
[[nodiscard]] WaitingKey waiting_key(bool enhanced);

// ---- Memory outside the data segment ----

[[nodiscard]] std::uint8_t far_read_byte(FarPointer at);
[[nodiscard]] std::uint16_t far_read_word(FarPointer at);

// ---- INT 23h and INT 24h ----

// A critical-error report as INT 24h passes it: AH (bit 7 clear: a disk error; bits 0-2
// the operation and area), AL (the drive) and the low byte of DI (the error code).
struct CriticalReport {
  std::uint8_t ah = 0;
  std::uint8_t drive = 0;
  std::uint8_t code = 0;
};

// Points INT 23h at a handler that counts the break and returns at once, and INT 24h at one
// that records the report and answers "fail" (3), so that MS-DOS never asks the user.
// restore_handlers sets both vectors back to what install_handlers found.
void install_handlers();
void restore_handlers();
// The far address of a function of the program, for an interrupt vector.
[[nodiscard]] FarPointer code_address(void (*function)());
[[nodiscard]] FarPointer break_handler();
[[nodiscard]] FarPointer critical_error_handler();
[[nodiscard]] std::uint16_t breaks_seen();
// The reports since the last call, and the last of them.
[[nodiscard]] std::uint16_t take_critical_reports(CriticalReport& last);

inline std::vector<std::string> environment_strings() {
  constexpr std::uint16_t kLargest = 0x8000;  // 32 KiB, the most MS-DOS gives a block
  std::vector<std::string> strings;
  const std::uint16_t segment = environment_segment();
  if (segment == 0) return strings;
  std::string current;
  for (std::uint16_t at = 0; at < kLargest; ++at) {
    const auto c = static_cast<char>(far_read_byte({segment, at}));
    if (c != 0) {
      current += c;
      continue;
    }
    if (current.empty()) break;
    strings.push_back(std::move(current));
    current.clear();
  }
  return strings;
}

}  // namespace tastpatch::platform::dos::calls
