/*
 * Records the run's process calls in memory, where tests can read them.
 */
#include "platform/sim/sim_process.h"

namespace tastpatch::platform::sim {

void SimProcess::take_over() {
  taken_ = true;
  ++take_overs_;
}

void SimProcess::hand_back() {
  // Handing back twice after one take-over counts once.
  if (taken_) ++hand_backs_;
  taken_ = false;
}

bool SimProcess::set_screen_repair(std::string_view bytes) {
  if (bytes.size() > repair_capacity_) return false;
  screen_repair_ = bytes;
  return true;
}

void SimProcess::wait_for_key() {
  // Counted first, so the hook already sees this wait.
  ++key_waits_;
  if (key_wait_hook_) key_wait_hook_();
}

}  // namespace tastpatch::platform::sim
