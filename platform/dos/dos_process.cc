#include "platform/dos/dos_process.h"

#include "platform/dos/dos_calls.h"
#include "platform/dos/support.h"

namespace tastpatch::platform::dos {
SystemVersion DosProcess::version() {
  const calls::Version v = calls::dos_version();
  return {v.major, v.minor};
}

std::vector<std::string> DosProcess::environment() { return calls::environment_strings(); }

void DosProcess::take_over() {
  if (taken_) return;
  calls::install_handlers();
  break_checking_ = calls::break_checking();
  calls::set_break_checking(false);
  // A Ctrl-Break of before the run, which MS-DOS leaves in the flag, is none of the run's.
  (void)calls::take_bios_break();
  taken_ = true;
}

void DosProcess::hand_back() {
  if (!taken_) return;
  // The program reads Ctrl-Break as a key, but MS-DOS still holds the break: FreeDOS in the
  // BIOS's flag, MS-DOS as a ^C of the console driver. With checking back on, the next call
  // (4Ch) would pass it to the caller's INT 23h.
  if (calls::take_bios_break()) discard_type_ahead();
  calls::set_break_checking(break_checking_);
  calls::restore_handlers();
  taken_ = false;
}

bool DosProcess::set_screen_repair(std::string_view bytes) {
  if (bytes.size() > kMaxScreenRepair) return false;
  screen_repair_ = bytes;
  return true;
}

void DosProcess::discard_type_ahead() {
  keyboard_.discard_type_ahead(calls::is_console(calls::kStandardInput));
}

void DosProcess::wait_for_key() { keyboard_.wait_for_key(); }

int DosProcess::run_framed(RunBody& body) {
  frame_run(&body);
  const int exit_code = body.run();
  frame_run(nullptr);
  end_run(exit_code);
}

}  // namespace tastpatch::platform::dos
