#include "platform/dos/dos_error_map.h"

namespace tastpatch::platform::dos {

using calls::DosError;

Refusal refusal_for(DosError error) {
  switch (error) {
    case DosError::kFileNotFound:
      return Refusal::kFileNotFound;
    case DosError::kPathNotFound:
      return Refusal::kPathNotFound;
    case DosError::kNoFreeHandle:
      return Refusal::kNoFreeHandle;
    // These eight codes become one refusal; extended_error_for still tells sharing, lock and
    // directory-entry failures apart.
    case DosError::kAccessDenied:
    case DosError::kInvalidAccess:
    case DosError::kCurrentDirectory:
    case DosError::kWriteProtected:
    case DosError::kSharingViolation:
    case DosError::kLockViolation:
    case DosError::kFileExists:
    case DosError::kNoDirectoryEntry:
      return Refusal::kAccessDenied;
    case DosError::kNoMemory:
      return Refusal::kNoMemory;
    // kNone lands here too, so success must be ruled out before the call.
    default:
      return Refusal::kOther;
  }
}

ExtendedError extended_error_for(std::uint16_t code) {
  switch (static_cast<DosError>(code)) {
    case DosError::kSharingViolation:
      return ExtendedError::kSharingViolation;
    case DosError::kLockViolation:
      return ExtendedError::kLockViolation;
    case DosError::kNoDirectoryEntry:
      return ExtendedError::kNoDirectoryEntry;
    default:
      // Means no further detail, not success: code 5 ends here.
      return ExtendedError::kNone;
  }
}

// AH bit 7 clear: the report is about a disk transfer; the low byte of DI is its code.
DeviceReport device_report_for(const calls::CriticalReport& report) {
  const bool disk = (report.ah & 0x80) == 0;
  switch (report.code) {
    case 0x00:
      return DeviceReport::kWriteProtected;
    case 0x01:
      return DeviceReport::kUnknownUnit;
    case 0x02:
      return disk ? DeviceReport::kDiskNotReady : DeviceReport::kDeviceNotReady;
    case 0x07:
      return disk ? DeviceReport::kUnknownMedium : DeviceReport::kOtherDeviceError;
    case 0x09:
      return DeviceReport::kPrinterOutOfPaper;
    case 0x0A:
      return DeviceReport::kWriteFault;
    default:
      return DeviceReport::kOtherDeviceError;
  }
}

}  // namespace tastpatch::platform::dos
