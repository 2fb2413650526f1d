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

// When memory ran out before a run could begin: writes the report of error 7, built
// without allocating, and answers its exit code.
[[nodiscard]] int report_out_of_memory(platform::ConsoleDevice& console);

}  // namespace tastpatch::runtime
