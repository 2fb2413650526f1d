// Program start and end: prepares the run-time services, runs the patch
// procedure once, and ends every run through one common tail that closes the
// channels and gives the exit code; a RuntimeError ends it with the report.
#pragma once

#include <functional>

#include "platform/platform.h"
#include "runtime/services.h"

namespace tastpatch::runtime {

using Procedure = std::function<void(Services&)>;

// Runs `procedure` and answers the exit code of the run.
[[nodiscard]] int start_program(const platform::Platform& platform, const Procedure& procedure);

}  // namespace tastpatch::runtime
