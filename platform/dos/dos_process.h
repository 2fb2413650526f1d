// The process services on MS-DOS: the version (30h), the environment block of the PSP, and
// for the run INT 23h and INT 24h on handlers of their own and break checking (33h) off.
// The keyboard's type-ahead and the key wait belong to DosKeyboard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_keyboard.h"
#include "platform/process.h"

namespace tastpatch::platform::dos {

class DosProcess final : public Process {
 public:
  explicit DosProcess(DosKeyboard& keyboard) : keyboard_(keyboard) {}
  DosProcess(const DosProcess&) = delete;
  DosProcess& operator=(const DosProcess&) = delete;

  [[nodiscard]] SystemVersion version() override;
  [[nodiscard]] std::vector<std::string> environment() override;
  void take_over() override;
  void hand_back() override;
  // Kept for the record only: nothing on MS-DOS stops the run or ends it by a signal, and the
  // scrolling area lives in DosScreen, which ends with the run.
  [[nodiscard]] bool set_screen_repair(std::string_view bytes) override;
  // MS-DOS's own discard only while standard input is the console.
  void discard_type_ahead() override;
  void wait_for_key() override;
  // Nothing unwinds here: memory that runs out in the run calls its end of error 7 at
  // once, and the run's end is the process's end (4Ch), after the common tail.
  [[nodiscard]] int run_framed(RunBody& body) override;
  [[noreturn]] void end_run(int exit_code) override {
    calls::exit_process(static_cast<std::uint8_t>(exit_code));
  }

  [[nodiscard]] const std::string& screen_repair() const { return screen_repair_; }

 private:
  DosKeyboard& keyboard_;
  bool taken_ = false;
  bool break_checking_ = false;  // as found at take_over()
  std::string screen_repair_;
};

}  // namespace tastpatch::platform::dos
