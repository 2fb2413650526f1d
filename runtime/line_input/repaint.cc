// The line input's repaint, for a screen that may change under the run: a window resized,
// or the terminal handed back to the shell by a stop and taken again. Linked where that can
// happen; fixed_screen.cc stands in for it where it cannot.
#include <algorithm>
#include <climits>
#include <optional>
#include <string>

#include "platform/vt.h"
#include "runtime/line_input/line_input.h"
#include "runtime/line_input/reply_screen.h"

namespace tastpatch::runtime {
namespace {

namespace vt = platform::vt;

constexpr int kMostRepaintAsks = 8;

}  // namespace

// After a stop the shell may have written anything, so the line starts on a row of its own.
void LineInput::repaint(ReplyScreen& screen, Repaint why) {
  if (!terminal_.on_screen) return;
  if (labels_shown_) draw(whole_screen_scrolls());
  const ScreenCursor before = console_.cursor();
  const std::optional<CursorReport> report = ask_cursor_after_resizes();
  const int width = screen_width(device_);
  const int rows = screen_rows();
  console_.set_width(width);
  std::string out = "\r";
  ResizedStart start;
  if (why == Repaint::kResized) {
    start = resized_start(screen, before, report, width, rows);
    append_count(out, vt::kCursorUpFinal, start.up);
  } else if (!report || report->column != 1) {
    out += '\n';
  }
  const int top_row = !report                    ? 0
                      : why == Repaint::kResized ? report->row - start.up
                      : report->column != 1      ? std::min(report->row + 1, rows)
                                                 : report->row;
  append_count(out, vt::kCursorForwardFinal, console_.line_start() - 1);
  if (top_row == 1 && console_.line_start() == 1) {
    out += clear_from_top_row(rows);
  } else {
    out += vt::kClearBelow;
  }
  if (start.line_row) out += console_.rows_again(*start.line_row - 1);
  out += console_.line_again();
  screen.restart();
  screen.set_screen(rows, labels_shown_);
  out += screen.redraw(editor_.reply(), editor_.position());
  draw(out);
  if (labels_shown_) show_labels_again(screen, rows);
}

// A window dragged wider sends many sizes: only the last one is drawn for.
std::optional<CursorReport> LineInput::ask_cursor_after_resizes() {
  std::optional<CursorReport> report;
  for (int asked = 0; asked < kMostRepaintAsks; ++asked) {
    report = ask_cursor();
    if (repaint_due_ != Repaint::kResized) break;
    repaint_due_.reset();
  }
  return report;
}

// The question's row is found again rather than trusted: a terminal that rewraps its rows
// on a resize (tmux, GNU screen, VTE) keeps the cursor in its cell of the line, one that does
// not (xterm) keeps it in its row. The cursor's column tells which, unless the cell is in the
// same column at both widths; the row cannot, as tmux and GNU screen keep the cursor's row
// too, moving the rows above into their scrollback. What a resize told holds for the next.
// Where nothing tells, the rows from the top of the screen are drawn again as a rewrap leaves
// them when the console printed them all, which is right either way; otherwise the line is
// drawn from the higher of the two rows it may start on, so that no stale row of it stays.
LineInput::ResizedStart LineInput::resized_start(const ReplyScreen& screen,
                                                 const ScreenCursor& before,
                                                 const std::optional<CursorReport>& report,
                                                 int width, int rows) {
  const std::size_t cells = before.cells();
  const std::size_t cell = cells - (before.pending ? 1 : 0);  // the cell it shows in
  const auto w = static_cast<std::size_t>(width);
  const int up_kept = before.row;
  const int column_kept = std::min(before.pending ? before.width : before.column, width);
  // Behind a reply that ends a row, the cursor came to the next row by CR LF, which a
  // rewrap keeps as a row of its own.
  const std::size_t content = question_cells() + editor_.reply().size();
  const bool own_row = !before.pending && before.column == 1 && before.row > 0 && cells >= content;
  const int up_rewrapped = static_cast<int>(own_row ? (cells + w - 1) / w : cell / w);
  const int column_rewrapped = own_row                            ? 1
                               : before.pending && cells % w == 0 ? width
                                                                  : static_cast<int>(cells % w) + 1;
  // A window's rows were each drawn alone: a rewrap keeps them apart, so only the top row
  // is a place to start from.
  const bool windowed = screen.windowed();
  std::optional<bool> rewrapped = rewraps_;
  if (report && !windowed && column_kept != column_rewrapped) {
    rewrapped = report->column != column_kept;
    rewraps_ = rewrapped;  // the terminal does the same at every resize
  }
  const bool from_top = report && console_.printed_from_top();
  ResizedStart start;
  if (windowed) {
    start.up = report ? report->row - 1 : up_kept;
    if (from_top) {
      const int area = rows - (labels_shown_ ? 1 : 0);
      start.line_row = 1 + std::clamp(area - rows_needed(width), 0, console_.rows_before());
    }
  } else if (rewrapped || up_kept == up_rewrapped) {
    start.up = rewrapped.value_or(false) ? up_rewrapped : up_kept;
  } else if (from_top) {
    // Where a rewrap keeps the line, and the printed rows above it: right either way.
    start.line_row = std::max(report->row - up_rewrapped, 1);
    start.up = report->row - 1;
  } else {
    start.up = std::max(up_kept, up_rewrapped);
  }
  if (report) start.up = std::min(start.up, report->row - 1);
  return start;
}

// The label row is drawn again only where its repair can be set up again.
void LineInput::show_labels_again(ReplyScreen& screen, int rows) {
  const std::string hide = hide_labels(rows);
  if (process_.set_screen_repair(hide)) {
    draw(screen.show_labels(rows));
  } else {
    (void)process_.set_screen_repair("");
    labels_shown_ = false;
  }
}

// The cells of the line's row before the reply: the start column's, then the question's.
std::size_t LineInput::question_cells() const {
  return static_cast<std::size_t>(console_.line_start() - 1) + console_.line().size();
}

// The rows from the line's first one to the reply's end and the editing position.
int LineInput::rows_needed(int width) const {
  const auto w = static_cast<std::size_t>(std::max(width, 1));
  const std::size_t first = question_cells();
  const std::size_t end = first + editor_.reply().size();
  const std::size_t last = std::max(end > 0 ? (end - 1) / w : 0, (first + editor_.position()) / w);
  return static_cast<int>(std::min<std::size_t>(last + 1, INT_MAX));
}

}  // namespace tastpatch::runtime
