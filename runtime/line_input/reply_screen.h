// Draws the reply being edited on a VT100-family terminal, right after the question's "? " and
// on across row ends, with the cursor at the editing position, and the function-key label row.
// Nothing here writes: every operation returns the bytes the caller sends in one write.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/console.h"

namespace tastpatch::runtime {

class ReplyScreen {
 public:
  // Behind what the console printed on the screen: its cursor is the one this moves, the
  // line printed so far is what stands before the reply, and its glyphs are the ones drawn.
  // The console must outlive this object.
  explicit ReplyScreen(Console& console);
  // On a terminal the console does not print to: the cursor stands where the reply's first
  // byte goes, `start_column` (from 1) of its row, or width + 1 when the question filled the
  // row and the terminal holds back its wrap; `byte_before` is the question's last byte.
  ReplyScreen(const GlyphTable& glyphs, int width, int start_column,
              std::optional<unsigned char> byte_before = std::nullopt);
  ReplyScreen(GlyphTable&&, int, int, std::optional<unsigned char> = std::nullopt) = delete;
  ReplyScreen(const ReplyScreen&) = delete;
  ReplyScreen& operator=(const ReplyScreen&) = delete;

  // Brings the screen from the reply drawn last to `reply`, the cursor at `position`. A
  // position at the very end of a row puts the cursor in column 1 of the next row, where the
  // next byte would go. The reply's rows must fit on the screen (its scrolling area).
  [[nodiscard]] std::string redraw(std::string_view reply, std::size_t position);

  // The cursor behind the reply's last byte, in the terminal state that column_after() names:
  // after a reply ending in the last column the terminal holds back its wrap, as after a
  // printed text. Where the reply is empty behind a question that filled its row, the
  // question's last byte is drawn again for that; unknown, the cursor stays in that row's
  // last column without the held-back wrap, which only a line end (CR first) may follow.
  [[nodiscard]] std::string finish(std::string_view reply);

  // The column (from 1) where the next byte goes after a reply of `length` bytes; width + 1
  // when the reply ends exactly in the last column.
  [[nodiscard]] int column_after(std::size_t length) const;

  // show_labels() below for a drawn reply: the whole reply moves up a row when any part of it
  // is on the bottom row, not only the cursor's row. The cursor ends at the editing position.
  [[nodiscard]] std::string show_labels(int rows);

  // The line was drawn again up to the reply's start (at a new width, say), and nothing of
  // the reply stands behind it: the next redraw() draws all of it.
  void restart();

  // The screen has `rows` rows, the bottom one the label row while `labels` holds. Known,
  // it lets a line taller than the scrolling area be drawn as a window of it, which always
  // holds the editing position; unknown (0 rows), the reply's rows must fit.
  void set_screen(int rows, bool labels);
  // Whether the screen shows a window of a line taller than it, drawn row by row.
  [[nodiscard]] bool windowed() const { return window_; }

 private:
  void move_to(std::string& out, int row, int column);
  void move_to_offset(std::string& out, std::size_t offset);
  void put(std::string& out, unsigned char byte);
  void clear_stale(std::string& out, std::size_t from, std::size_t to);
  [[nodiscard]] int width() const { return cursor_.width; }
  // Whether the line's rows, with `reply` and the editing position, fit the scrolling area.
  [[nodiscard]] bool fits(std::size_t reply_length, std::size_t position) const;
  // The rows of the line from top_ on, over the whole scrolling area, with absolute moves;
  // top_ moves as little as it takes to show the row of cell `shown`.
  [[nodiscard]] std::string draw_window(std::string_view reply, std::size_t position,
                                        std::size_t shown);
  void put_cell(std::string& out, std::size_t cell, std::string_view reply);

  const GlyphTable& glyphs_;
  ScreenCursor own_cursor_;
  // Rows count from the line's first row (or the reply's, on a terminal of its own), so a
  // scroll moves nothing kept here.
  ScreenCursor& cursor_;
  // Cells from column 1 of that row to the reply's first byte.
  std::size_t first_ = 0;
  std::optional<unsigned char> byte_before_;
  std::string drawn_;
  std::size_t position_ = 0;

  // The line before the reply, for drawing a window of a line taller than the screen.
  std::string line_;
  bool line_known_ = false;
  int rows_ = 0;
  bool labels_ = false;
  bool window_ = false;  // the scrolling area shows the line's rows from top_ on
  int top_ = 0;
};

// Appends ESC [ count final_byte, a move of `count` rows or columns; nothing for none.
void append_count(std::string& out, char final_byte, int count);
// Appends ESC [ row ; column H, the cursor to `row`, `column` of the screen (from 1).
void append_position(std::string& out, int row, int column);

// Gives the bottom of `rows` screen rows to the function-key label row, `columns` wide, and
// keeps the rows above scrolling; what stood on the cursor's row moves up a row when that is
// the bottom one. The cursor stays with it. Nothing for fewer than 3 rows.
[[nodiscard]] std::string show_labels(int rows, int columns);
// Clears from column 1 of the top row to the end of the screen of `rows` rows, the cursor
// staying: not with ESC [ J there, which GNU screen takes for a clear that pushes the whole
// screen into its scrollback.
[[nodiscard]] std::string clear_from_top_row(int rows);
// Clears the label row and gives the whole screen back to scrolling; the cursor stays.
[[nodiscard]] std::string hide_labels(int rows);
// Gives the whole screen back to scrolling, the cursor staying, after a resize left the
// label row where it is no longer the bottom.
[[nodiscard]] std::string whole_screen_scrolls();

}  // namespace tastpatch::runtime
