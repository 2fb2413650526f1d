// KEYECHO.EXE, the launcher's test program: reads BIOS keys up to Enter and draws each
// character in row 0 with attribute 1Fh; prints its command tail and the keys' codes, and
// ends with the number of keys before the Enter.
#include <cstdint>

#include "platform/dos/dos_calls.h"

namespace {

using namespace tastpatch::platform::dos::calls;

void print(const char* text) { (void)write_text(kStandardOutput, text); }

void print_key(RawKey key) {
  char digits[6] = " 0000";
  for (int i = 0; i < 4; ++i) {
    const unsigned digit = (key >> (12 - 4 * i)) & 0xF;
    digits[1 + i] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
  }
  print(digits);
}

}  // namespace

int main() {
  char tail[128];
  copy_command_tail(tail);
  print("tail [");
  print(tail);
  print("] keys");
  std::uint8_t count = 0;
  for (;;) {
    const RawKey key = read_key(false);
    print_key(key);
    if ((key & 0xFF) == '\r') break;
    set_cursor(0, 0, count);
    write_char_attribute(static_cast<char>(key & 0xFF), 0x1F, 0, 1);
    ++count;
  }
  print("\r\n");
  return count;
}
