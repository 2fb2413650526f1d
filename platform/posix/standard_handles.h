// Standard input, output and error are open before anything else is: a closed one
// is opened on /dev/null, so that no file the run opens can take its place.
#pragma once

namespace tastpatch::platform::posix {

// False when a closed one could not be opened; the run must then touch nothing.
[[nodiscard]] bool open_standard_handles();

}  // namespace tastpatch::platform::posix
