// Standard input, output and error are open before anything else is: a closed one
// is opened on /dev/null, so that no file the run opens can take its place. Writes to
// them that must not fail unnoticed, such as the answer to --help.
#pragma once

#include <string>
#include <string_view>

namespace tastpatch::platform::posix {

// False when a closed one could not be opened; the run must then touch nothing.
[[nodiscard]] bool open_standard_handles();

// Writes all of `bytes` to `fd`: "" when done, else the system's text for the failure.
[[nodiscard]] std::string write_reporting(int fd, std::string_view bytes);

}  // namespace tastpatch::platform::posix
