// The process services on POSIX. The terminal's mode is snapshotted once when
// the run takes over and restored on every way out: the normal ends, fatal
// signals, crashes and job-control stops (raw again on continue).
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

namespace tastpatch::platform::posix {

class PosixProcess final : public Process {
 public:
  PosixProcess() = default;
  ~PosixProcess() override;
  PosixProcess(const PosixProcess&) = delete;
  PosixProcess& operator=(const PosixProcess&) = delete;

  // The MS-DOS version whose services this layer provides.
  [[nodiscard]] SystemVersion version() override;
  [[nodiscard]] std::vector<std::string> environment() override;
  void take_over() override;
  void hand_back() override;
  void discard_type_ahead() override;
  void wait_for_key() override;

 private:
  // Keys the terminal held when the run took it over, each LF as the Enter
  // that the line discipline had turned into it.
  std::string typed_ahead_;
};

}  // namespace tastpatch::platform::posix
