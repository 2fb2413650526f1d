// The report of the DOS test programs: one line per check on standard output, "ok NAME" or
// "FAIL NAME: what seen, wanted wanted", ended with CR LF; failures() counts the failed ones.
#pragma once

#include <cstdint>

namespace tastpatch::testing {

void print(const char* text);
void print_hex(std::uint32_t value);
bool check(const char* name, bool passed, const char* what = "", std::uint32_t seen = 0,
           std::uint32_t wanted = 0);
bool check_equal(const char* name, std::uint32_t seen, std::uint32_t wanted,
                 const char* what = "value");
[[nodiscard]] int failures();

}  // namespace tastpatch::testing
