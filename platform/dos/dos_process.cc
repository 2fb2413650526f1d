#include "platform/dos/dos_process.h"

#include "platform/dos/dos_calls.h"
#include "platform/dos/support.h"

namespace tastpatch::platform::dos {
namespace {

namespace calls = tastpatch::dos;

constexpr std::uint16_t kLargestEnvironment = 0x8000;

}  // namespace

SystemVersion DosProcess::version() {
  const calls::Version v = calls::dos_version();
  return {v.major, v.minor};
}

// The block holds NUL-terminated strings and ends with an empty one.
std::vector<std::string> DosProcess::environment() {
  std::vector<std::string> strings;
  const std::uint16_t segment = calls::environment_segment();
  if (segment == 0) return strings;
  std::string current;
  for (std::uint16_t at = 0; at < kLargestEnvironment; ++at) {
    const auto c = static_cast<char>(calls::far_read_byte({segment, at}));
    if (c != 0) {
      current += c;
      continue;
    }
    if (current.empty()) break;
    strings.push_back(std::move(current));
    current.clear();
  }
  return strings;
}

void DosProcess::take_over() {
  if (taken_) return;
  calls::install_handlers();
  break_checking_ = calls::break_checking();
  calls::set_break_checking(false);
  taken_ = true;
}

void DosProcess::hand_back() {
  if (!taken_) return;
  calls::set_break_checking(break_checking_);
  calls::restore_handlers();
  taken_ = false;
}

bool DosProcess::set_screen_repair(std::string_view bytes) {
  if (bytes.size() > kMaxScreenRepair) return false;
  screen_repair_ = bytes;
  return true;
}

void DosProcess::discard_type_ahead() { keyboard_.discard_type_ahead(calls::is_console(calls::kStandardInput)); }

void DosProcess::wait_for_key() { keyboard_.wait_for_key(); }

int DosProcess::run_framed(RunBody& body) {
  tastpatch::dos::frame_run(&body);
  body.run();
  tastpatch::dos::frame_run(nullptr);
  return 0;
}

}  // namespace tastpatch::platform::dos
