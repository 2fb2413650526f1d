/*
 * Keeps the log of calls and the list of faults still to come. A fault stays in the list, counting
 * down the calls that fit it, until take_fault hands it out once and removes it.
 */
#include "platform/sim/sim_call_log.h"

#include <algorithm>

namespace tastpatch::platform::sim {

void CallLog::fail(Call call, SystemError error, int nth) {
  // An nth below 1 counts as 1, the next call that fits.
  faults_.push_back(Fault{call, std::nullopt, error, 0, std::max(nth, 1)});
}

void CallLog::fail_open(Access access, SystemError error, int nth) {
  faults_.push_back(Fault{Call::kOpen, access, error, 0, std::max(nth, 1)});
}

void CallLog::short_write(std::size_t bytes, int nth) {
  faults_.push_back(Fault{Call::kWrite, std::nullopt, std::nullopt, bytes, std::max(nth, 1)});
}

void CallLog::lose_write(int nth, std::size_t kept) {
  faults_.push_back(Fault{Call::kWrite, std::nullopt, std::nullopt, kept, std::max(nth, 1), true});
}

LoggedCall& CallLog::record(Call call) {
  // The hook runs before the entry exists, so it sees the log without this call.
  if (hook_) hook_(call);
  calls_.push_back(LoggedCall{});
  calls_.back().call = call;
  return calls_.back();
}

std::optional<Fault> CallLog::take_fault(Call call, std::optional<Access> access) {
  auto due = faults_.end();
  for (auto fault = faults_.begin(); fault != faults_.end(); ++fault) {
    if (fault->call != call || (fault->access && fault->access != access)) continue;
    // With nth 3, two fitting calls lower this to 1 and the third takes the fault. The loop goes
    // on past a due fault, so those set later count this call too.
    if (fault->remaining > 1) {
      --fault->remaining;
    } else if (due == faults_.end()) {
      due = fault;
    }
  }
  if (due == faults_.end()) return std::nullopt;
  Fault taken = *due;
  faults_.erase(due);
  return taken;
}

SystemError CallLog::refusal(SystemError error) const {
  if (!extended_errors_) error.extended = ExtendedError::kUnavailable;
  return error;
}

int CallLog::count(Call call) const {
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [&](const LoggedCall& c) { return c.call == call; }));
}

}  // namespace tastpatch::platform::sim
