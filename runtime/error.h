// How a failing run-time service ends the step that called it: raise_error hands the
// 16-bit error code (class in the high byte, number in the low) to the error end of the
// run, which reports it and ends the run. It never returns, and nothing catches it.
#pragma once

#include <cstdint>

namespace tastpatch::runtime {

// The run-time error numbers that the services raise.
enum class ErrorNumber : std::uint8_t {
  kIllegalFunctionCall = 5,
  kOutOfMemory = 7,
  kOutOfStringSpace = 14,
  kDeviceTimeout = 24,
  kDeviceFault = 25,
  kOutOfPaper = 27,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kBadRecordNumber = 63,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

// Goes to the ends of the run in progress (see runtime/ends.h).
[[noreturn]] void raise_error(std::uint16_t code);
[[noreturn]] inline void raise_error(ErrorNumber number) {
  raise_error(static_cast<std::uint16_t>(number));
}

}  // namespace tastpatch::runtime
