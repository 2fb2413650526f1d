#include "tests/dos/check_report.h"

#include "platform/dos/dos_calls.h"

namespace tastpatch::testing {
namespace {
namespace calls = platform::dos::calls;
int failed = 0;
}  // namespace

void print(const char* text) { (void)calls::write_text(calls::kStandardOutput, text); }

void print_hex(std::uint32_t value) {
  char digits[11] = "0x";
  int n = 2;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const unsigned digit = (value >> shift) & 0xF;
    // Drops leading zeros while no digit is stored, but keeps the last digit: 0 gives "0x0", 0x2A
    // gives "0x2A".
    if (n == 2 && digit == 0 && shift != 0) continue;
    digits[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
  }
  digits[n] = 0;
  print(digits);
}

// A failure names what was seen against what was wanted.
bool check(const char* name, bool passed, const char* what, std::uint32_t seen,
           std::uint32_t wanted) {
  print(passed ? "ok " : "FAIL ");
  print(name);
  if (!passed) ++failed;
  if (!passed && *what != 0) {
    print(": ");
    print(what);
    print(" ");
    print_hex(seen);
    print(", wanted ");
    print_hex(wanted);
  }
  print("\r\n");
  return passed;
}

bool check_equal(const char* name, std::uint32_t seen, std::uint32_t wanted, const char* what) {
  return check(name, seen == wanted, what, seen, wanted);
}

int failures() { return failed; }

}  // namespace tastpatch::testing
