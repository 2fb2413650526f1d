#include "runtime/console.h"

#include <climits>
#include <cstdint>

#include "runtime/cp437.h"

namespace tastpatch::runtime {
namespace {

using platform::StandardHandle;

constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kLineFeed = 0x0A;
constexpr std::size_t kLongText = 256;  // a text this long always starts on a new line

int screen_width(platform::ConsoleDevice& device) {
  const int columns = device.screen_columns();
  return columns > 0 ? columns : kDefaultScreenWidth;
}

}  // namespace

// Output is tested before input; both answers stay fixed for the run.
Console::Console(platform::ConsoleDevice& device)
    : device_(device),
      output_is_screen_(device.is_console(StandardHandle::kOutput)),
      input_is_keyboard_(device.is_console(StandardHandle::kInput)),
      // A redirected output keeps the standard width, whatever terminal started us.
      width_(output_is_screen_ ? screen_width(device) : kDefaultScreenWidth) {
  // A reply typed on the keyboard is drawn on its terminal even when output is redirected.
  if (!output_is_screen_ && !input_is_keyboard_) return;
  for (int byte = 0; byte < 256; ++byte) {
    glyphs_[byte] = device_.screen_glyph(cp437_to_unicode(static_cast<unsigned char>(byte)));
  }
}

void Console::print_text(std::string_view text) { print_item(text, false); }

void Console::print_line(std::string_view text) { print_item(text, true); }

bool Console::needs_line_end_before(std::string_view text) const {
  if (text.empty() || column_ <= 1) return false;
  const auto length = static_cast<std::int64_t>(text.size());
  const std::int64_t room = static_cast<std::int64_t>(width_) - column_ + 1;
  return length > room || text.size() >= kLongText;
}

// The whole item goes to the device in one request.
void Console::print_item(std::string_view text, bool line_end) {
  std::string out;
  if (needs_line_end_before(text)) append_line_end(out);
  unsigned char previous = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // On a stream CR LF in a text is one line end, already written for the CR.
    const bool pair_end = !output_is_screen_ && byte == kLineFeed && previous == kCarriageReturn;
    if (!pair_end) append_byte(out, byte);
    previous = byte;
  }
  if (line_end) append_line_end(out);
  if (!out.empty()) device_.write_output(out);
}

void Console::append_byte(std::string& out, unsigned char byte) {
  if (output_is_screen_) {
    // The terminal wraps only when the next byte comes: it lands in column 1 below.
    if (column_ > width_) column_ = 1;
    out += glyphs_[byte];
    ++column_;
    return;
  }
  if (byte == kCarriageReturn || byte == kLineFeed) {
    append_line_end(out);
    return;
  }
  out += static_cast<char>(byte);
  if (column_ < INT_MAX) ++column_;
}

void Console::append_line_end(std::string& out) {
  out += "\r\n";
  column_ = 1;
}

}  // namespace tastpatch::runtime
