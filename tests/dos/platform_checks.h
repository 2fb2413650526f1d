// Checks the DOS test programs of the platform interfaces share: refusals and texts in the
// report (check_report.h), the bytes the keyboard gives, and the text screen read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/keyboard.h"
#include "platform/system_error.h"
#include "tests/dos/check_report.h"

namespace tastpatch::testing {

// A SystemError as one number for the report: refusal, extended error, device report.
[[nodiscard]] std::uint32_t number(const platform::SystemError& error);

template <typename T>
bool check_refused(const char* name, const platform::Result<T>& result,
                   const platform::SystemError& wanted) {
  if (result.ok()) return check(name, false, "succeeded, wanted refusal", 0, number(wanted));
  return check_equal(name, number(result.error()), number(wanted), "refusal");
}

bool check_text(const char* name, std::string_view seen, std::string_view wanted);

// The bytes read_key() gives until it waits or reports something else; that status last.
[[nodiscard]] std::string read_keys(platform::Keyboard& keyboard,
                                    platform::InputStatus* last = nullptr, int timeout_ms = 0);
void drain_bios_keys();

// A row of the 80-column colour text screen, trailing blanks cut, and a cell's attribute.
[[nodiscard]] std::string screen_row(int row);
[[nodiscard]] std::uint8_t screen_attribute(int row, int column);

}  // namespace tastpatch::testing
