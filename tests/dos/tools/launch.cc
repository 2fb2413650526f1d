// LAUNCH.EXE: runs a DOS program with keys typed ahead and keeps the text screen it leaves.
//   LAUNCH KEYS SCREEN PROGRAM [ARGUMENTS]
// KEYS holds BIOS keys, two bytes each (the character, then the scan code), at most 15: the
// BIOS buffer's size. SCREEN gets the text screen afterwards, character and attribute of
// each cell, row by row. The exit code is the program's; 255 with a line on standard output
// when it cannot be run. A break that MS-DOS passes on to LAUNCH's INT 23h while the program
// runs is counted, and the run goes on; LAUNCH then says so on standard output.
// The pair FF FF in KEYS ends the keys typed ahead; up to 15 keys after it wait until the
// program waits for a key with the BIOS buffer empty. Then the screen as it is goes to the end
// of SCREEN, after the screen left at the end, and those keys go into the buffer.
#include <cstdint>

#include "platform/dos/dos_calls.h"
#include "tests/dos/test_calls.h"

// Read by the INT 16h handler below, which finds the data segment from CS and the layout's
// __data_paragraph.
extern "C" {
std::uint16_t tastpatch_launch_old_keyboard[2];  // offset, segment
std::uint16_t tastpatch_launch_waiting;          // 1 until the later keys are given
std::uint16_t tastpatch_launch_empty_polls;      // status calls in a row with none waiting
std::uint16_t tastpatch_launch_later_keys[15];
std::uint16_t tastpatch_launch_later_count;
std::uint16_t tastpatch_launch_screen_segment;
std::uint16_t tastpatch_launch_screen_words;
std::uint16_t tastpatch_launch_snapshot[80 * 50];
void tastpatch_launch_keyboard_entry();
}

// Once, when the program waits for a key with the buffer empty (head 0040:001A equal to tail
// 001C): at a read (00h, 10h), or at the 100th status call (01h, 11h) in a row, since one
// alone may be a discard of the keys typed ahead. It copies the screen, then puts the later
// keys in through the old vector. Every call then goes on to the old vector, with the stack
// as the INT left it.
asm(R"(
  .text
  .globl tastpatch_launch_keyboard_entry
tastpatch_launch_keyboard_entry:
  subw $4, %sp
  pushw %bp
  movw %sp, %bp
  pushw %ds
  pushw %es
  pushw %ax
  pushw %cx
  pushw %si
  pushw %di
  pushfw
  movw %cs, %cx
  addw $__data_paragraph, %cx
  movw %cx, %ds
  movw tastpatch_launch_old_keyboard, %cx
  movw %cx, 2(%bp)
  movw tastpatch_launch_old_keyboard+2, %cx
  movw %cx, 4(%bp)
  testb $0xEE, %ah
  jnz 1f
  cmpw $0, tastpatch_launch_waiting
  je 1f
  movw $0x40, %cx
  movw %cx, %es
  movw %es:0x1A, %cx
  cmpw %es:0x1C, %cx
  je 3f
  movw $0, tastpatch_launch_empty_polls
  jmp 1f
3:
  testb $0x01, %ah
  jz 4f
  incw tastpatch_launch_empty_polls
  cmpw $100, tastpatch_launch_empty_polls
  jb 1f
4:
  movw $0, tastpatch_launch_waiting
  pushw %ds
  popw %es
  movw $tastpatch_launch_snapshot, %di
  movw tastpatch_launch_screen_words, %cx
  movw tastpatch_launch_screen_segment, %si
  pushw %ds
  movw %si, %ds
  xorw %si, %si
  cld
  rep movsw
  popw %ds
  movw $tastpatch_launch_later_keys, %si
  movw tastpatch_launch_later_count, %di
2:
  testw %di, %di
  jz 1f
  movw (%si), %cx
  movb $5, %ah
  pushfw
  lcallw *tastpatch_launch_old_keyboard
  addw $2, %si
  decw %di
  jmp 2b
1:
  popfw
  popw %di
  popw %si
  popw %cx
  popw %ax
  popw %es
  popw %ds
  popw %bp
  lretw
)");

namespace {

using namespace tastpatch::platform::dos::calls;

void print(const char* text) { (void)write_text(kStandardOutput, text); }

[[noreturn]] void refuse(const char* what, const char* name, DosError error = DosError::kNone) {
  print("LAUNCH: ");
  print(what);
  print(" ");
  print(name);
  if (error != DosError::kNone) {
    char number[] = " (error 000)";
    const auto n = static_cast<unsigned>(error);
    number[8] = static_cast<char>('0' + n / 100 % 10);
    number[9] = static_cast<char>('0' + n / 10 % 10);
    number[10] = static_cast<char>('0' + n % 10);
    print(number);
  }
  print("\r\n");
  exit_process(255);
}

// The next word of the command tail, NUL-terminated in place; nullptr when none is left.
char* next_word(char*& at) {
  while (*at == ' ' || *at == '\t') ++at;
  if (*at == 0) return nullptr;
  char* word = at;
  while (*at != 0 && *at != ' ' && *at != '\t') ++at;
  if (*at != 0) *at++ = 0;
  return word;
}

constexpr RawKey kLaterKeys = 0xFFFF;

// The keys before FF FF into the BIOS buffer, those after it kept for the handler; true when
// there was an FF FF.
bool put_keys(const char* name) {
  const auto file = open_file(name, RawAccess::kReadOnly);
  if (!file.ok()) refuse("cannot open", name, file.error());
  std::uint8_t pair[2];
  bool later = false;
  while (read_file(file.value(), pair, 2).value() == 2) {
    const auto key = static_cast<RawKey>(pair[1] << 8 | pair[0]);
    if (key == kLaterKeys && !later) {
      later = true;
    } else if (later) {
      if (tastpatch_launch_later_count == 15) refuse("too many later keys in", name);
      tastpatch_launch_later_keys[tastpatch_launch_later_count++] = key;
    } else if (!put_key(key)) {
      refuse("too many keys in", name);
    }
  }
  (void)close_file(file.value());
  return later;
}

struct Screen {
  std::uint16_t segment;
  std::uint16_t rows;
  std::uint16_t columns;
};

Screen text_screen() {
  const VideoMode mode = video_mode();
  return {static_cast<std::uint16_t>(mode.mode == 7 ? 0xB000 : 0xB800), text_rows(), mode.columns};
}

void save_screen(const char* name, bool with_snapshot) {
  const Screen screen = text_screen();
  const auto file = create_file(name, 0);
  if (!file.ok()) refuse("cannot create", name, file.error());
  static std::uint8_t row[2 * 255];
  for (std::uint16_t r = 0; r < screen.rows; ++r) {
    for (std::uint16_t i = 0; i < 2 * screen.columns; ++i) {
      row[i] =
          far_read_byte({screen.segment, static_cast<std::uint16_t>((r * screen.columns * 2) + i)});
    }
    (void)write_file(file.value(), row, static_cast<std::uint16_t>(2 * screen.columns));
  }
  // Zeros when the program never asked for a key with the buffer empty.
  if (with_snapshot) {
    (void)write_file(file.value(), tastpatch_launch_snapshot,
                     static_cast<std::uint16_t>(2 * tastpatch_launch_screen_words));
  }
  (void)close_file(file.value());
}

// Points INT 16h at the handler above, for the screen at the first key asked for in vain.
void watch_keyboard(FarPointer old) {
  const Screen screen = text_screen();
  const std::uint16_t words = screen.rows * screen.columns;
  if (words > sizeof tastpatch_launch_snapshot / 2) refuse("too large a screen for", "SCREEN");
  tastpatch_launch_screen_segment = screen.segment;
  tastpatch_launch_screen_words = words;
  tastpatch_launch_old_keyboard[0] = old.offset;
  tastpatch_launch_old_keyboard[1] = old.segment;
  tastpatch_launch_waiting = 1;
  set_vector(0x16, code_address(tastpatch_launch_keyboard_entry));
}

}  // namespace

int main() {
  static char tail[128];
  copy_command_tail(tail);
  char* at = tail;
  const char* keys = next_word(at);
  const char* screen = next_word(at);
  const char* program = next_word(at);
  if (program == nullptr) refuse("usage:", "LAUNCH KEYS SCREEN PROGRAM [ARGUMENTS]");
  // The rest, with the blank before it, is the program's command tail.
  static char arguments[128] = " ";
  while (*at == ' ') ++at;
  for (std::size_t i = 0; at[i] != 0; ++i) arguments[1 + i] = at[i];

  const bool later = put_keys(keys);
  const FarPointer keyboard = get_vector(0x16);
  if (later) watch_keyboard(keyboard);
  // The counting handler of the library; MS-DOS sets the program's INT 23h back to it when
  // the program ends, and LAUNCH's own when LAUNCH does.
  set_vector(0x23, break_handler());
  const RawStatus run = execute(program, *at == 0 ? "" : arguments);
  set_vector(0x16, keyboard);
  if (!run.ok()) refuse("cannot run", program, run.error());
  const ChildEnd end = child_end();
  if (breaks_seen() != 0) print("LAUNCH: a break reached its INT 23h\r\n");
  save_screen(screen, later);
  return end.exit_code;
}
