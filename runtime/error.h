// How a failing run-time service ends the step that called it: raise_error hands the
// 16-bit error code (class in the high byte, number in the low) to the error end of the
// run, which reports it and ends the run. It never returns, and nothing catches it.
#pragma once

#include <cstdint>

#include "runtime/error_table.h"

namespace tastpatch::runtime {

// Goes to the ends of the run in progress (see runtime/ends.h).
[[noreturn]] void raise_error(std::uint16_t code);
[[noreturn]] inline void raise_error(ErrorNumber number) { raise_error(error_code(number)); }

}  // namespace tastpatch::runtime
