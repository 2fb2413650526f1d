#include "platform/sim/sim_console_device.h"

#include "platform/cp437.h"
#include "platform/utf8.h"

namespace tastpatch::platform::sim {

// Room for what a run writes and asks: recording it then allocates nothing, so a test
// that makes the run's allocations fail sees only the run's own.
SimConsoleDevice::SimConsoleDevice() {
  output_.reserve(std::size_t{64} << 10);
  terminal_.reserve(std::size_t{64} << 10);
  console_queries_.reserve(64);
}

void SimConsoleDevice::set_console(StandardHandle handle, bool is_console) {
  (handle == StandardHandle::kInput ? input_is_console_ : output_is_console_) = is_console;
}

bool SimConsoleDevice::is_console(StandardHandle handle) {
  console_queries_.push_back(handle);
  return handle == StandardHandle::kInput ? input_is_console_ : output_is_console_;
}

std::string SimConsoleDevice::screen_glyph(char32_t code_point) {
  // Like a real terminal, nothing that would act as a control character.
  if (!is_drawable(code_point)) return "?";
  if (charset_ == SimCharset::kAscii && code_point >= 0x80) return "?";
  return utf8_encode(code_point);
}

void SimConsoleDevice::show_text(std::string_view& text, std::string& spelled) {
  if (charset_ != SimCharset::kAscii) return;
  spelled.clear();
  for (const char c : text) {
    const std::string_view letters = german_spelling(static_cast<unsigned char>(c));
    spelled += letters.empty() ? std::string_view(&c, 1) : letters;
  }
  text = spelled;
}

void SimConsoleDevice::write_output(std::string_view bytes) {
  output_.append(bytes);
  ++write_count_;
}

// A terminal answers the requests for its cursor's place and kind rather than showing them; the
// answer, if any, is for the test to type.
void SimConsoleDevice::write_terminal(std::string_view bytes) {
  if (bytes == kCursorRequest || bytes == kStartRequest || bytes == kResizeRequest) {
    ++cursor_requests_;
    if (answer_) answer_(bytes);
    return;
  }
  if (output_is_console_) {
    write_output(bytes);
  } else {
    terminal_.append(bytes);
  }
}

}  // namespace tastpatch::platform::sim
