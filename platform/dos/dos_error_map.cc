#include "platform/dos/dos_error_map.h"

namespace tastpatch::platform::dos {

Refusal refusal_for(tastpatch::dos::DosError error) {
  switch (static_cast<std::uint16_t>(error)) {
    case 0x02:
      return Refusal::kFileNotFound;
    case 0x03:
      return Refusal::kPathNotFound;
    case 0x04:
      return Refusal::kNoFreeHandle;
    case 0x05:  // access denied
    case 0x0C:  // invalid access code
    case 0x10:  // the current directory cannot be removed
    case 0x13:  // write-protected
    case 0x20:  // sharing violation
    case 0x21:  // lock violation
    case 0x50:  // file exists
    case 0x52:  // no room for a directory entry
      return Refusal::kAccessDenied;
    case 0x08:
      return Refusal::kNoMemory;
    default:
      return Refusal::kOther;
  }
}

ExtendedError extended_error_for(std::uint16_t code) {
  switch (code) {
    case 0x20:
      return ExtendedError::kSharingViolation;
    case 0x21:
      return ExtendedError::kLockViolation;
    case 0x52:
      return ExtendedError::kNoDirectoryEntry;
    default:
      return ExtendedError::kNone;
  }
}

// AH bit 7 clear: the report is about a disk transfer; the low byte of DI is its code.
DeviceReport device_report_for(const tastpatch::dos::CriticalReport& report) {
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
