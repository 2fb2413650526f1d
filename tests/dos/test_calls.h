// The MS-DOS and BIOS calls that only the DOS test programs and their tools make, beside those
// of TASTPATC.EXE (platform/dos/dos_calls.h): running a program, memory, keys put in, the
// screen set, far writes, and a handler called as INT would.
#pragma once

#include <cstdint>

#include "platform/dos/dos_calls.h"

namespace tastpatch::platform::dos::calls {

// ---- INT 21h: the process ----

// Runs a program and waits for its end (4B00h). tail: its command line, at most 126
// characters; the child gets a copy of the environment. The MZ header of dos.ld asks for
// no more memory than the program needs, so the rest is free for the child.
[[nodiscard]] RawStatus execute(const char* program, const char* tail);
// How the last child ended (4Dh): the exit code, and 0 (normal end), 1 (Ctrl-C), 2
// (critical error) or 3 (stayed resident).
struct ChildEnd {
  std::uint8_t exit_code = 0;
  std::uint8_t how = 0;
};
[[nodiscard]] ChildEnd child_end();

// A memory block of `paragraphs` (48h), freed at the process's end: its segment, or the
// refusal, after which `largest` holds the most that one block could have.
[[nodiscard]] RawResult<std::uint16_t> allocate_memory(std::uint16_t paragraphs,
                                                       std::uint16_t& largest);

// ---- INT 21h: files ----

// The archive mark of the file attributes.
inline constexpr std::uint16_t kAttributeArchive = 0x20;
// `to` made a handle of `handle`'s file (46h).
[[nodiscard]] RawStatus force_duplicate(RawHandle handle, RawHandle to);

// ---- INT 21h: the console ----

// Whether a key is waiting; checks for Ctrl-C, so it may raise INT 23h (0Bh).
[[nodiscard]] bool input_ready();

// ---- INT 10h: the screen ----

void set_video_mode(std::uint8_t mode);                       // 00h
void set_cursor_shape(std::uint8_t start, std::uint8_t end);  // 01h
struct CharAttribute {
  char c = 0;
  std::uint8_t attribute = 0;
};
[[nodiscard]] CharAttribute read_char_attribute(std::uint8_t page);  // 08h

// ---- INT 16h: the keyboard ----

// The waiting key, left in the buffer, or 0 when none waits.
[[nodiscard]] RawKey peek_key(bool enhanced);
// Puts a key into the BIOS buffer; false when it is full (05h).
[[nodiscard]] bool put_key(RawKey key);

// ---- Memory outside the data segment ----

void far_write_word(FarPointer at, std::uint16_t value);

// ---- Interrupt handlers ----

// Calls handler as INT would (flags, then a far call), for chaining to a saved vector.
[[nodiscard]] Registers call_handler(FarPointer handler, Registers in);

}  // namespace tastpatch::platform::dos::calls
