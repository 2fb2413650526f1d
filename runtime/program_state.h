// The process-wide state of the run: why it ends, its exit code, whether the
// patch procedure is running, and where the driver goes on after its call in
// progress, which a run-time error report names.
#pragma once

#include <cstdint>

#include "runtime/error_report.h"

namespace tastpatch::runtime {

struct ProgramState {
  std::uint16_t error_code = 0;  // 0 for the normal and the cancel end
  std::uint8_t exit_code = 0;
  bool ready = false;            // set while the patch procedure runs
  CodePosition resume_point;     // after the driver's call in progress
};

}  // namespace tastpatch::runtime
