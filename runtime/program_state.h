// The process-wide state of the run: why it ends, its exit code, whether the patch
// procedure is running, where the driver goes on after its call in progress, which a
// run-time error report names, and the ends that raise_error and the ends go to.
#pragma once

#include <cstdint>

#include "runtime/error_report.h"

namespace tastpatch::runtime {

class RunEnds;

struct ProgramState {
  std::uint16_t error_code = 0;  // 0 for the normal and the cancel end
  std::uint8_t exit_code = 0;
  bool ready = false;            // set while the patch procedure runs
  CodePosition resume_point;     // after the driver's call in progress
  RunEnds* ends = nullptr;       // the ends in force; none outside a run
};

// The one state of the process; start_program sets it afresh for each run.
[[nodiscard]] ProgramState& program_state();

}  // namespace tastpatch::runtime
