// How a refused POSIX call reads as a SystemError: one switch over errno, so every
// request maps alike except where the kind of request changes the meaning.
// EINTR never arrives here: it is repeated (retry.h).
#pragma once

#include "platform/system_error.h"

namespace tastpatch::platform::posix {

// The kind of call that failed.
enum class Request {
  kOpen,    // open of an existing file
  kCreate,  // open that may make a new directory entry
  kWrite,   // a transfer to a file
  kOther,   // everything else: read, seek, close, flush, search, remove, stat
};

[[nodiscard]] SystemError system_error_from_errno(int error, Request request);

// Whether a failed write means the file can take no more bytes (disk full, quota,
// size limit): that write is a short count, not a refusal.
[[nodiscard]] bool write_stopped_by_full_disk(int error);

// Whether the file system does not know a call or its flags (renameat2's, say).
[[nodiscard]] bool flags_not_supported(int error);
// Whether a failed lock call means the file system keeps no locks at all (NFS without
// its lock service, a FUSE file system that refuses them), rather than that one is held.
[[nodiscard]] bool keeps_no_locks(int error);

}  // namespace tastpatch::platform::posix
