/*
 * Turns what a test saw into something the report can compare: a refusal packed into one number,
 * texts printed side by side when they differ, key bytes gathered until another status comes, and
 * screen cells read straight from video memory.
 */
#include "tests/dos/platform_checks.h"

#include "platform/dos/dos_calls.h"

namespace tastpatch::testing {
namespace {
namespace calls = platform::dos::calls;
}  // namespace

std::uint32_t number(const platform::SystemError& e) {
  // Refusal 1, extended 0 and device 3 would give 0x10003; the two lower values must each fit in 8
  // bits to stay apart.
  return static_cast<std::uint32_t>(e.refusal) << 16 | static_cast<std::uint32_t>(e.extended) << 8 |
         static_cast<std::uint32_t>(e.device);
}

bool check_text(const char* name, std::string_view seen, std::string_view wanted) {
  const bool passed = seen == wanted;
  check(name, passed);
  if (!passed) {
    print("  seen [");
    print(std::string(seen).c_str());
    print("], wanted [");
    print(std::string(wanted).c_str());
    print("]\r\n");
  }
  return passed;
}

std::string read_keys(platform::Keyboard& keyboard, platform::InputStatus* last, int timeout_ms) {
  std::string bytes;
  for (;;) {
    const platform::InputByte input = keyboard.read_key(timeout_ms);
    if (input.status != platform::InputStatus::kByte) {
      if (last != nullptr) *last = input.status;
      return bytes;
    }
    bytes += static_cast<char>(input.byte);
  }
}

void drain_bios_keys() {
  while (calls::waiting_key(false).waiting) (void)calls::read_key(false);
}

std::string screen_row(int row) {
  std::string text;
  for (int column = 0; column < 80; ++column) {
    // A cell is two bytes, character then attribute, so row 1, column 0 has its character at 160
    // and its attribute at 161.
    text += static_cast<char>(
        calls::far_read_byte({0xB800, static_cast<std::uint16_t>((row * 80 + column) * 2)}));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::uint8_t screen_attribute(int row, int column) {
  return calls::far_read_byte({0xB800, static_cast<std::uint16_t>((row * 80 + column) * 2 + 1)});
}

}  // namespace tastpatch::testing
