#include "platform/posix/errno_map.h"

#include <cerrno>

namespace tastpatch::platform::posix {

SystemError system_error_from_errno(int error, Request request) {
  switch (error) {
    // Whether the directory exists is the caller's question; it alone knows the path.
    case ENOENT:
      return {Refusal::kFileNotFound};
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return {Refusal::kPathNotFound};
    case EMFILE:
    case ENFILE:
      return {Refusal::kNoFreeHandle};
    case EACCES:
    case EPERM:
    case EISDIR:
      return {Refusal::kAccessDenied};
    case ENOMEM:
      return {Refusal::kNoMemory};
    case ETXTBSY:
    case EBUSY:
      return {Refusal::kAccessDenied, ExtendedError::kSharingViolation};
    case ENOSPC:
    case EDQUOT:
      return {Refusal::kOther, ExtendedError::kDiskFull};
    case EMLINK:
      if (request == Request::kCreate) {
        return {Refusal::kAccessDenied, ExtendedError::kNoDirectoryEntry};
      }
      return {Refusal::kOther};
    case EROFS:
      // An existing file on read-only media still opens for reading: the caller
      // lowers the access on kAccessDenied, as on a write-protected disk.
      if (request == Request::kOpen) return {Refusal::kAccessDenied};
      return {Refusal::kOther, ExtendedError::kNone, DeviceReport::kWriteProtected};
#ifdef ENOMEDIUM
    case ENOMEDIUM:
      return {Refusal::kOther, ExtendedError::kNone, DeviceReport::kDiskNotReady};
#endif
#ifdef EMEDIUMTYPE
    case EMEDIUMTYPE:
      return {Refusal::kOther, ExtendedError::kNone, DeviceReport::kUnknownMedium};
#endif
    case EIO:
      return {Refusal::kOther, ExtendedError::kNone, DeviceReport::kOtherDeviceError};
    case ENXIO:
    case ENODEV:
      return {Refusal::kOther, ExtendedError::kNone, DeviceReport::kUnknownUnit};
    default:
      return {Refusal::kOther};
  }
}

bool flags_not_supported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool keeps_no_locks(int error) { return error == ENOLCK || flags_not_supported(error); }

bool write_stopped_by_full_disk(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

}  // namespace tastpatch::platform::posix
