#include "runtime/line_input/resize_repaint.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <variant>

#include "platform/vt.h"
#include "runtime/line_input/line_input.h"

namespace tastpatch::runtime {
namespace {

namespace vt = platform::vt;
using platform::InputByte;
using platform::InputStatus;

constexpr int kMostRepaintAsks = 8;

struct KnownTerminal {
  int kind;  // the first number of its answer to ESC [ > c
  bool rewraps;
};

// The terminals whose resizes are tested. xterm keeps each row as it stands; VTE (GNOME
// Terminal and its kin), GNU screen and tmux rewrap a line that wrapped over its rows.
// clang-format off
constexpr std::array<KnownTerminal, 4> kKnownTerminals = {{
    {41, false},  // xterm
    {65, true},   // VTE
    {83, true},   // GNU screen
    {84, true},   // tmux
}};
// clang-format on

}  // namespace

std::optional<bool> rewraps_rows(int kind) {
  for (const KnownTerminal& known : kKnownTerminals) {
    if (known.kind == kind) return known.rewraps;
  }
  return std::nullopt;
}

void ResizeRepaint::know_terminal(std::optional<int> kind) {
  rewraps_ = kind ? rewraps_rows(*kind) : std::nullopt;
  rewraps_told_ = rewraps_.has_value();
}

// After a stop the shell may have written anything, so the line starts on a row of its own.
std::string ResizeRepaint::repaint(ReplyScreen& screen, Repaint why, const ScreenCursor& before,
                                   const TerminalMoment& now, std::string_view reply,
                                   std::size_t position, bool labels) {
  const std::optional<CursorReport>& report = now.cursor;
  const int rows = now.rows;
  console_.set_width(now.width);
  std::string out = "\r";
  ResizedStart start;
  if (why == Repaint::kResized) {
    start = resized_start(screen, before, now, {reply, position, labels});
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
  screen.set_screen(rows, labels);
  out += screen.redraw(reply, position);
  return out;
}

// The question's row is found again rather than trusted: a terminal that rewraps its rows
// on a resize (tmux, GNU screen, VTE) keeps the cursor in its cell of the line, one that does
// not (xterm) keeps it in its row. The terminal's name tells which; else the cursor's column
// does, unless the cell is in the same column at both widths; the row cannot, as tmux and GNU
// screen keep the cursor's row too, moving the rows above into their scrollback. What a resize
// told holds for the next. Where nothing tells, the rows from the top of the screen are drawn
// again as a rewrap leaves them when the console printed them all, which is right either way;
// otherwise the line is drawn from the higher of the two rows it may start on, so that no
// stale row of it stays.
ResizeRepaint::ResizedStart ResizeRepaint::resized_start(const ReplyScreen& screen,
                                                         const ScreenCursor& before,
                                                         const TerminalMoment& now,
                                                         const Line& line) {
  const std::optional<CursorReport>& report = now.cursor;
  const int width = now.width;
  const std::size_t cells = before.cells();
  const std::size_t cell = cells - (before.pending ? 1 : 0);  // the cell it shows in
  const auto w = static_cast<std::size_t>(width);
  const int up_kept = before.row;
  const int column_kept = std::min(before.pending ? before.width : before.column, width);
  // Behind a reply that ends a row, the cursor came to the next row by CR LF, which a
  // rewrap keeps as a row of its own.
  const std::size_t content = question_cells() + line.reply.size();
  const bool own_row = !before.pending && before.column == 1 && before.row > 0 && cells >= content;
  const int up_rewrapped = static_cast<int>(own_row ? (cells + w - 1) / w : cell / w);
  const int column_rewrapped = own_row                            ? 1
                               : before.pending && cells % w == 0 ? width
                                                                  : static_cast<int>(cells % w) + 1;
  // A window's rows were each drawn alone: a rewrap keeps them apart, so only the top row
  // is a place to start from.
  const bool windowed = screen.windowed();
  std::optional<bool> rewrapped = rewraps_;
  if (report && !windowed && !rewraps_told_ && column_kept != column_rewrapped) {
    rewrapped = report->column != column_kept;
    rewraps_ = rewrapped;  // the terminal does the same at every resize
  }
  const bool from_top = report && console_.printed_from_top();
  ResizedStart start;
  if (windowed) {
    start.up = report ? report->row - 1 : up_kept;
    if (from_top) {
      const int area = now.rows - (line.labels ? 1 : 0);
      start.line_row = 1 + std::clamp(area - rows_needed(width, line), 0, console_.rows_before());
    }
  } else if (from_top && head_above_top_) {
    // The line's head went above the top row at the last resize, where a terminal may keep
    // it apart from the line drawn again (GNU screen, when the rows shrink) and bring it back
    // now: all rows from the top are drawn again.
    start.line_row = std::max(report->row - (rewrapped.value_or(true) ? up_rewrapped : up_kept), 1);
    start.up = report->row - 1;
  } else if (rewrapped || up_kept == up_rewrapped) {
    start.up = rewrapped.value_or(false) ? up_rewrapped : up_kept;
  } else if (from_top) {
    // Where a rewrap keeps the line, and the printed rows above it: right either way.
    start.line_row = std::max(report->row - up_rewrapped, 1);
    start.up = report->row - 1;
  } else {
    start.up = std::max(up_kept, up_rewrapped);
  }
  head_above_top_ = report && start.up > report->row - 1;
  if (report) start.up = std::min(start.up, report->row - 1);
  return start;
}

// The cells of the line's row before the reply: the start column's, then the question's.
std::size_t ResizeRepaint::question_cells() const {
  return static_cast<std::size_t>(console_.line_start() - 1) + console_.line().size();
}

// The rows from the line's first one to the reply's end and the editing position.
int ResizeRepaint::rows_needed(int width, const Line& line) const {
  const auto w = static_cast<std::size_t>(std::max(width, 1));
  const std::size_t first = question_cells();
  const std::size_t end = first + line.reply.size();
  const std::size_t last = std::max(end > 0 ? (end - 1) / w : 0, (first + line.position) / w);
  return static_cast<int>(std::min<std::size_t>(last + 1, INT_MAX));
}

// --- The line input's side: when to draw, and from which answers -----------------------------

void LineInput::repaint(ReplyScreen& screen, Repaint why) {
  if (!console_.output_is_screen()) return;  // the question is not on the terminal
  if (labels_shown_) draw(whole_screen_scrolls());
  const ScreenCursor before = console_.cursor();
  const TerminalMoment now = settled_moment();
  draw(repainter_.repaint(screen, why, before, now, editor_.reply(), editor_.position(),
                          labels_shown_));
  if (labels_shown_) show_labels_again(screen, now.rows);
}

// A window dragged sends many sizes, and a terminal may take the next one between its cursor
// answer and the redraw: the size is let rest, then read again after the answer, and asked
// for anew when it changed meanwhile. Only the last one is drawn for. The size drawn for is
// the one the terminal answers with its cursor, where it answers: the system's can lag
// behind it (tmux rewraps its rows at once and tells the system a while later).
TerminalMoment LineInput::settled_moment() {
  TerminalMoment now;
  for (int asked = 0; asked < kMostRepaintAsks; ++asked) {
    wait_for_rest();
    const int width = screen_width(device_);
    const int rows = screen_rows();
    now.cursor = ask_cursor(vt::kAskCursorAndSize);
    const std::optional<CursorReport> corner = now.cursor ? next_cursor_report() : std::nullopt;
    now.width = corner ? corner->column : screen_width(device_);
    now.rows = corner ? corner->row : screen_rows();
    const bool resized = repaint_due_ == Repaint::kResized;
    if (resized) repaint_due_.reset();
    if (!resized && screen_width(device_) == width && screen_rows() == rows) break;
  }
  return now;
}

void LineInput::wait_for_rest() {
  std::uint32_t since = keyboard_.clock_ms();
  for (;;) {
    const std::uint32_t waited = keyboard_.clock_ms() - since;
    if (waited >= static_cast<std::uint32_t>(kResizeRestMs)) return;
    const InputByte input = keyboard_.read_key(kResizeRestMs - static_cast<int>(waited));
    if (input.status == InputStatus::kResized) {
      since = keyboard_.clock_ms();
      continue;
    }
    if (noted(input.status)) continue;
    if (input.status != InputStatus::kByte) return;
    for (const TerminalEvent& event : decoder_.feed(input.byte)) {
      // A cursor report that nothing asked for is dropped here.
      if (const Key* key = std::get_if<Key>(&event)) typed_meanwhile_.push_back(*key);
    }
  }
}

}  // namespace tastpatch::runtime
