// Writes all of `bytes`, continuing a write that the system cut short, until they are
// written or a call fails: 0, or the errno of the failure (EIO for a write that moved
// nothing). Async-signal-safe, so the signal handlers use it too.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "platform/posix/retry.h"

namespace tastpatch::platform::posix {

[[nodiscard]] inline int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written =
        retry_on_eintr([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
    if (written < 0) return errno;
    // A write that moves nothing without an error would loop for ever.
    if (written == 0) return EIO;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace tastpatch::platform::posix
