// RuntimeError: how a failing run-time service ends the step that called it.
// It carries the 16-bit error code (class in the high byte, number in the low)
// and is never caught by the patch procedure.
#pragma once

#include <cstdint>
#include <exception>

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

class RuntimeError : public std::exception {
 public:
  explicit RuntimeError(ErrorNumber number) : code_(static_cast<std::uint16_t>(number)) {}
  explicit RuntimeError(std::uint16_t code) : code_(code) {}

  [[nodiscard]] std::uint16_t code() const { return code_; }
  [[nodiscard]] const char* what() const noexcept override { return "run-time error"; }

 private:
  std::uint16_t code_;
};

}  // namespace tastpatch::runtime
