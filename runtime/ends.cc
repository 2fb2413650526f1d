#include "runtime/ends.h"

#include "runtime/error.h"

namespace tastpatch::runtime {
namespace {

// Without ends in force there is no run to end, and an end that returns breaks its
// promise: both are faults of the program itself.
[[noreturn]] void fault() { __builtin_trap(); }

[[nodiscard]] RunEnds& ends() {
  if (ends_in_force == nullptr) fault();
  return *ends_in_force;
}

}  // namespace

RunEnds* ends_in_force = nullptr;

void end_program() {
  ends().end_program();
  fault();
}

void break_program() {
  ends().break_program();
  fault();
}

void raise_error(std::uint16_t code) {
  ends().report_runtime_error(code);
  fault();
}

}  // namespace tastpatch::runtime
