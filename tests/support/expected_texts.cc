#include "tests/support/expected_texts.h"

#include "tests/support/program_runner.h"

namespace tastpatch::testing {

std::string report_at(const std::string& text, const std::string& address) {
  return "\r\n" + text + kInModule + address + "\r\n";
}

std::string report(const std::string& text, const std::string& offset) {
  return report_at(text, "1A4E:" + offset);
}

std::string patched(std::string bytes) {
  // Without the length 4 the string would end at the zero byte.
  bytes.replace(kValueOffset, 4, std::string("\x80\x61\x00\x14", 4));
  return bytes;
}

}  // namespace tastpatch::testing
