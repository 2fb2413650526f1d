// Ends for tests outside a run: while one is in force, raise_error throws the raised
// error as a RuntimeError, so that a test can catch what a service raised.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "runtime/ends.h"
#include "runtime/error.h"

namespace tastpatch::runtime {

// A raised error as a value.
class RuntimeError {
 public:
  explicit RuntimeError(std::uint16_t code) : code_(code) {}
  [[nodiscard]] std::uint16_t code() const { return code_; }

 private:
  std::uint16_t code_;
};

class ThrowingEnds final : public RunEnds {
 public:
  ThrowingEnds() : previous_(std::exchange(ends_in_force, this)) {}
  ~ThrowingEnds() { ends_in_force = previous_; }
  ThrowingEnds(const ThrowingEnds&) = delete;
  ThrowingEnds& operator=(const ThrowingEnds&) = delete;

  [[noreturn]] void end_program() override { throw std::logic_error("an end outside a run"); }
  [[noreturn]] void break_program() override { throw std::logic_error("a break outside a run"); }
  [[noreturn]] void report_runtime_error(std::uint16_t code) override { throw RuntimeError(code); }

 private:
  RunEnds* previous_;
};

}  // namespace tastpatch::runtime
