/*
 * Draws a byte stream on the text screen through BIOS calls. write() first takes over the mode and
 * cursor the BIOS reports, then passes each byte through a three-state parser that either draws it
 * or collects a control sequence. Parser state and parameters outlive the call, so a sequence may
 * be split between two writes. The row, column and held-back wrap kept here are the real position;
 * the BIOS cursor is moved to match for drawing and when write() ends.
 */
#include "platform/dos/dos_screen.h"

#include "platform/dos/dos_calls.h"
#include "platform/vt.h"

namespace tastpatch::platform::dos {
namespace {

constexpr std::uint8_t kNormal = 0x07;
constexpr std::uint8_t kReverse = 0x70;

// Digits come out lowest first and are appended in reverse; the do loop makes 0 come out as "0".
void append_number(std::string& out, int n) {
  char digits[6];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && count < 6);
  while (count > 0) out += digits[--count];
}

}  // namespace

int DosScreen::columns() { return calls::video_mode().columns; }

int DosScreen::rows() { return calls::text_rows(); }

// The cursor as the BIOS has it, unless it still stands where this left it: only this knows
// of a held-back wrap.
void DosScreen::follow_bios() {
  const calls::VideoMode mode = calls::video_mode();
  page_ = mode.page;
  columns_ = mode.columns > 0 ? mode.columns : 80;
  const int rows_now = rows();
  // A changed row count makes the old scrolling area meaningless, so it becomes the whole screen
  // again.
  if (rows_now != rows_) {
    top_ = 0;
    bottom_ = rows_now - 1;
  }
  rows_ = rows_now;
  const calls::Cursor at = calls::cursor(page_);
  // A BIOS cursor found elsewhere was moved by other output, so its place counts and the held-back
  // wrap is void. If it has not moved, a wrap held since the previous write still applies.
  if (!placed_ || at.row != row_ || at.column != column_) {
    row_ = at.row;
    column_ = at.column;
    pending_ = false;
  }
}

void DosScreen::write(std::string_view bytes, std::string& answers) {
  follow_bios();
  for (const char c : bytes) byte(static_cast<unsigned char>(c), answers);
  // Drawing and clearing leave the BIOS cursor on the cell they started at, so it is set to the
  // final place here, which is also what follow_bios() compares with next time.
  calls::set_cursor(page_, static_cast<std::uint8_t>(row_), static_cast<std::uint8_t>(column_));
  placed_ = true;
}

void DosScreen::byte(unsigned char c, std::string& answers) {
  switch (state_) {
    case State::kEscape:
      state_ = State::kGround;
      if (c == vt::kCsiIntroducer) {
        state_ = State::kCsi;
        params_[0] = params_[1] = 0;
        param_count_ = 0;
        return;
      }
      return escape(c);
    case State::kCsi:
      if (c >= '0' && c <= '9') {
        if (param_count_ == 0) param_count_ = 1;
        int& p = params_[param_count_ - 1];
        // Digits are dropped once the value has reached 1000, so 9999 is the largest and a long
        // run cannot overflow.
        if (p < 1000) p = p * 10 + (c - '0');
      } else if (c == vt::kParameterSeparator) {
        // A separator with no digit before it makes the first parameter an empty one: ";5" ends as
        // 0 and 5.
        if (param_count_ == 0) param_count_ = 1;
        if (param_count_ < kMaxParams) params_[param_count_++] = 0;
      } else if (c >= 0x40 && c <= 0x7E) {
        state_ = State::kGround;
        csi(c, answers);
      }
      return;
    case State::kGround:
      break;
  }
  switch (c) {
    case vt::kEsc:
      state_ = State::kEscape;
      return;
    case '\r':
      column_ = 0;
      pending_ = false;
      return;
    case '\n':
      move_row(true);
      return;
    case vt::kBell:
      calls::direct_console_output(vt::kBell);  // the beep, through MS-DOS
      return;
    default:
      glyph(c);
  }
}

void DosScreen::glyph(unsigned char c) {
  // The wrap happens only when another glyph follows: on 80 columns the 80th stays in column 79,
  // and a full bottom row does not scroll until the 81st.
  if (pending_) {
    column_ = 0;
    move_row(true);
  }
  calls::set_cursor(page_, static_cast<std::uint8_t>(row_), static_cast<std::uint8_t>(column_));
  calls::write_char_attribute(static_cast<char>(c), attribute_, page_, 1);
  if (column_ == columns_ - 1) {
    pending_ = true;
  } else {
    ++column_;
  }
}

// One row down (or up); at the bottom (top) of the scrolling area that area scrolls instead.
void DosScreen::move_row(bool down) {
  pending_ = false;
  // Only the edge row itself scrolls. With an area of rows 2 to 20 on a 25-row screen, a cursor on
  // row 22 moves down to 24 and then stays there.
  if (row_ == (down ? bottom_ : top_)) {
    const calls::Window area{static_cast<std::uint8_t>(top_), 0, static_cast<std::uint8_t>(bottom_),
                             static_cast<std::uint8_t>(columns_ - 1)};
    if (down)
      calls::scroll_up(area, 1, kNormal);
    else
      calls::scroll_down(area, 1, kNormal);
  } else if (down ? row_ < rows_ - 1 : row_ > 0) {
    row_ += down ? 1 : -1;
  }
}

// Fills with blanks in the current attribute, so reverse shows as a bar. The position kept here
// does not change.
void DosScreen::clear(int row, int column, int count) {
  if (count <= 0) return;
  calls::set_cursor(page_, static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
  calls::write_char_attribute(' ', attribute_, page_, static_cast<std::uint16_t>(count));
}

// A missing parameter and an explicit 0 both give the default.
int DosScreen::param(int index, int otherwise) const {
  return index < param_count_ && params_[index] > 0 ? params_[index] : otherwise;
}

void DosScreen::escape(unsigned char c) {
  switch (c) {
    case vt::kIndexFinal:
      move_row(true);
      break;
    case vt::kReverseIndexFinal:
      move_row(false);
      break;
    case vt::kSaveCursorFinal:
      saved_ = {row_, column_, pending_, attribute_};
      break;
    case vt::kRestoreCursorFinal:
      // The screen may have become smaller since the save, hence the limits. With nothing saved
      // yet, this goes to the top left in the normal attribute.
      row_ = saved_.row < rows_ ? saved_.row : rows_ - 1;
      column_ = saved_.column < columns_ ? saved_.column : columns_ - 1;
      pending_ = saved_.pending;
      attribute_ = saved_.attribute;
      break;
    default:
      break;
  }
}

void DosScreen::csi(unsigned char final_byte, std::string& answers) {
  switch (final_byte) {
    case vt::kCursorUpFinal: {  // stops at the top of the scrolling area when inside it
      // With the area starting at row 5, four up from row 7 stops at 5, while four up from row 3,
      // above the area, stops at 0.
      const int top = row_ >= top_ ? top_ : 0;
      row_ = row_ - param(0, 1) < top ? top : row_ - param(0, 1);
      pending_ = false;
      break;
    }
    case vt::kCursorForwardFinal: {
      const int to = column_ + param(0, 1);
      column_ = to < columns_ ? to : columns_ - 1;
      pending_ = false;
      break;
    }
    case vt::kClearInRowFinal:  // 0 to the end, 1 from the start, 2 the whole row
      clear_in_row();
      break;
    case vt::kClearBelowFinal:  // from the cursor to the end of the screen
      clear_below();
      break;
    case vt::kScrollRowsFinal:  // then home
      set_scroll_rows();
      break;
    case vt::kCursorPositionFinal: {
      // Parameters count from 1 and rows here from 0; on 25 rows, 99 is cut to 25 and gives row
      // 24.
      const int row = param(0, 1);
      const int column = param(1, 1);
      row_ = (row < rows_ ? row : rows_) - 1;
      column_ = (column < columns_ ? column : columns_) - 1;
      pending_ = false;
      break;
    }
    case vt::kRenditionFinal:  // 7 reverse, anything else normal
      attribute_ = param(0, 0) == vt::kReverseRendition ? kReverse : kNormal;
      break;
    case vt::kStatusRequestFinal:  // 6: the cursor's place, from 1
      if (param(0, 0) == vt::kCursorPlaceRequest) report_cursor(answers);
      break;
    default:
      break;
  }
}

void DosScreen::clear_in_row() {
  if (param(0, 0) == vt::kClearWholeRow)
    clear(row_, 0, columns_);
  else if (param(0, 0) == 1)
    clear(row_, 0, column_ + 1);
  else
    clear(row_, column_, columns_ - column_);
}

void DosScreen::clear_below() {
  clear(row_, column_, columns_ - column_);
  // Scrolling by 0 lines blanks the whole window. On the last row there is nothing below, and the
  // window would start past its end.
  if (row_ + 1 < rows_) {
    calls::scroll_up({static_cast<std::uint8_t>(row_ + 1), 0, static_cast<std::uint8_t>(rows_ - 1),
                      static_cast<std::uint8_t>(columns_ - 1)},
                     0, attribute_);
  }
}

void DosScreen::set_scroll_rows() {
  const int top = param(0, 1);
  const int bottom = param(1, rows_);
  // On 25 rows, "5;20" gives rows 4 to 19 and no parameters the whole screen. A range that fails
  // the test leaves the area alone, but the cursor still goes home.
  if (top < bottom && bottom <= rows_) {
    top_ = top - 1;
    bottom_ = bottom - 1;
  }
  row_ = 0;
  column_ = 0;
  pending_ = false;
}

void DosScreen::report_cursor(std::string& answers) const {
  answers += vt::kCsi;
  append_number(answers, row_ + 1);
  answers += vt::kParameterSeparator;
  append_number(answers, column_ + 1);
  answers += vt::kCursorPlaceFinal;
}

}  // namespace tastpatch::platform::dos
