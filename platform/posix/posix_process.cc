/*
 * Passes process requests on to the process-wide terminal state and to a keyboard held by
 * reference; the environment is copied here.
 */
#include "platform/posix/posix_process.h"

#include "platform/posix/posix_terminal.h"

extern char** environ;

namespace tastpatch::platform::posix {

PosixProcess::~PosixProcess() { hand_back(); }

SystemVersion PosixProcess::version() { return {5, 0}; }

std::vector<std::string> PosixProcess::environment() {
  std::vector<std::string> strings;
  // environ itself may be null, as after clearenv.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    strings.emplace_back(*entry);
  }
  return strings;
}

void PosixProcess::take_over() {
  terminal::take_over();
  // Needs the mode set first: unless the terminal is raw by now, nothing is collected.
  keyboard_.collect_type_ahead();
}

void PosixProcess::hand_back() { terminal::hand_back(); }

bool PosixProcess::set_screen_repair(std::string_view bytes) {
  return terminal::set_screen_repair(bytes);
}

void PosixProcess::discard_type_ahead() { keyboard_.discard_type_ahead(); }

void PosixProcess::wait_for_key() { keyboard_.wait_for_key(); }

}  // namespace tastpatch::platform::posix
