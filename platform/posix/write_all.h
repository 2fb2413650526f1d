// Writes all of `bytes`, continuing a write that the system cut short, until they are
// written or a call fails; a failure is not reported. Async-signal-safe, so the signal
// handlers use it too.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string_view>

#include "platform/posix/retry.h"

namespace tastpatch::platform::posix {

inline void write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written =
        retry_on_eintr([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace tastpatch::platform::posix
