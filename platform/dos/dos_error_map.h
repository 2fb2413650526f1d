// How a refused MS-DOS call reads as a SystemError: one switch over the DOS error codes, one
// over the extended error (59h) and one over the critical-error report that INT 24h recorded.
// Free of system calls, so a test can run every case.
#pragma once

#include <cstdint>

#include "platform/dos/dos_calls.h"
#include "platform/system_error.h"

namespace tastpatch::platform::dos {

[[nodiscard]] Refusal refusal_for(calls::DosError error);
[[nodiscard]] ExtendedError extended_error_for(std::uint16_t code);
[[nodiscard]] DeviceReport device_report_for(const calls::CriticalReport& report);

}  // namespace tastpatch::platform::dos
