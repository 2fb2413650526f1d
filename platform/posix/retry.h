// The one place where a system call interrupted by a signal is repeated:
// EINTR is never a failure of a request. A call fails as the C library says:
// -1 for a number, a null pointer for a pointer (getcwd, opendir, readdir).
#pragma once

#include <cerrno>
#include <type_traits>

namespace tastpatch::platform::posix {

template <typename Result>
[[nodiscard]] bool call_failed(Result result) {
  if constexpr (std::is_pointer_v<Result>) {
    return result == nullptr;
  } else {
    return result == -1;
  }
}

// Calls `call` until it fails with anything but EINTR, or succeeds.
template <typename Call>
[[nodiscard]] auto retry_on_eintr(Call call) {
  auto result = call();
  while (call_failed(result) && errno == EINTR) result = call();
  return result;
}

}  // namespace tastpatch::platform::posix
