#include "platform/dos/dos_console_device.h"

#include "platform/cp437.h"
#include "platform/dos/dos_calls.h"

namespace tastpatch::platform::dos {

// The console test runs once, here, so write_output keeps its route even if standard output is
// redirected later.
DosConsoleDevice::DosConsoleDevice(DosKeyboard& keyboard)
    : keyboard_(keyboard), output_is_console_(calls::is_console(calls::kStandardOutput)) {}

bool DosConsoleDevice::is_console(StandardHandle handle) {
  // Any value but kInput is tested as standard output.
  return calls::is_console(handle == StandardHandle::kInput ? calls::kStandardInput
                                                            : calls::kStandardOutput);
}

std::string DosConsoleDevice::screen_glyph(char32_t code_point) {
  const auto byte = platform::unicode_to_cp437(code_point);
  return std::string(1, byte ? static_cast<char>(*byte) : '?');
}

void DosConsoleDevice::write_output(std::string_view bytes) {
  if (output_is_console_) return write_terminal(bytes);
  (void)calls::write_all(calls::kStandardOutput, bytes.data(), bytes.size());
}

void DosConsoleDevice::write_terminal(std::string_view bytes) {
  std::string answers;
  screen_.write(bytes, answers);
  // Replies go over in one call, after the whole write.
  if (!answers.empty()) keyboard_.answer(answers);
}

}  // namespace tastpatch::platform::dos
