#include "runtime/line_input/reply_screen.h"

#include <algorithm>

#include "platform/vt.h"

namespace tastpatch::runtime {
namespace {

namespace vt = platform::vt;

constexpr int kLabelKeys = 10;
constexpr int kFewestLabelRows = 3;  // a scrolling area needs two rows above the label row

}  // namespace

void append_count(std::string& out, char final_byte, int count) {
  if (count <= 0) return;  // 0 would mean 1 to the terminal
  out += vt::kCsi;
  out += std::to_string(count);
  out += final_byte;
}

void append_position(std::string& out, int row, int column) {
  out += vt::kCsi;
  out += std::to_string(row);
  out += vt::kParameterSeparator;
  out += std::to_string(column);
  out += vt::kCursorPositionFinal;
}

ReplyScreen::ReplyScreen(Console& console)
    : glyphs_(console.glyphs()),
      cursor_(console.cursor()),
      first_(cursor_.cells()),
      line_(console.line()),
      line_known_(line_.size() <= first_) {
  if (!line_.empty()) byte_before_ = static_cast<unsigned char>(line_.back());
}

ReplyScreen::ReplyScreen(const GlyphTable& glyphs, int width, int start_column,
                         std::optional<unsigned char> byte_before)
    : glyphs_(glyphs), cursor_(own_cursor_), byte_before_(byte_before) {
  cursor_.width = std::max(width, 1);
  const int start = std::clamp(start_column, 1, cursor_.width + 1);
  first_ = static_cast<std::size_t>(start - 1);
  cursor_ = ScreenCursor::at(first_, cursor_.width);
}

void ReplyScreen::restart() {
  first_ = cursor_.cells();
  drawn_.clear();
  position_ = 0;
  window_ = false;
  top_ = 0;
}

void ReplyScreen::set_screen(int rows, bool labels) {
  rows_ = rows;
  labels_ = labels;
}

bool ReplyScreen::fits(std::size_t reply_length, std::size_t position) const {
  const int area = rows_ - (labels_ ? 1 : 0);
  if (!line_known_ || area < 1) return true;
  const auto w = static_cast<std::size_t>(width());
  const std::size_t end = first_ + reply_length;
  const std::size_t last = std::max({end > 0 ? (end - 1) / w : 0, (first_ + position) / w});
  return last < static_cast<std::size_t>(area);
}

// The cells before the line's text (a shell's prompt beside the first line) show blank.
void ReplyScreen::put_cell(std::string& out, std::size_t cell, std::string_view reply) {
  const std::size_t lead = first_ - line_.size();
  unsigned char byte = ' ';
  if (cell >= first_) {
    byte = static_cast<unsigned char>(reply[cell - first_]);
  } else if (cell >= lead) {
    byte = static_cast<unsigned char>(line_[cell - lead]);
  }
  out += glyphs_[byte];
}

// Row by row with CUP, each ended by EL unless it is full: EL after the last column would
// take that column's glyph with it.
std::string ReplyScreen::draw_window(std::string_view reply, std::size_t position,
                                     std::size_t shown) {
  const int area = std::max(rows_ - (labels_ ? 1 : 0), 1);
  const auto w = static_cast<std::size_t>(width());
  const int editing_row = static_cast<int>((first_ + position) / w);
  const int shown_row = static_cast<int>(shown / w);
  if (!window_) {
    top_ = std::max(0, shown_row - area + 1);
  } else if (shown_row < top_) {
    top_ = shown_row;
  } else if (shown_row >= top_ + area) {
    top_ = shown_row - area + 1;
  }
  window_ = true;
  const std::size_t cells = first_ + reply.size();
  std::string out;
  for (int row = 0; row < area; ++row) {
    append_position(out, row + 1, 1);
    const std::size_t from = static_cast<std::size_t>(top_ + row) * w;
    const std::size_t to = std::min(from + w, cells);
    for (std::size_t cell = from; cell < to; ++cell) put_cell(out, cell, reply);
    if (to < from + w) out += vt::kClearToRowEnd;
  }
  const int column = static_cast<int>((first_ + position) % w) + 1;
  append_position(out, editing_row - top_ + 1, column);
  cursor_.row = editing_row;
  cursor_.column = column;
  cursor_.pending = false;
  drawn_ = reply;
  position_ = position;
  return out;
}

// Always by way of column 1, as CR also ends a held-back wrap: up with CUU, down with LF (which
// makes a new row at the bottom, where CUD would stop), then right with CUF.
void ReplyScreen::move_to(std::string& out, int row, int column) {
  if (row == cursor_.row && column == cursor_.column && !cursor_.pending) return;
  out += '\r';
  append_count(out, vt::kCursorUpFinal, cursor_.row - row);
  for (int down = cursor_.row; down < row; ++down) out += '\n';
  append_count(out, vt::kCursorForwardFinal, column - 1);
  cursor_.row = row;
  cursor_.column = column;
  cursor_.pending = false;
}

void ReplyScreen::move_to_offset(std::string& out, std::size_t offset) {
  const auto w = static_cast<std::size_t>(width());
  move_to(out, static_cast<int>(offset / w), static_cast<int>(offset % w) + 1);
}

void ReplyScreen::put(std::string& out, unsigned char byte) {
  out += glyphs_[byte];
  cursor_.advance();
}

// Row by row rather than ESC [ J, which would also wipe the label row.
void ReplyScreen::clear_stale(std::string& out, std::size_t from, std::size_t to) {
  if (to <= from) return;
  const auto w = static_cast<std::size_t>(width());
  move_to_offset(out, from);
  out += vt::kClearToRowEnd;
  const auto last_row = static_cast<int>((to - 1) / w);
  for (int row = cursor_.row + 1; row <= last_row; ++row) {
    move_to(out, row, 1);
    out += vt::kClearToRowEnd;
  }
}

std::string ReplyScreen::redraw(std::string_view reply, std::size_t position) {
  position = std::min(position, reply.size());
  if (!fits(reply.size(), position)) return draw_window(reply, position, first_ + position);
  if (window_) {
    // Back to a line that fits: drawn from the top row, where its first row is now.
    top_ = 0;
    std::string out = draw_window(reply, position, 0);
    window_ = false;
    return out;
  }
  std::string out;
  // Behind a question that filled its row, the reply's first glyph wraps by itself: a move
  // there would end the row, and a terminal that rewraps would keep the rows apart.
  if (reply.empty() || !cursor_.pending || cursor_.cells() != first_) move_to_offset(out, first_);
  for (const char c : reply) put(out, static_cast<unsigned char>(c));
  // The moves take a cursor behind the last column to column 1 below, as for the next byte.
  clear_stale(out, first_ + reply.size(), first_ + drawn_.size());
  move_to_offset(out, first_ + position);
  drawn_ = reply;
  position_ = position;
  return out;
}

std::string ReplyScreen::finish(std::string_view reply) {
  std::string out;
  const std::size_t end = first_ + reply.size();
  const auto w = static_cast<std::size_t>(width());
  const bool full = column_after(reply.size()) > width();  // it ends in a row's last column
  if (window_ || !fits(reply.size(), reply.size())) {
    // The end on the screen; a full last row holds its wrap back, as a print does.
    out = draw_window(reply, reply.size(), full ? end - 1 : end);
    if (!full) return out;
    const int row = static_cast<int>((end - 1) / w);
    append_position(out, row - top_ + 1, width());
    put_cell(out, end - 1, reply);
    cursor_.row = row;
    cursor_.column = width();
    cursor_.pending = true;
    return out;
  }
  if (reply != drawn_) out = redraw(reply, reply.size());
  if (!full) {
    move_to_offset(out, end);
    return out;
  }
  const int last_row = static_cast<int>((end - 1) / w);
  if (cursor_.pending && cursor_.row == last_row && cursor_.column == width()) return out;
  // Drawing the last byte again leaves the terminal holding back its wrap, as a print does.
  if (!reply.empty()) {
    move_to_offset(out, end - 1);
    put(out, static_cast<unsigned char>(reply.back()));
  } else if (byte_before_) {
    move_to(out, last_row, width());
    put(out, *byte_before_);
  } else {
    move_to(out, last_row, width());
  }
  return out;
}

int ReplyScreen::column_after(std::size_t length) const {
  const std::size_t end = first_ + length;
  const auto w = static_cast<std::size_t>(width());
  if (end > 0 && end % w == 0) return width() + 1;
  return static_cast<int>(end % w) + 1;
}

std::string ReplyScreen::show_labels(int rows) {
  if (rows < kFewestLabelRows) return {};
  rows_ = rows;
  labels_ = true;
  std::string out;
  if (window_ || !fits(drawn_.size(), position_)) {
    // At the top row, IND and RI scroll nothing; the window is drawn anew above the labels.
    out += vt::kCursorToTopLeft;
    out += runtime::show_labels(rows, width());
    out += draw_window(drawn_, position_, first_ + position_);
    return out;
  }
  const auto w = static_cast<std::size_t>(width());
  const std::size_t editing = first_ + position_;
  int lowest = std::max(cursor_.row, static_cast<int>(editing / w));
  if (!drawn_.empty()) {
    lowest = std::max(lowest, static_cast<int>((first_ + drawn_.size() - 1) / w));
  }
  move_to(out, lowest, 1);
  out += runtime::show_labels(rows, width());
  move_to_offset(out, editing);
  return out;
}

// IND then RI scrolls once if the cursor is on the bottom row and keeps its column.
std::string show_labels(int rows, int columns) {
  if (rows < kFewestLabelRows) return {};
  columns = std::max(columns, 1);
  std::string out(
      vt::kJoined<vt::kIndex, vt::kReverseIndex, vt::kSaveCursor, vt::kScrollRowsFromTop>);
  out += std::to_string(rows - 1);
  out += vt::kScrollRowsFinal;
  append_position(out, rows, 1);
  out += vt::kClearRow;
  // Each key's number, then its empty label in reverse video and a blank: 8 columns a key
  // at 80 columns. Nothing goes past the row's end, where it would wrap.
  const int field = columns / kLabelKeys;
  int used = 0;
  const auto cells = [&](std::string_view text) {
    for (const char c : text) {
      if (used == columns) return;
      out += c;
      ++used;
    }
  };
  for (int key = 1; key <= kLabelKeys; ++key) {
    const std::string number = std::to_string(key);
    cells(number);
    const int label = field - static_cast<int>(number.size()) - 1;
    if (label > 0 && used < columns) {
      out += vt::kReverseVideo;
      cells(std::string(static_cast<std::size_t>(label), ' '));
      out += vt::kNormalVideo;
    }
    cells(" ");
  }
  out += vt::kRestoreCursor;
  return out;
}

std::string clear_from_top_row(int rows) {
  if (rows < 2) return std::string(vt::kClearToRowEnd);
  return std::string(vt::kJoined<vt::kClearToRowEnd, vt::kRowEnd, vt::kClearBelow, vt::kCursorUp>);
}

std::string whole_screen_scrolls() {
  return std::string(vt::kJoined<vt::kSaveCursor, vt::kScrollAllRows, vt::kRestoreCursor>);
}

std::string hide_labels(int rows) {
  if (rows < kFewestLabelRows) return {};
  std::string out(vt::kJoined<vt::kSaveCursor, vt::kScrollAllRows>);
  append_position(out, rows, 1);
  out += vt::kJoined<vt::kClearRow, vt::kRestoreCursor>;
  return out;
}

}  // namespace tastpatch::runtime
