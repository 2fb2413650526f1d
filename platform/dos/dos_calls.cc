/*
 * Carries out MS-DOS and BIOS services by loading registers, raising the interrupt and unpacking
 * what comes back. Ordinary wrappers fill a Registers and use the shared call helpers; those that
 * need a segment register or must save BP have assembly of their own. Names and buffers go to
 * MS-DOS as offsets alone, so they must lie in the data segment. The INT 23h and 24h handlers only
 * leave counts and the last report in globals, which the program collects later through
 * breaks_seen and take_critical_reports.
 */
#include "platform/dos/dos_calls.h"

#include "platform/dos/interrupt.h"

// The start-up code keeps the PSP segment here.
extern "C" std::uint16_t tastpatch_dos_psp_segment;

namespace tastpatch::platform::dos::calls {

// ---- INT 21h: the process ----

Version dos_version() {
  const Registers r = dos_call_with_ah(0x30);
  // MS-DOS 3.30 answers AX = 1E03h: major 3 in AL, minor 30 in AH.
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
  // The length byte could say up to 255. With 126 the last read is at PSP:00FEh and the terminator
  // lands in tail[126], inside the array.
  if (length > 126) length = 126;
  for (std::uint8_t i = 0; i < length; ++i) {
    tail[i] =
        static_cast<char>(far_read_byte({psp_segment(), static_cast<std::uint16_t>(0x81 + i)}));
  }
  tail[length] = 0;
}

FarPointer get_vector(std::uint8_t vector) {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  // 35h answers in ES:BX. The segment is copied to CX before ES gets its old value back, which the
  // rest of the program relies on.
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
  // 25h takes the handler in DS:DX, so DS leaves the data segment during the call. The operands
  // are all in registers, as a variable in memory might not be reachable through the changed DS.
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
  // Bit 15 of the word at 0040:0070 is bit 7 of the byte at 0071. BTR copies it to the carry flag
  // while clearing it, and the POP leaves the flags alone, so the carry still holds the old bit as
  // the output. BTR needs a 386.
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

RawResult<RawHandle> open_file(const char* name, RawAccess access, std::uint8_t sharing) {
  // Access and sharing mode share AL: kReadWrite with kDenyWrite gives AX = 3D22h.
  Registers r{
      .ax = word(0x3D, static_cast<std::uint8_t>(static_cast<std::uint8_t>(access) | sharing)),
      .dx = offset_of(name)};
  // The call is a statement of its own, here and in the wrappers below, because r.ax must be read
  // after it; as two arguments of one call, the order would be open.
  const DosError error = dos_call(r);
  return value_or_error<RawHandle>(error, r.ax);
}

// An existing file of that name is not refused: 3Ch cuts it to length zero.
RawResult<RawHandle> create_file(const char* name, std::uint16_t attributes) {
  Registers r{.ax = 0x3C00, .cx = attributes, .dx = offset_of(name)};
  const DosError error = dos_call(r);
  return value_or_error<RawHandle>(error, r.ax);
}

RawStatus close_file(RawHandle handle) {
  Registers r{.ax = 0x3E00, .bx = handle};
  return RawStatus(dos_call(r));
}

// Fewer bytes than asked for is a success; 0 bytes from a disk file means its end.
RawResult<std::uint16_t> read_file(RawHandle handle, void* buffer, std::uint16_t count) {
  Registers r{.ax = 0x3F00, .bx = handle, .cx = count, .dx = offset_of(buffer)};
  const DosError error = dos_call(r);
  return value_or_error<std::uint16_t>(error, r.ax);
}

// A count of 0 is not idle on a disk file: 40h then sets the end of the file at the file pointer.
RawResult<std::uint16_t> write_file(RawHandle handle, const void* bytes, std::uint16_t count) {
  Registers r{.ax = 0x4000, .bx = handle, .cx = count, .dx = offset_of(bytes)};
  const DosError error = dos_call(r);
  return value_or_error<std::uint16_t>(error, r.ax);
}

Written write_all(RawHandle handle, const void* bytes, std::size_t count) {
  const auto* from = static_cast<const char*>(bytes);
  Written done;
  while (done.count < count) {
    const std::size_t rest = count - done.count;
    // The smaller value is chosen before the cast, which would otherwise drop high bits of a wider
    // rest. If each write is complete, 70000 bytes go as 65535 and then 4465.
    const auto piece = static_cast<std::uint16_t>(rest < kLongestRequest ? rest : kLongestRequest);
    const auto moved = write_file(handle, from + done.count, piece);
    if (!moved.ok()) {
      // Bytes moved by earlier pieces stay in done.count, so an error can come with a count above
      // 0.
      done.error = moved.error();
      break;
    }
    // A full disk shows as a write that moves nothing without an error code. Stopping here
    // prevents an endless loop, and leaves error at kNone, so a caller must compare the count as
    // well.
    if (moved.value() == 0) break;
    done.count += moved.value();
  }
  return done;
}

// The length is counted in 16 bits, so the terminator must come within the first 65536 bytes. An
// empty text makes a request of 0 bytes, with the effect that has in write_file.
RawResult<std::uint16_t> write_text(RawHandle handle, const char* text) {
  std::uint16_t length = 0;
  while (text[length] != 0) ++length;
  return write_file(handle, text, length);
}

// AL of 42h takes the platform's Origin as it is: 0 the start, 1 the pointer, 2 the end.
static_assert(static_cast<int>(Origin::kStart) == 0 && static_cast<int>(Origin::kCurrent) == 1 &&
              static_cast<int>(Origin::kEnd) == 2);

RawResult<std::uint32_t> seek_file(RawHandle handle, std::int32_t offset, Origin origin) {
  // The unsigned copy keeps the two's complement bits for the split into CX:DX: -2 goes as FFFFh
  // and FFFEh.
  const auto distance = static_cast<std::uint32_t>(offset);
  Registers r{.ax = word(0x42, static_cast<std::uint8_t>(origin)),
              .bx = handle,
              .cx = static_cast<std::uint16_t>(distance >> 16),
              .dx = static_cast<std::uint16_t>(distance & 0xFFFF)};
  const DosError error = dos_call(r);
  // The new place comes back in DX:AX: DX = 1 and AX = 2 mean 65538.
  return value_or_error<std::uint32_t>(error, static_cast<std::uint32_t>(r.dx) << 16 | r.ax);
}

// Both handles share one file pointer, so a seek through either moves the other.
RawResult<RawHandle> duplicate_handle(RawHandle handle) {
  Registers r{.ax = 0x4500, .bx = handle};
  const DosError error = dos_call(r);
  return value_or_error<RawHandle>(error, r.ax);
}

RawStatus delete_file(const char* name) {
  Registers r{.ax = 0x4100, .dx = offset_of(name)};
  return RawStatus(dos_call(r));
}

RawStatus rename_file(const char* from, const char* to) {
  // ES is DS throughout the small model, so ES:DI reaches `to`.
  Registers r{.ax = 0x5600, .dx = offset_of(from), .di = offset_of(to)};
  return RawStatus(dos_call(r));
}

RawResult<std::uint16_t> get_attributes(const char* name) {
  Registers r{.ax = 0x4300, .dx = offset_of(name)};
  const DosError error = dos_call(r);
  // 4300h answers in CX, not in AX.
  return value_or_error<std::uint16_t>(error, r.cx);
}

RawStatus set_attributes(const char* name, std::uint16_t attributes) {
  Registers r{.ax = 0x4301, .cx = attributes, .dx = offset_of(name)};
  return RawStatus(dos_call(r));
}

namespace {
// MS-DOS keeps a single transfer address, so it is set again before each search step; that lets
// two searches with their own FindData alternate.
void set_search_area(FindData& found) {
  Registers r{.ax = 0x1A00, .dx = offset_of(&found)};
  (void)dos_call(r);
}
}  // namespace

RawStatus find_first(const char* pattern, std::uint16_t attributes, FindData& found) {
  set_search_area(found);
  Registers r{.ax = 0x4E00, .cx = attributes, .dx = offset_of(pattern)};
  return RawStatus(dos_call(r));
}

RawStatus find_next(FindData& found) {
  // 4Fh continues from the reserved bytes that 4Eh left in found, so the caller must pass the same
  // area back unchanged.
  set_search_area(found);
  Registers r{.ax = 0x4F00};
  return RawStatus(dos_call(r));
}

RawResult<std::uint16_t> device_information(RawHandle handle) {
  Registers r{.ax = 0x4400, .bx = handle};
  const DosError error = dos_call(r);
  return value_or_error<std::uint16_t>(error, r.dx);
}

bool is_console(RawHandle handle) {
  const auto bits = device_information(handle);
  // The character bit has to be tested as well: for a disk file the low bits hold the drive
  // number, and a file on C: (2) would look like console output. A refused query counts as no
  // console.
  return bits.ok() && (bits.value() & kDeviceIsCharacter) != 0 &&
         (bits.value() & (kDeviceConsoleInput | kDeviceConsoleOutput)) != 0;
}

std::uint8_t current_drive() { return low_byte(dos_call_with_ah(0x19).ax); }

RawStatus current_directory(std::uint8_t drive, char (&path)[64]) {
  Registers r{.ax = 0x4700, .dx = drive, .si = offset_of(path)};
  return RawStatus(dos_call(r));
}

RawExtendedError extended_error() {
  // 59h changes CL, DX, SI, DI, BP, DS and ES besides its results.
  std::uint16_t ax = 0x5900;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
  // BP cannot be named as an operand here, so it is saved on the stack with the segment registers.
  // The changed general registers are listed as outputs, so the compiler does not expect their old
  // values.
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

// A missing drive is reported in AX itself, so the status of the call is dropped.
std::uint16_t free_space_query(std::uint8_t drive) {
  Registers r{.ax = 0x3600, .dx = drive};
  (void)dos_call(r);
  return r.ax;
}

void reset_disks() { (void)dos_call_with_ah(0x0D); }

RawStatus commit_file(RawHandle handle) {
  Registers r{.ax = 0x6800, .bx = handle};
  return RawStatus(dos_call(r));
}

// ---- INT 21h: the console ----

void direct_console_output(char c) {
  // The cast keeps a character above 7Fh from spreading its sign into DH. 0FFh in DL would turn
  // the call into a keyboard read.
  Registers r{.ax = 0x0600, .dx = static_cast<std::uint8_t>(c)};
  (void)dos_call(r);
}

// 0Ch empties the buffer and then runs the input function named in AL; 0 names none, so the call
// does not wait for a key.
void discard_type_ahead() { (void)dos_call_with_ah(0x0C, 0x00); }

// ---- INT 10h: the screen ----

VideoMode video_mode() {
  const Registers r = bios_video(0x0F00);
  // 80 columns in mode 3 come back as AX = 5003h, with the active page in BH.
  return {.mode = low_byte(r.ax), .columns = high_byte(r.ax), .page = high_byte(r.bx)};
}

std::uint16_t text_rows() {
  const std::uint8_t last = far_read_byte({0x40, 0x84});
  return last == 0 ? 25 : last + 1;
}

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

void write_char_attribute(char c, std::uint8_t attribute, std::uint8_t page, std::uint16_t count) {
  (void)bios_video(word(0x09, static_cast<std::uint8_t>(c)), word(page, attribute), count);
}

namespace {
// Both corners belong to the window: rows 0 to 24 and columns 0 to 79 go as CX = 0000h and DX =
// 184Fh.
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

RawKey read_key(bool enhanced) {
  // Waits until there is a key, and takes it out of the BIOS buffer.
  Registers r{.ax = enhanced ? std::uint16_t{0x1000} : std::uint16_t{0x0000}};
  (void)interrupt<0x16>(r);
  return r.ax;
}

WaitingKey waiting_key(bool enhanced) {
  Registers r{.ax = enhanced ? std::uint16_t{0x1100} : std::uint16_t{0x0100}};
  // The zero flag set: no key waits.
  if (interrupt<0x16, Flag::kZero>(r)) return {};
  // The key stays in the buffer, so it is reported again until read_key takes it.
  return {.waiting = true, .key = r.ax};
}

// ---- Memory outside the data segment ----

namespace {
// A byte or a word: the assembler takes the size from AL or AX.
template <typename T>
T far_read(FarPointer at) {
  T value = 0;
  // The offset is in BX because 16-bit addressing cannot use AX, CX or DX as a base. ES is
  // restored at once, as other code expects it to equal DS.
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

}  // namespace tastpatch::platform::dos::calls

// ---- INT 23h and INT 24h ----

// Written by the handlers below, which find the data segment from CS and the layout's
// __data_paragraph: at an interrupt DS is whatever MS-DOS had.
extern "C" {
// Volatile because an interrupt can change these between any two instructions. The count of
// reports grows, but AX and DI are overwritten, so only the last report is kept.
volatile std::uint16_t tastpatch_dos_breaks;
volatile std::uint16_t tastpatch_dos_critical_count;
volatile std::uint16_t tastpatch_dos_critical_ax;
volatile std::uint16_t tastpatch_dos_critical_di;
void tastpatch_dos_break_entry();
void tastpatch_dos_critical_entry();
}

// Each handler adds the paragraph distance to CS to reach its own data, and IRET brings back the
// flags that the arithmetic changed. The critical handler works in BX because AX and DI carry the
// report and must be stored untouched. Its answer goes into AL last, after the report is saved;
// the break handler gives AX back as it was.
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

namespace tastpatch::platform::dos::calls {
namespace {

// The two saved vectors mean something only while handlers_installed is true.
FarPointer saved_break_vector;
FarPointer saved_critical_vector;
bool handlers_installed = false;

std::uint16_t code_segment() {
  std::uint16_t segment = 0;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

}  // namespace

FarPointer code_address(void (*function)()) {
  // A function pointer of the small model is only an offset, so the running code's segment
  // completes it.
  return {code_segment(), static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(function))};
}

FarPointer break_handler() { return code_address(tastpatch_dos_break_entry); }
FarPointer critical_error_handler() { return code_address(tastpatch_dos_critical_entry); }

void install_handlers() {
  // Saving only the first time keeps a second call from recording the program's own handlers as
  // the ones to restore. The vectors are still set each time, which brings the handlers back if
  // something replaced them.
  if (!handlers_installed) {
    saved_break_vector = get_vector(0x23);
    saved_critical_vector = get_vector(0x24);
    handlers_installed = true;
  }
  set_vector(0x23, break_handler());
  set_vector(0x24, critical_error_handler());
}

void restore_handlers() {
  // Without this, a call with nothing installed would write null or outdated vectors.
  if (!handlers_installed) return;
  set_vector(0x23, saved_break_vector);
  set_vector(0x24, saved_critical_vector);
  // Lets a later install_handlers save the vectors afresh.
  handlers_installed = false;
}

// A running total that is not reset here; a new break shows as a difference from an earlier
// reading.
std::uint16_t breaks_seen() { return tastpatch_dos_breaks; }

std::uint16_t take_critical_reports(CriticalReport& last) {
  const std::uint16_t count = tastpatch_dos_critical_count;
  const std::uint16_t ax = tastpatch_dos_critical_ax;
  // Filled in even when the count is 0, with the previous report or zeros, so last counts only
  // when the result is not 0.
  last = {.ah = high_byte(ax), .drive = low_byte(ax), .code = low_byte(tastpatch_dos_critical_di)};
  tastpatch_dos_critical_count = 0;
  return count;
}

}  // namespace tastpatch::platform::dos::calls
