// The simulated file system's calls as a test sees them: each one logged as it is made, after
// a hook the test may set, and the faults the test sets, each due at the nth call that fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace tastpatch::platform::sim {

// The kinds of call, for faults and for the log.
enum class Call {
  kFullPath,
  kOpen,
  kCreate,
  kClose,
  kRead,
  kWrite,
  kSeek,
  kIdentify,
  kSearch,
  kRemove,
  kFlush,
  kRename,
  kFlushDirectory,
};

// One call as it was made.
struct LoggedCall {
  Call call = Call::kFullPath;
  std::string path;                    // the name or path given, if any
  std::string to;                      // rename
  Access access = Access::kReadWrite;  // open
  Handle handle;                       // close, read, write, seek, identify
  std::size_t requested = 0;           // bytes asked for by a read or write
  std::size_t moved = 0;               // bytes a read or write moved
  std::int64_t offset = 0;             // seek
  Origin origin = Origin::kStart;      // seek
};

// What a call that a fault is due at does instead: a refusal, or a write cut short or lost.
struct Fault {
  Call call = Call::kFullPath;
  std::optional<Access> access;      // only an open asking for exactly this; none: any call
  std::optional<SystemError> error;  // empty: a write cut short, or lost
  std::size_t short_bytes = 0;       // the bytes such a write moves, or a lost one keeps
  int remaining = 1;                 // the calls that fit until it is due, this one among them
  bool lost = false;
};

class CallLog {
 public:
  // Room for the log of a whole run: a call's log entry then allocates nothing, and a test
  // that makes the run's allocations fail sees only the run's own.
  CallLog() { calls_.reserve(4096); }

  // The faults as SimFileSystem's own setters say; `nth` counts from 1.
  void fail(Call call, SystemError error, int nth);
  void fail_open(Access access, SystemError error, int nth);
  void short_write(std::size_t bytes, int nth);
  void lose_write(int nth, std::size_t kept);
  void set_extended_errors(bool available) { extended_errors_ = available; }
  void on_each_call(std::function<void(Call)> hook) { hook_ = std::move(hook); }

  // Runs the hook, then logs the call; the caller fills in the rest of its entry.
  [[nodiscard]] LoggedCall& record(Call call);
  // Counts this call for every fault that fits it, and takes the one due now. When several
  // are due at once, the one set first comes now and the others at the calls that follow.
  [[nodiscard]] std::optional<Fault> take_fault(Call call, std::optional<Access> access);
  // `error` as the system gives it, with or without extended errors.
  [[nodiscard]] SystemError refusal(SystemError error) const;

  [[nodiscard]] const std::vector<LoggedCall>& calls() const { return calls_; }
  [[nodiscard]] int count(Call call) const;
  void clear() { calls_.clear(); }

 private:
  std::vector<LoggedCall> calls_;
  std::vector<Fault> faults_;
  std::function<void(Call)> hook_;
  bool extended_errors_ = true;
};

}  // namespace tastpatch::platform::sim
