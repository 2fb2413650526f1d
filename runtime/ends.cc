#include "runtime/ends.h"

#include "runtime/error.h"
#include "runtime/program_state.h"

namespace tastpatch::runtime {
namespace {

// Without ends in force there is no run to end, and an end that returns breaks its
// promise: both are faults of the program itself.
[[noreturn]] void fault() { __builtin_trap(); }

[[nodiscard]] RunEnds& ends() {
  RunEnds* const in_force = program_state().ends;
  if (in_force == nullptr) fault();
  return *in_force;
}

}  // namespace

ProgramState& program_state() {
  static ProgramState state;
  return state;
}

void end_program() {
  ends().end_program();
  fault();
}

void break_program() {
  ends().break_program();
  fault();
}

void raise_error(std::uint16_t code) {
  ends().error_end(code);
  fault();
}

}  // namespace tastpatch::runtime
