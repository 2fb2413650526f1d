// The frame of a run where C++ exceptions unwind: end_run throws RunEnded, which only the
// frame catches, and memory that runs out unwinds to the frame, which then has the run
// end with its report. For the platforms that link the C++ library (POSIX, the tests).
#pragma once

#include <new>

#include "platform/process.h"

namespace tastpatch::platform {

// Thrown by end_run, with the exit code of the run; nothing but run_unwinding catches it.
struct RunEnded {
  int exit_code = 0;
};

[[nodiscard]] inline int run_unwinding(RunBody& body) {
  // Memory may run out again in the end itself, which then goes on with its next step.
  bool out_of_memory = false;
  for (;;) {
    try {
      if (out_of_memory) body.out_of_memory();
      return body.run();
    } catch (const RunEnded& end) {
      return end.exit_code;
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  }
}

}  // namespace tastpatch::platform
