// The process services and the keyboard on POSIX. The terminal's mode is
// snapshotted once when the run takes over and restored on every way out: the
// ends, fatal signals, crashes and job-control stops (raw again on continue).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"
#include "platform/process.h"

namespace tastpatch::platform::posix {

class PosixProcess final : public Process, public Keyboard {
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
  void set_screen_repair(std::string_view bytes) override;
  void discard_type_ahead() override;
  void wait_for_key() override;

  [[nodiscard]] bool take_break() override;
  [[nodiscard]] InputByte read_input() override;
  [[nodiscard]] InputByte read_key(int timeout_ms) override;
  [[nodiscard]] unsigned char erase_character() override;

 private:
  [[nodiscard]] InputByte read_byte(int fd);

  // Keys the terminal held when the run took it over, each LF as the Enter
  // that the line discipline had turned into it.
  std::string typed_ahead_;
};

}  // namespace tastpatch::platform::posix
