// LAUNCH.EXE: runs a DOS program with keys typed ahead and keeps the text screen it leaves.
//   LAUNCH KEYS SCREEN PROGRAM [ARGUMENTS]
// KEYS holds BIOS keys, two bytes each (the character, then the scan code), at most 15: the
// BIOS buffer's size. SCREEN gets the text screen afterwards, character and attribute of
// each cell, row by row. The exit code is the program's; 255 with a line on standard output
// when it cannot be run.
#include <cstdint>

#include "platform/dos/dos_calls.h"

namespace {

using namespace tastpatch::dos;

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

void put_keys(const char* name) {
  const auto file = open_file(name, Access::kReadOnly);
  if (!file.ok()) refuse("cannot open", name, file.error());
  std::uint8_t key[2];
  while (read_file(file.value(), key, 2).value() == 2) {
    if (!put_key(static_cast<Key>(key[1] << 8 | key[0]))) refuse("too many keys in", name);
  }
  (void)close_file(file.value());
}

void save_screen(const char* name) {
  const VideoMode mode = video_mode();
  // Rows less one at 0040:0084, kept by EGA and later BIOSes; 0 before them.
  const std::uint8_t last_row = far_read_byte({0x40, 0x84});
  const std::uint16_t rows = last_row == 0 ? 25 : last_row + 1;
  const std::uint16_t segment = mode.mode == 7 ? 0xB000 : 0xB800;
  const auto file = create_file(name, 0);
  if (!file.ok()) refuse("cannot create", name, file.error());
  static std::uint8_t row[2 * 255];
  for (std::uint16_t r = 0; r < rows; ++r) {
    for (std::uint16_t i = 0; i < 2 * mode.columns; ++i) {
      row[i] = far_read_byte({segment, static_cast<std::uint16_t>((r * mode.columns * 2) + i)});
    }
    (void)write_file(file.value(), row, static_cast<std::uint16_t>(2 * mode.columns));
  }
  (void)close_file(file.value());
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

  put_keys(keys);
  const Status run = execute(program, *at == 0 ? "" : arguments);
  if (!run.ok()) refuse("cannot run", program, run.error());
  const ChildEnd end = child_end();
  save_screen(screen);
  return end.exit_code;
}
