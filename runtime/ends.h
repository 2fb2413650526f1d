// The ends that leave the patch procedure early: the normal and the cancel end, the
// break end of the line input, and the error end that raise_error takes. None returns;
// each goes to the ends of the run in progress, which finish the run in one common tail.
#pragma once

#include <cstdint>

namespace tastpatch::runtime {

// The ends of a run; the process-wide state (runtime/program_state.h) holds the one in
// force: start_program's own, or a test's that throws.
class RunEnds {
 public:
  // The normal and the cancel end: no further output, exit code 0.
  [[noreturn]] virtual void end_program() = 0;
  // The break end: "*Break*", the key wait when due, exit code 0.
  [[noreturn]] virtual void break_program() = 0;
  // The error end: the report of `code`, exit code 255.
  [[noreturn]] virtual void error_end(std::uint16_t code) = 0;

 protected:
  ~RunEnds() = default;
};

[[noreturn]] void end_program();
[[noreturn]] void break_program();

}  // namespace tastpatch::runtime
