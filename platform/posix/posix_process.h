// The process services on POSIX. The terminal's mode is snapshotted once when the run
// takes over and restored on every way out: the ends, ending signals, crashes and
// job-control stops (raw again on continue). The keyboard's waits belong to PosixKeyboard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/posix_keyboard.h"
#include "platform/process.h"
#include "platform/unwinding_frame.h"

namespace tastpatch::platform::posix {

class PosixProcess final : public Process {
 public:
  explicit PosixProcess(PosixKeyboard& keyboard) : keyboard_(keyboard) {}
  ~PosixProcess() override;
  PosixProcess(const PosixProcess&) = delete;
  PosixProcess& operator=(const PosixProcess&) = delete;

  // The MS-DOS version whose services this layer provides.
  [[nodiscard]] SystemVersion version() override;
  [[nodiscard]] std::vector<std::string> environment() override;
  void take_over() override;
  void hand_back() override;
  [[nodiscard]] bool set_screen_repair(std::string_view bytes) override;
  void discard_type_ahead() override;
  void wait_for_key() override;
  [[nodiscard]] int run_framed(RunBody& body) override { return run_unwinding(body); }
  [[noreturn]] void end_run(int exit_code) override { throw RunEnded{exit_code}; }

 private:
  PosixKeyboard& keyboard_;
};

}  // namespace tastpatch::platform::posix
