#include "tests/dos/test_calls.h"

#include <cstddef>

#include "platform/dos/interrupt.h"

namespace tastpatch::platform::dos::calls {
namespace {

std::uint16_t data_segment() {
  std::uint16_t segment = 0;
  asm("movw %%ds, %0" : "=r"(segment));
  return segment;
}

}  // namespace
}  // namespace tastpatch::platform::dos::calls

// execute's stack pointer, for the return from 4B00h, which may leave SS:SP changed.
extern "C" std::uint16_t tastpatch_dos_exec_sp;
std::uint16_t tastpatch_dos_exec_sp;

namespace tastpatch::platform::dos::calls {

// ---- INT 21h: the process ----

RawStatus execute(const char* program, const char* tail) {
  // The command line as MS-DOS passes it: a count, the text and a CR.
  static char command_line[128];
  std::size_t length = 0;
  while (tail[length] != 0 && length < 126) {
    command_line[1 + length] = tail[length];
    ++length;
  }
  command_line[0] = static_cast<char>(length);
  command_line[1 + length] = '\r';

  // The parameter block: environment (0: a copy of ours), the command line and the two
  // FCBs, which are those of our own PSP.
  static std::uint16_t block[7];
  block[0] = 0;
  block[1] = offset_of(command_line);
  block[2] = data_segment();
  block[3] = 0x5C;
  block[4] = psp_segment();
  block[5] = 0x6C;
  block[6] = psp_segment();

  std::uint16_t ax = 0x4B00;
  std::uint16_t carry = 0;
  std::uint16_t bx = offset_of(block);
  std::uint16_t dx = offset_of(program);
  // Everything but CS:IP may come back changed: SS, SP and DS are set again from CS and
  // the layout before anything else uses them; the carry is kept in CX first.
  asm volatile(
      "pushw %%bp\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "pushw %%ds\n\t"
      "popw %%es\n\t"
      "movw %%sp, tastpatch_dos_exec_sp\n\t"
      "int $0x21\n\t"
      "sbbw %%cx, %%cx\n\t"
      "movw %%cs, %%bx\n\t"
      "addw $__data_paragraph, %%bx\n\t"
      "movw %%bx, %%ds\n\t"
      "movw %%bx, %%ss\n\t"
      "movw tastpatch_dos_exec_sp, %%sp\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popw %%bp"
      : "+a"(ax), "=c"(carry), "+b"(bx), "+d"(dx)
      :
      : "si", "di", "memory", "cc");
  return carry != 0 ? RawStatus(static_cast<DosError>(ax)) : RawStatus();
}

ChildEnd child_end() {
  const Registers r = dos_call_with_ah(0x4D);
  return {.exit_code = low_byte(r.ax), .how = high_byte(r.ax)};
}

RawResult<std::uint16_t> allocate_memory(std::uint16_t paragraphs, std::uint16_t& largest) {
  Registers r{.ax = 0x4800, .bx = paragraphs};
  const DosError error = dos_call(r);
  largest = r.bx;
  return value_or_error<std::uint16_t>(error, r.ax);
}

// ---- INT 21h: files ----

RawStatus force_duplicate(RawHandle handle, RawHandle to) {
  Registers r{.ax = 0x4600, .bx = handle, .cx = to};
  return RawStatus(dos_call(r));
}

// ---- INT 21h: the console ----

bool input_ready() { return low_byte(dos_call_with_ah(0x0B).ax) != 0; }

// ---- INT 10h: the screen ----

void set_video_mode(std::uint8_t mode) { (void)bios_video(word(0x00, mode)); }

void set_cursor_shape(std::uint8_t start, std::uint8_t end) {
  (void)bios_video(0x0100, 0, word(start, end));
}

CharAttribute read_char_attribute(std::uint8_t page) {
  const Registers r = bios_video(0x0800, word(page, 0));
  return {.c = static_cast<char>(low_byte(r.ax)), .attribute = high_byte(r.ax)};
}

// ---- INT 16h: the keyboard ----

RawKey peek_key(bool enhanced) { return waiting_key(enhanced).key; }

bool put_key(RawKey key) {
  Registers r{.ax = 0x0500, .cx = key};
  (void)interrupt<0x16>(r);
  return low_byte(r.ax) == 0;
}

// ---- Memory outside the data segment ----

void far_write_word(FarPointer at, std::uint16_t value) {
  asm volatile(
      "pushw %%es\n\t"
      "movw %[segment], %%es\n\t"
      "movw %[value], %%es:(%%bx)\n\t"
      "popw %%es"
      :
      : [value] "a"(value), [segment] "c"(at.segment), "b"(at.offset)
      : "memory");
}

// ---- Interrupt handlers ----

namespace {
// call_handler's target, as the far call reads it (offset first), at a fixed place that the
// call can address without a register.
std::uint16_t call_target[2];
}  // namespace

Registers call_handler(FarPointer handler, Registers in) {
  call_target[0] = handler.offset;
  call_target[1] = handler.segment;
  Registers r = in;
  asm volatile(
      "pushw %%bp\n\t"
      "pushfw\n\t"
      "lcallw *%[target]\n\t"
      "popw %%bp"
      : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
      : [target] "m"(call_target)
      : "memory", "cc");
  return r;
}

}  // namespace tastpatch::platform::dos::calls
