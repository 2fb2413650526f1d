// Process services for tests: any system version and environment, and a
// record of what the run took over, handed back, discarded and waited for.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/unwinding_frame.h"

namespace tastpatch::platform::sim {

class SimProcess final : public Process {
 public:
  // The screen repair is kept without allocating, as a run's end may find no memory.
  SimProcess() { screen_repair_.reserve(kMaxScreenRepair); }
  void set_version(SystemVersion version) { version_ = version; }
  void set_environment(std::vector<std::string> strings) { environment_ = std::move(strings); }
  // A screen repair longer than `bytes` is refused.
  void set_repair_capacity(std::size_t bytes) { repair_capacity_ = bytes; }
  // Runs inside every key wait, so a test can see the state at that moment.
  void on_key_wait(std::function<void()> hook) { key_wait_hook_ = std::move(hook); }

  [[nodiscard]] SystemVersion version() override { return version_; }
  [[nodiscard]] std::vector<std::string> environment() override { return environment_; }
  void take_over() override;
  void hand_back() override;
  [[nodiscard]] bool set_screen_repair(std::string_view bytes) override;
  void discard_type_ahead() override { ++discards_; }
  void wait_for_key() override;
  [[nodiscard]] int run_framed(RunBody& body) override { return run_unwinding(body); }
  [[noreturn]] void end_run(int exit_code) override { throw RunEnded{exit_code}; }

  [[nodiscard]] bool taken() const { return taken_; }
  [[nodiscard]] int take_overs() const { return take_overs_; }
  [[nodiscard]] int hand_backs() const { return hand_backs_; }
  [[nodiscard]] int discards() const { return discards_; }
  [[nodiscard]] int key_waits() const { return key_waits_; }
  [[nodiscard]] const std::string& screen_repair() const { return screen_repair_; }

 private:
  SystemVersion version_{5, 0};
  std::vector<std::string> environment_;
  std::function<void()> key_wait_hook_;
  std::string screen_repair_;
  std::size_t repair_capacity_ = kMaxScreenRepair;
  bool taken_ = false;
  int take_overs_ = 0;
  int hand_backs_ = 0;
  int discards_ = 0;
  int key_waits_ = 0;
};

}  // namespace tastpatch::platform::sim
