// The ends that leave the patch procedure early: the normal and the cancel end, the
// break end of the line input, and the error end that raise_error takes. None returns;
// each goes to the ends in force, which finish the run in one common tail.
#pragma once

#include <cstdint>

namespace tastpatch::runtime {

// The ends of a run: start_program's own, or a test's that throws.
class RunEnds {
 public:
  // The normal and the cancel end: no further output, exit code 0.
  [[noreturn]] virtual void end_program() = 0;
  // The break end: "*Break*", the key wait when due, exit code 0.
  [[noreturn]] virtual void break_program() = 0;
  // The error end: the report of `code`, exit code 255.
  [[noreturn]] virtual void report_runtime_error(std::uint16_t code) = 0;

 protected:
  ~RunEnds() = default;
};

// The ends that end_program, break_program and raise_error go to; none outside a run.
// The one process-wide variable of runtime/ and patch/: a failing service deep in a
// call reaches its run's end through it without being handed the run.
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers): a declaration initializes nothing.
extern RunEnds* ends_in_force;

[[noreturn]] void end_program();
[[noreturn]] void break_program();

}  // namespace tastpatch::runtime
