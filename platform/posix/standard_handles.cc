/*
 * Makes sure descriptors 0 to 2 are open, in ascending order, and turns a full write into an error
 * text.
 */
#include "platform/posix/standard_handles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/retry.h"
#include "platform/posix/write_all.h"

namespace tastpatch::platform::posix {

bool open_standard_handles() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only EBADF means closed; a descriptor on which fcntl fails otherwise is left as it is.
    if (retry_on_eintr([fd] { return ::fcntl(fd, F_GETFD); }) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, since the ones below it are open.
    const int opened = retry_on_eintr([] { return ::open("/dev/null", O_RDWR | O_NOCTTY); });
    if (opened == fd) continue;
    // Under another number it would not fill the gap.
    if (opened != -1) ::close(opened);
    return false;
  }
  return true;
}

std::string write_reporting(int fd, std::string_view bytes) {
  const int failure = write_all(fd, bytes);
  return failure == 0 ? std::string() : std::strerror(failure);
}

}  // namespace tastpatch::platform::posix
