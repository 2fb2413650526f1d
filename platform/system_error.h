// What a refused system request tells the caller, in the terms the file
// channels act on: the refusal code, the extended error and the device report.
// Result<T> carries either the value or that refusal.
#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

namespace tastpatch::platform {

// The error code of a refused request.
enum class Refusal {
  kFileNotFound,
  kPathNotFound,
  kNoFreeHandle,
  kAccessDenied,
  kNoMemory,  // the system had no memory for the request
  kOther,
};

// The system's extended error for the last refusal. kUnavailable: the system
// keeps none (as before MS-DOS 3.0).
enum class ExtendedError {
  kUnavailable,
  kNone,
  kSharingViolation,
  kLockViolation,
  kNoDirectoryEntry,
  kDiskFull,  // no room left on the disk, or in the user's quota
};

// A device failure that an MS-DOS system would report through its
// critical-error interrupt instead of an error code.
enum class DeviceReport {
  kNone,
  kWriteProtected,
  kUnknownUnit,
  kPrinterOutOfPaper,
  kWriteFault,
  kDiskNotReady,      // a disk transfer failed: drive not ready
  kUnknownMedium,     // a disk transfer failed: unknown medium
  kDeviceNotReady,    // another device is not ready
  kOtherDeviceError,  // any other report (general failure, bad sector, ...)
};

struct SystemError {
  Refusal refusal = Refusal::kOther;
  ExtendedError extended = ExtendedError::kNone;
  DeviceReport device = DeviceReport::kNone;

  friend bool operator==(const SystemError&, const SystemError&) = default;
};

// The value of a request, or why the system refused it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
  Result(SystemError error) : state_(error) {}   // NOLINT: implicit by design

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  [[nodiscard]] const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  [[nodiscard]] T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  [[nodiscard]] const SystemError& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, SystemError> state_;
};

// Success or why the system refused a request that has no value.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(SystemError error) : error_(error) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  [[nodiscard]] const SystemError& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  std::optional<SystemError> error_;
};

using Status = Result<void>;

}  // namespace tastpatch::platform
