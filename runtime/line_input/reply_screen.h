// Draws the reply being edited on a VT100-family terminal, right after the question's "? " and
// on across row ends, with the cursor at the editing position, and the function-key label row.
// Nothing here writes: every operation returns the bytes the caller sends in one write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/console.h"

namespace tastpatch::runtime {

class ReplyScreen {
 public:
  // The cursor stands where the reply's first byte goes: `start_column` (from 1) of its row,
  // or width + 1 when the question filled the row and the terminal holds back its wrap.
  // The glyph table must outlive this object.
  ReplyScreen(const GlyphTable& glyphs, int width, int start_column);
  ReplyScreen(GlyphTable&&, int, int) = delete;

  // Brings the screen from the reply drawn last to `reply`, the cursor at `position`. A
  // position at the very end of a row puts the cursor in column 1 of the next row, where the
  // next byte would go. The reply's rows must fit on the screen (its scrolling area).
  [[nodiscard]] std::string redraw(std::string_view reply, std::size_t position);

  // The cursor behind the reply's last byte, in the terminal state that column_after() names:
  // after a reply ending in the last column the terminal holds back its wrap, as after a
  // printed text. One exception: an empty reply behind a question that filled its row leaves
  // the cursor in that row's last column without the held-back wrap, which only a line end
  // (CR first) may follow.
  [[nodiscard]] std::string finish(std::string_view reply);

  // The column (from 1) where the next byte goes after a reply of `length` bytes; width + 1
  // when the reply ends exactly in the last column.
  [[nodiscard]] int column_after(std::size_t length) const;

  // show_labels() below for a drawn reply: the whole reply moves up a row when any part of it
  // is on the bottom row, not only the cursor's row.
  [[nodiscard]] std::string show_labels(int rows);

 private:
  void move_to(std::string& out, int row, int column);
  void move_to_offset(std::string& out, std::size_t offset);
  void put(std::string& out, unsigned char byte);
  void clear_stale(std::string& out, std::size_t from, std::size_t to);

  const GlyphTable& glyphs_;
  int width_;
  // Cells from column 1 of the start row to the reply's first byte; rows count from the start
  // row, so a scroll moves nothing that this object keeps.
  std::size_t first_;
  int row_ = 0;
  int column_ = 1;
  bool pending_ = false;  // the terminal holds back its wrap after the last column
  std::string drawn_;
};

// Gives the bottom of `rows` screen rows to the function-key label row, `columns` wide, and
// keeps the rows above scrolling; what stood on the cursor's row moves up a row when that is
// the bottom one. The cursor stays with it. Nothing for fewer than 3 rows.
[[nodiscard]] std::string show_labels(int rows, int columns);
// Clears the label row and gives the whole screen back to scrolling; the cursor stays.
[[nodiscard]] std::string hide_labels(int rows);

}  // namespace tastpatch::runtime
