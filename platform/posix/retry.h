// The one place where a system call interrupted by a signal is repeated:
// EINTR is never a failure of a request.
#pragma once

#include <cerrno>

namespace tastpatch::platform::posix {

// Calls `call` until it returns something other than -1 with errno EINTR.
template <typename Call>
[[nodiscard]] auto retry_on_eintr(Call call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}

// The same, except that an interruption `stop()` asks to act on ends the
// retries; the caller then sees -1 with errno EINTR.
template <typename Call, typename Stop>
[[nodiscard]] auto retry_on_eintr(Call call, Stop stop) {
  auto result = call();
  while (result == -1 && errno == EINTR && !stop()) result = call();
  return result;
}

}  // namespace tastpatch::platform::posix
