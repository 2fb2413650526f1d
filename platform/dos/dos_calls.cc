#include "platform/dos/dos_calls.h"

namespace tastpatch::dos::calls {
namespace {

enum class Flag { kCarry, kZero };

// One software interrupt with every general register in and out; the result is the flag
// asked for (one only: each takes a register). BP is kept around the call because some
// BIOSes change it; segment registers are the caller's business.
template <std::uint8_t kVector, Flag kFlag = Flag::kCarry>
bool interrupt(Registers& r) {
  bool flag = false;
  if constexpr (kFlag == Flag::kCarry) {
    asm volatile("pushw %%bp\n\tint %[vector]\n\tpopw %%bp"
                 : "=@ccc"(flag), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                   "+D"(r.di)
                 : [vector] "i"(kVector)
                 : "memory");
  } else {
    asm volatile("pushw %%bp\n\tint %[vector]\n\tpopw %%bp"
                 : "=@ccz"(flag), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                   "+D"(r.di)
                 : [vector] "i"(kVector)
                 : "memory");
  }
  return flag;
}

// INT 21h; a set carry flag leaves the error code in AX.
DosError dos_call(Registers& r) {
  return interrupt<0x21>(r) ? static_cast<DosError>(r.ax) : DosError::kNone;
}

Registers dos_call_with_ah(std::uint8_t ah, std::uint8_t al = 0) {
  Registers r{.ax = static_cast<std::uint16_t>(ah << 8 | al)};
  (void)dos_call(r);
  return r;
}

std::uint16_t offset_of(const void* p) {
  // The small model keeps every object of the program below 64 KiB in DS.
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

template <typename T>
Result<T> value_or_error(DosError error, T value) {
  return error == DosError::kNone ? Result<T>::success(value) : Result<T>::failure(error);
}

Registers bios_video(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                     std::uint16_t dx = 0) {
  Registers r{.ax = ax, .bx = bx, .cx = cx, .dx = dx};
  (void)interrupt<0x10>(r);
  return r;
}

std::uint16_t code_segment() {
  std::uint16_t segment = 0;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

std::uint16_t data_segment() {
  std::uint16_t segment = 0;
  asm("movw %%ds, %0" : "=r"(segment));
  return segment;
}

std::uint16_t word(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::uint16_t>(high << 8 | low);
}
std::uint8_t high_byte(std::uint16_t w) { return static_cast<std::uint8_t>(w >> 8); }
std::uint8_t low_byte(std::uint16_t w) { return static_cast<std::uint8_t>(w & 0xFF); }

}  // namespace
}  // namespace tastpatch::dos::calls

// The start-up code keeps the PSP segment here.
extern "C" std::uint16_t tastpatch_dos_psp_segment;

namespace tastpatch::dos::calls {

// ---- INT 21h: the process ----

Version dos_version() {
  const Registers r = dos_call_with_ah(0x30);
  return {.major = low_byte(r.ax), .minor = high_byte(r.ax)};
}

void exit_process(std::uint8_t code) {
  Registers r{.ax = word(0x4C, code)};
  (void)dos_call(r);
  __builtin_unreachable();
}

std::uint16_t psp_segment() { return tastpatch_dos_psp_segment; }

std::uint16_t environment_segment() { return far_read_word({psp_segment(), 0x2C}); }

void copy_command_tail(char (&tail)[128]) {
  std::uint8_t length = far_read_byte({psp_segment(), 0x80});
  if (length > 126) length = 126;
  for (std::uint8_t i = 0; i < length; ++i) {
    tail[i] =
        static_cast<char>(far_read_byte({psp_segment(), static_cast<std::uint16_t>(0x81 + i)}));
  }
  tail[length] = 0;
}

}  // namespace tastpatch::dos::calls

// execute's stack pointer, for the return from 4B00h, which may leave SS:SP changed.
extern "C" std::uint16_t tastpatch_dos_exec_sp;
std::uint16_t tastpatch_dos_exec_sp;

namespace tastpatch::dos::calls {

Status execute(const char* program, const char* tail) {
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
  return carry != 0 ? Status(static_cast<DosError>(ax)) : Status();
}

ChildEnd child_end() {
  const Registers r = dos_call_with_ah(0x4D);
  return {.exit_code = low_byte(r.ax), .how = high_byte(r.ax)};
}

FarPointer get_vector(std::uint8_t vector) {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  asm volatile(
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %[segment]\n\t"
      "popw %%es"
      : [segment] "=c"(segment), "=b"(offset)
      : "a"(word(0x35, vector))
      : "memory");
  return {segment, offset};
}

void set_vector(std::uint8_t vector, FarPointer handler) {
  asm volatile(
      "pushw %%ds\n\t"
      "movw %[segment], %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      :
      : "a"(word(0x25, vector)), [segment] "b"(handler.segment), "d"(handler.offset)
      : "memory");
}

bool break_checking() { return low_byte(dos_call_with_ah(0x33, 0x00).dx) != 0; }

void set_break_checking(bool on) {
  Registers r{.ax = 0x3301, .dx = on ? std::uint16_t{1} : std::uint16_t{0}};
  (void)dos_call(r);
}

bool take_bios_break() {
  // One instruction, so that the timer's interrupt cannot come between read and write.
  bool was = false;
  asm volatile(
      "pushw %%es\n\t"
      "pushw $0x40\n\t"
      "popw %%es\n\t"
      "btrw $15, %%es:0x70\n\t"
      "popw %%es"
      : "=@ccc"(was)
      :
      : "memory");
  return was;
}

// ---- INT 21h: files ----

Result<Handle> open_file(const char* name, Access access, std::uint8_t sharing) {
  Registers r{
      .ax = word(0x3D, static_cast<std::uint8_t>(static_cast<std::uint8_t>(access) | sharing)),
      .dx = offset_of(name)};
  const DosError error = dos_call(r);
  return value_or_error<Handle>(error, r.ax);
}

Result<Handle> create_file(const char* name, std::uint16_t attributes) {
  Registers r{.ax = 0x3C00, .cx = attributes, .dx = offset_of(name)};
  const DosError error = dos_call(r);
  return value_or_error<Handle>(error, r.ax);
}

Status close_file(Handle handle) {
  Registers r{.ax = 0x3E00, .bx = handle};
  return Status(dos_call(r));
}

Result<std::uint16_t> read_file(Handle handle, void* buffer, std::uint16_t count) {
  Registers r{.ax = 0x3F00, .bx = handle, .cx = count, .dx = offset_of(buffer)};
  const DosError error = dos_call(r);
  return value_or_error<std::uint16_t>(error, r.ax);
}

Result<std::uint16_t> write_file(Handle handle, const void* bytes, std::uint16_t count) {
  Registers r{.ax = 0x4000, .bx = handle, .cx = count, .dx = offset_of(bytes)};
  const DosError error = dos_call(r);
  return value_or_error<std::uint16_t>(error, r.ax);
}

Written write_all(Handle handle, const void* bytes, std::size_t count) {
  const auto* from = static_cast<const char*>(bytes);
  Written done;
  while (done.count < count) {
    const std::size_t rest = count - done.count;
    const auto piece = static_cast<std::uint16_t>(rest < kLongestRequest ? rest : kLongestRequest);
    const auto moved = write_file(handle, from + done.count, piece);
    if (!moved.ok()) {
      done.error = moved.error();
      break;
    }
    if (moved.value() == 0) break;
    done.count += moved.value();
  }
  return done;
}

Result<std::uint16_t> write_text(Handle handle, const char* text) {
  std::uint16_t length = 0;
  while (text[length] != 0) ++length;
  return write_file(handle, text, length);
}

Result<std::uint32_t> seek_file(Handle handle, std::int32_t offset, Origin origin) {
  const auto distance = static_cast<std::uint32_t>(offset);
  Registers r{.ax = word(0x42, static_cast<std::uint8_t>(origin)),
              .bx = handle,
              .cx = static_cast<std::uint16_t>(distance >> 16),
              .dx = static_cast<std::uint16_t>(distance & 0xFFFF)};
  const DosError error = dos_call(r);
  return value_or_error<std::uint32_t>(error, static_cast<std::uint32_t>(r.dx) << 16 | r.ax);
}

Result<Handle> duplicate_handle(Handle handle) {
  Registers r{.ax = 0x4500, .bx = handle};
  const DosError error = dos_call(r);
  return value_or_error<Handle>(error, r.ax);
}

Result<std::uint16_t> allocate_memory(std::uint16_t paragraphs, std::uint16_t& largest) {
  Registers r{.ax = 0x4800, .bx = paragraphs};
  const DosError error = dos_call(r);
  largest = r.bx;
  return value_or_error<std::uint16_t>(error, r.ax);
}

Status force_duplicate(Handle handle, Handle to) {
  Registers r{.ax = 0x4600, .bx = handle, .cx = to};
  return Status(dos_call(r));
}

Status delete_file(const char* name) {
  Registers r{.ax = 0x4100, .dx = offset_of(name)};
  return Status(dos_call(r));
}

Status rename_file(const char* from, const char* to) {
  // ES is DS throughout the small model, so ES:DI reaches `to`.
  Registers r{.ax = 0x5600, .dx = offset_of(from), .di = offset_of(to)};
  return Status(dos_call(r));
}

Result<std::uint16_t> get_attributes(const char* name) {
  Registers r{.ax = 0x4300, .dx = offset_of(name)};
  const DosError error = dos_call(r);
  return value_or_error<std::uint16_t>(error, r.cx);
}

Status set_attributes(const char* name, std::uint16_t attributes) {
  Registers r{.ax = 0x4301, .cx = attributes, .dx = offset_of(name)};
  return Status(dos_call(r));
}

namespace {
void set_search_area(FindData& found) {
  Registers r{.ax = 0x1A00, .dx = offset_of(&found)};
  (void)dos_call(r);
}
}  // namespace

Status find_first(const char* pattern, std::uint16_t attributes, FindData& found) {
  set_search_area(found);
  Registers r{.ax = 0x4E00, .cx = attributes, .dx = offset_of(pattern)};
  return Status(dos_call(r));
}

Status find_next(FindData& found) {
  set_search_area(found);
  Registers r{.ax = 0x4F00};
  return Status(dos_call(r));
}

Result<std::uint16_t> device_information(Handle handle) {
  Registers r{.ax = 0x4400, .bx = handle};
  const DosError error = dos_call(r);
  return value_or_error<std::uint16_t>(error, r.dx);
}

bool is_console(Handle handle) {
  const auto bits = device_information(handle);
  return bits.ok() && (bits.value() & kDeviceIsCharacter) != 0 &&
         (bits.value() & (kDeviceConsoleInput | kDeviceConsoleOutput)) != 0;
}

std::uint8_t current_drive() { return low_byte(dos_call_with_ah(0x19).ax); }

Status current_directory(std::uint8_t drive, char (&path)[64]) {
  Registers r{.ax = 0x4700, .dx = drive, .si = offset_of(path)};
  return Status(dos_call(r));
}

ExtendedError extended_error() {
  // 59h changes CL, DX, SI, DI, BP, DS and ES besides its results.
  std::uint16_t ax = 0x5900;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
  asm volatile(
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "pushw %%bp\n\t"
      "int $0x21\n\t"
      "popw %%bp\n\t"
      "popw %%es\n\t"
      "popw %%ds"
      : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di)
      :
      : "memory", "cc");
  return {.code = ax, .error_class = high_byte(bx), .action = low_byte(bx), .locus = high_byte(cx)};
}

std::uint16_t free_space_query(std::uint8_t drive) {
  Registers r{.ax = 0x3600, .dx = drive};
  (void)dos_call(r);
  return r.ax;
}

void reset_disks() { (void)dos_call_with_ah(0x0D); }

Status commit_file(Handle handle) {
  Registers r{.ax = 0x6800, .bx = handle};
  return Status(dos_call(r));
}

// ---- INT 21h: the console ----

void direct_console_output(char c) {
  Registers r{.ax = 0x0600, .dx = static_cast<std::uint8_t>(c)};
  (void)dos_call(r);
}

void discard_type_ahead() { (void)dos_call_with_ah(0x0C, 0x00); }

bool input_ready() { return low_byte(dos_call_with_ah(0x0B).ax) != 0; }

// ---- INT 10h: the screen ----

VideoMode video_mode() {
  const Registers r = bios_video(0x0F00);
  return {.mode = low_byte(r.ax), .columns = high_byte(r.ax), .page = high_byte(r.bx)};
}

std::uint16_t text_rows() {
  const std::uint8_t last = far_read_byte({0x40, 0x84});
  return last == 0 ? 25 : last + 1;
}

void set_video_mode(std::uint8_t mode) { (void)bios_video(word(0x00, mode)); }

Cursor cursor(std::uint8_t page) {
  const Registers r = bios_video(0x0300, word(page, 0));
  return {.row = high_byte(r.dx),
          .column = low_byte(r.dx),
          .shape_start = high_byte(r.cx),
          .shape_end = low_byte(r.cx)};
}

void set_cursor(std::uint8_t page, std::uint8_t row, std::uint8_t column) {
  (void)bios_video(0x0200, word(page, 0), 0, word(row, column));
}

void set_cursor_shape(std::uint8_t start, std::uint8_t end) {
  (void)bios_video(0x0100, 0, word(start, end));
}

void write_char_attribute(char c, std::uint8_t attribute, std::uint8_t page, std::uint16_t count) {
  (void)bios_video(word(0x09, static_cast<std::uint8_t>(c)), word(page, attribute), count);
}

CharAttribute read_char_attribute(std::uint8_t page) {
  const Registers r = bios_video(0x0800, word(page, 0));
  return {.c = static_cast<char>(low_byte(r.ax)), .attribute = high_byte(r.ax)};
}

namespace {
void scroll(std::uint8_t function, Window window, std::uint8_t lines, std::uint8_t attribute) {
  (void)bios_video(word(function, lines), word(attribute, 0), word(window.top, window.left),
                   word(window.bottom, window.right));
}
}  // namespace

void scroll_up(Window window, std::uint8_t lines, std::uint8_t attribute) {
  scroll(0x06, window, lines, attribute);
}

void scroll_down(Window window, std::uint8_t lines, std::uint8_t attribute) {
  scroll(0x07, window, lines, attribute);
}

// ---- INT 16h: the keyboard ----

Key read_key(bool enhanced) {
  Registers r{.ax = enhanced ? std::uint16_t{0x1000} : std::uint16_t{0x0000}};
  (void)interrupt<0x16>(r);
  return r.ax;
}

Key peek_key(bool enhanced) { return waiting_key(enhanced).key; }

WaitingKey waiting_key(bool enhanced) {
  Registers r{.ax = enhanced ? std::uint16_t{0x1100} : std::uint16_t{0x0100}};
  // The zero flag set: no key waits.
  if (interrupt<0x16, Flag::kZero>(r)) return {};
  return {.waiting = true, .key = r.ax};
}

bool put_key(Key key) {
  Registers r{.ax = 0x0500, .cx = key};
  (void)interrupt<0x16>(r);
  return low_byte(r.ax) == 0;
}

// ---- Memory outside the data segment ----

namespace {
// A byte or a word: the assembler takes the size from AL or AX.
template <typename T>
T far_read(FarPointer at) {
  T value = 0;
  asm volatile(
      "pushw %%es\n\t"
      "movw %[segment], %%es\n\t"
      "mov %%es:(%%bx), %[value]\n\t"
      "popw %%es"
      : [value] "=a"(value)
      : [segment] "c"(at.segment), "b"(at.offset)
      : "memory");
  return value;
}
}  // namespace

std::uint8_t far_read_byte(FarPointer at) { return far_read<std::uint8_t>(at); }
std::uint16_t far_read_word(FarPointer at) { return far_read<std::uint16_t>(at); }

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

}  // namespace tastpatch::dos::calls

// ---- INT 23h and INT 24h ----

// Written by the handlers below, which find the data segment from CS and the layout's
// __data_paragraph: at an interrupt DS is whatever MS-DOS had.
extern "C" {
volatile std::uint16_t tastpatch_dos_breaks;
volatile std::uint16_t tastpatch_dos_critical_count;
volatile std::uint16_t tastpatch_dos_critical_ax;
volatile std::uint16_t tastpatch_dos_critical_di;
void tastpatch_dos_break_entry();
void tastpatch_dos_critical_entry();
}

asm(R"(
  .text
  .globl tastpatch_dos_break_entry
tastpatch_dos_break_entry:
  pushw %ds
  pushw %ax
  movw %cs, %ax
  addw $__data_paragraph, %ax
  movw %ax, %ds
  incw tastpatch_dos_breaks
  popw %ax
  popw %ds
  iret

  .globl tastpatch_dos_critical_entry
tastpatch_dos_critical_entry:
  pushw %ds
  pushw %bx
  movw %cs, %bx
  addw $__data_paragraph, %bx
  movw %bx, %ds
  movw %ax, tastpatch_dos_critical_ax
  movw %di, tastpatch_dos_critical_di
  incw tastpatch_dos_critical_count
  popw %bx
  popw %ds
  movb $3, %al
  iret
)");

namespace tastpatch::dos::calls {
namespace {

FarPointer saved_break_vector;
FarPointer saved_critical_vector;
bool handlers_installed = false;

// call_handler's target, as the far call reads it (offset first), at a fixed place that the
// call can address without a register.
std::uint16_t call_target[2];

}  // namespace

FarPointer code_address(void (*function)()) {
  return {code_segment(), static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(function))};
}

FarPointer break_handler() { return code_address(tastpatch_dos_break_entry); }
FarPointer critical_error_handler() { return code_address(tastpatch_dos_critical_entry); }

void install_handlers() {
  if (!handlers_installed) {
    saved_break_vector = get_vector(0x23);
    saved_critical_vector = get_vector(0x24);
    handlers_installed = true;
  }
  set_vector(0x23, break_handler());
  set_vector(0x24, critical_error_handler());
}

void restore_handlers() {
  if (!handlers_installed) return;
  set_vector(0x23, saved_break_vector);
  set_vector(0x24, saved_critical_vector);
  handlers_installed = false;
}

std::uint16_t breaks_seen() { return tastpatch_dos_breaks; }

std::uint16_t take_critical_reports(CriticalReport& last) {
  const std::uint16_t count = tastpatch_dos_critical_count;
  const std::uint16_t ax = tastpatch_dos_critical_ax;
  last = {.ah = high_byte(ax), .drive = low_byte(ax), .code = low_byte(tastpatch_dos_critical_di)};
  tastpatch_dos_critical_count = 0;
  return count;
}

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

}  // namespace tastpatch::dos::calls
