#include "runtime/console.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/cp437.h"

namespace tastpatch::runtime {
namespace {

using platform::cp437_to_unicode;
using platform::StandardHandle;

constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kLineFeed = 0x0A;
constexpr std::size_t kLongText = 256;        // a text this long always starts on a new line
constexpr std::size_t kLongestLine = 4096;    // kept of a line for a repaint; ours are short
constexpr std::size_t kMostKeptText = 16384;  // of the lines before it; a run prints ~1 KB

// The rows a line of `length` bytes takes from column 1, an empty one too.
std::size_t rows_of(std::size_t length, std::size_t width) {
  return std::max<std::size_t>((length + width - 1) / width, 1);
}

}  // namespace

int screen_width(platform::ConsoleDevice& device) {
  const int columns = device.screen_columns();
  return columns > 0 ? columns : kDefaultScreenWidth;
}

ScreenCursor ScreenCursor::at(std::size_t cells, int width) {
  width = std::max(width, 1);
  const auto w = static_cast<std::size_t>(width);
  ScreenCursor cursor{width};
  if (cells > 0 && cells % w == 0) {
    cursor.row = static_cast<int>(cells / w) - 1;
    cursor.column = width;
    cursor.pending = true;
  } else {
    cursor.row = static_cast<int>(cells / w);
    cursor.column = static_cast<int>(cells % w) + 1;
  }
  return cursor;
}

// A held-back wrap happens before the glyph is drawn; a glyph in the last column holds
// the next one back.
void ScreenCursor::advance() {
  if (pending) {
    ++row;
    column = 1;
    pending = false;
  }
  if (column == width) {
    pending = true;
  } else {
    ++column;
  }
}

// Output is tested before input; both answers stay fixed for the run.
Console::Console(platform::ConsoleDevice& device)
    : device_(device),
      output_is_screen_(device.is_console(StandardHandle::kOutput)),
      input_is_keyboard_(device.is_console(StandardHandle::kInput)) {
  if (output_is_screen_) cursor_.width = screen_width(device);
  // A reply typed on the keyboard is drawn on its terminal even when output is redirected.
  if (!output_is_screen_ && !input_is_keyboard_) return;
  for (int byte = 0; byte < 256; ++byte) {
    glyphs_[byte] = device_.screen_glyph(cp437_to_unicode(static_cast<unsigned char>(byte)));
  }
}

int Console::column() const {
  if (!output_is_screen_) return column_;
  return cursor_.pending ? cursor_.width + 1 : cursor_.column;
}

void Console::print_text(std::string_view text) { print_item(text, false); }

void Console::print_line(std::string_view text) { print_item(text, true); }

bool Console::needs_line_end_before(std::string_view text) const {
  const int at = column();
  if (text.empty() || at <= 1) return false;
  const auto length = static_cast<std::int64_t>(text.size());
  const std::int64_t room = static_cast<std::int64_t>(width()) - at + 1;
  return length > room || text.size() >= kLongText;
}

// The whole item goes to the device in one request.
void Console::print_item(std::string_view text, bool line_end) {
  if (output_is_screen_) {
    follow_screen_width();
    device_.show_text(text, spelled_);
  }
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
    out += glyphs_[byte];
    if (line_.size() < kLongestLine) line_ += static_cast<char>(byte);
    cursor_.advance();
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
  note_line_end();
}

void Console::note_line_end() {
  if (from_top_) {
    earlier_bytes_ += line_.size();
    from_top_ = line_.size() < kLongestLine && earlier_bytes_ <= kMostKeptText;
    if (from_top_) {
      earlier_.push_back(line_);
    } else {
      earlier_.clear();
    }
  }
  column_ = 1;
  cursor_ = ScreenCursor{cursor_.width};
  line_.clear();
  line_start_ = 1;
}

void Console::forget_rows_above() {
  from_top_ = false;
  earlier_.clear();
  earlier_bytes_ = 0;
}

void Console::note_reply_written(std::size_t length) {
  const auto room = static_cast<std::size_t>(INT_MAX - column_);
  column_ += static_cast<int>(std::min(length, room));
}

void Console::note_drawn(std::string_view reply) {
  line_ += reply.substr(0, kLongestLine - std::min(line_.size(), kLongestLine));
}

void Console::set_start(int row, int column) {
  if (!line_.empty() || cursor_.row != 0 || !earlier_.empty()) return;  // only before output
  from_top_ = output_is_screen_ && row == 1 && column == 1;
  line_start_ = std::clamp(column, 1, cursor_.width);
  cursor_.column = line_start_;
  cursor_.pending = false;
}

void Console::set_width(int width) {
  width = std::max(width, 1);
  if (width == cursor_.width) return;
  // The terminals that rewrap their rows on a resize keep the line's cells in order.
  cursor_ = ScreenCursor::at(cursor_.cells(), width);
}

// A window resized while no line input waited shows its new width at the next print.
void Console::follow_screen_width() {
  const int columns = device_.screen_columns();
  if (columns > 0) set_width(columns);
}

int Console::rows_before() const {
  const auto w = static_cast<std::size_t>(cursor_.width);
  std::size_t rows = 0;
  for (const std::string& line : earlier_) rows += rows_of(line.size(), w);
  return static_cast<int>(std::min<std::size_t>(rows, INT_MAX));
}

std::string Console::rows_again(int rows) const {
  const auto w = static_cast<std::size_t>(cursor_.width);
  // The oldest line shown may show only its last rows.
  std::size_t first = earlier_.size();
  std::size_t skip = 0;  // bytes of that line above the top row
  for (std::size_t left = static_cast<std::size_t>(std::max(rows, 0)); left > 0 && first > 0;) {
    const std::size_t length = earlier_[--first].size();
    const std::size_t taken = rows_of(length, w);
    if (taken > left) skip = (taken - left) * w;
    left -= std::min(taken, left);
  }
  std::string out;
  for (std::size_t i = first; i < earlier_.size(); ++i) {
    const std::string& line = earlier_[i];
    for (std::size_t at = i == first ? skip : 0; at < line.size(); ++at) {
      out += glyphs_[static_cast<unsigned char>(line[at])];
    }
    out += "\r\n";
  }
  return out;
}

std::string Console::line_again() {
  const std::string line = line_;
  cursor_ = ScreenCursor{cursor_.width};
  cursor_.column = std::min(line_start_, cursor_.width);
  line_.clear();
  std::string out;
  for (const char c : line) append_byte(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace tastpatch::runtime
