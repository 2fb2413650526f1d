// Program start and end: checks the system, takes over what the run needs,
// runs the patch procedure once, and ends every run through one common tail
// that closes the channels, waits for a key when due and hands everything back.
#pragma once

#include <functional>

#include "platform/platform.h"
#include "runtime/ends.h"
#include "runtime/services.h"

namespace tastpatch::runtime {

using Procedure = std::function<void(Services&)>;

// Runs `procedure` once and answers the exit code of the run.
[[nodiscard]] int start_program(const platform::Platform& platform, const Procedure& procedure);

// The end when memory ran out before the run could be set up: the report of
// error 7, built without allocating, and its exit code.
[[nodiscard]] int end_out_of_memory(platform::ConsoleDevice& console);

}  // namespace tastpatch::runtime
