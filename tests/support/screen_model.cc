/*
 * Feeds bytes to a libvterm terminal and reads back what it then shows. The constructor sets up
 * the emulator, feed() changes its state, and the const readers query that state afresh on each
 * call. Callers count rows and columns from 1, libvterm from 0, so the readers convert.
 * take_answers() drains what the emulator wrote in reply.
 */
#include "tests/support/screen_model.h"

#include <vterm.h>

#include <array>
#include <stdexcept>

#include "platform/utf8.h"

namespace tastpatch::testing {

void ScreenModel::Free::operator()(VTerm* vt) const { vterm_free(vt); }

ScreenModel::ScreenModel(int rows, int columns)
    : rows_(rows), columns_(columns), vt_(vterm_new(rows, columns)) {
  if (!vt_) throw std::runtime_error("libvterm could not make a screen");
  vterm_set_utf8(vt_.get(), 1);
  // The screen and state belong to vt_ and are freed with it, so they stay plain pointers.
  screen_ = vterm_obtain_screen(vt_.get());
  vterm_screen_reset(screen_, 1);
  state_ = vterm_obtain_state(vt_.get());
}

ScreenModel::~ScreenModel() = default;

void ScreenModel::feed(std::string_view bytes) {
  vterm_input_write(vt_.get(), bytes.data(), bytes.size());
}

void ScreenModel::resize(int rows, int columns) {
  vterm_set_size(vt_.get(), rows, columns);
  // These bound the loops of the readers, so they must follow the emulator's size.
  rows_ = rows;
  columns_ = columns;
}

std::string ScreenModel::row_text(int row) const {
  std::string text;
  std::size_t kept = 0;  // the length without the trailing blanks
  for (int column = 0; column < columns_; ++column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column}, &cell);
    // The right half of a wide character holds (uint32_t)-1; an empty cell shows a blank.
    if (cell.chars[0] == static_cast<std::uint32_t>(-1)) continue;
    if (cell.chars[0] == 0) {
      text += ' ';
      continue;
    }
    for (const std::uint32_t code_point : cell.chars) {
      if (code_point == 0) break;
      text += platform::utf8_encode(code_point);
    }
    // A written space counts as blank too, unless a combining mark follows it. Cells a, empty, b,
    // empty give "a b " with kept at 3, hence "a b".
    if (!(cell.chars[0] == ' ' && cell.chars[1] == 0)) kept = text.size();
  }
  text.resize(kept);
  return text;
}

std::string ScreenModel::screen_text() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) text += row_text(row) + '\n';
  return text;
}

CursorPosition ScreenModel::cursor() const {
  VTermPos position{};
  vterm_state_get_cursorpos(state_, &position);
  return {position.row + 1, position.col + 1};
}

bool ScreenModel::is_reverse(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  return cell.attrs.reverse != 0;
}

std::string ScreenModel::take_answers() {
  std::string answers;
  std::array<char, 256> buffer{};
  // A 300-byte answer comes as 256, then 44; a count of 0 ends the loop.
  while (const std::size_t count = vterm_output_read(vt_.get(), buffer.data(), buffer.size())) {
    answers.append(buffer.data(), count);
  }
  return answers;
}

}  // namespace tastpatch::testing
