/*
 * Builds expected error reports and patched images from the values it is given.
 */
#include "tests/support/expected_texts.h"

#include "tests/support/program_runner.h"

namespace tastpatch::testing {

std::string report(const std::string& text, const std::string& offset) {
  return "\r\n" + text + " in module TORNAVEL at address 1A4E:" + offset + "\r\n";
}

std::string patched(std::string bytes) {
  // Without the length 4 the string would end at the zero byte.
  bytes.replace(kValueOffset, 4, std::string("\x80\x61\x00\x14", 4));
  return bytes;
}

}  // namespace tastpatch::testing
