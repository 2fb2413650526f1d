// The console output: prints texts of code page 437 bytes to the screen or to
// a redirected standard output, keeping the output column for the fit rule.
// The console test, made once at construction, fixes both console kinds.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_device.h"

namespace tastpatch::runtime {

inline constexpr int kDefaultScreenWidth = 80;

// The terminal's width in columns, or kDefaultScreenWidth when it tells none.
[[nodiscard]] int screen_width(platform::ConsoleDevice& device);

// The terminal's bytes for each code page 437 byte.
using GlyphTable = std::array<std::string, 256>;

// Where the terminal's cursor stands as this program's output left it, counted from column 1
// of the row where the current line began. It is the one model of that cursor: printing moves
// it, and so does the drawing of a reply behind a question.
struct ScreenCursor {
  int width = kDefaultScreenWidth;
  int row = 0;           // rows below the line's first row
  int column = 1;        // from 1
  bool pending = false;  // in the last column, with the terminal holding back its wrap

  // Cells from column 1 of the line's first row to where the next byte goes.
  [[nodiscard]] std::size_t cells() const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(column - 1) + (pending ? 1 : 0);
  }
  // The cursor `cells` cells on from column 1 of the line's first row, as printing leaves
  // it: after a full row the terminal holds back its wrap.
  [[nodiscard]] static ScreenCursor at(std::size_t cells, int width);
  // Moves on past one glyph drawn where the next byte goes.
  void advance();
};

class Console {
 public:
  explicit Console(platform::ConsoleDevice& device);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Prints `text` as one item; the output stays after it.
  void print_text(std::string_view text);
  // Prints `text` as one item, then a line end.
  void print_line(std::string_view text);

  [[nodiscard]] bool output_is_screen() const { return output_is_screen_; }
  [[nodiscard]] bool input_is_keyboard() const { return input_is_keyboard_; }
  // The column, from 1, at which the next byte goes; on the screen width + 1 while the
  // terminal holds back its wrap.
  [[nodiscard]] int column() const;
  // A redirected output keeps the standard width, whatever terminal started us.
  [[nodiscard]] int width() const {
    return output_is_screen_ ? cursor_.width : kDefaultScreenWidth;
  }
  // How a terminal shows each byte; filled when the screen or the keyboard is one.
  [[nodiscard]] const GlyphTable& glyphs() const { return glyphs_; }

  // The screen's cursor, which a reply drawn behind a question moves on.
  [[nodiscard]] ScreenCursor& cursor() { return cursor_; }
  // The bytes printed on the current screen line, and the column it began in.
  [[nodiscard]] std::string_view line() const { return line_; }
  [[nodiscard]] int line_start() const { return line_start_; }
  // The terminal's cursor stood in `row`, `column` (from 1) when the run began.
  void set_start(int row, int column);
  // Whether the console printed every row from the screen's top row down to the current
  // line: the run began in the top left cell, and every line since is kept.
  [[nodiscard]] bool printed_from_top() const { return from_top_; }
  // Others wrote to the screen meanwhile (the shell, while the program was stopped): the
  // rows above the current line are no longer the ones it printed.
  void forget_rows_above();
  // The last `rows` rows of the lines before the current one, laid out at the current width,
  // drawn again from column 1 of the cursor's row; each line ends with CR LF.
  [[nodiscard]] std::string rows_again(int rows) const;
  // The rows the lines before the current one take at the current width.
  [[nodiscard]] int rows_before() const;
  // The screen is `width` columns wide from now on.
  void set_width(int width);
  // The current line drawn again at the cursor, which stands in its start column, for a
  // repaint; returns the bytes, which the caller sends.
  [[nodiscard]] std::string line_again();

  // A reply of `length` bytes was written to a redirected output after the last item.
  void note_reply_written(std::size_t length);
  // The terminal itself ended the line (echoing a typed line end).
  void note_line_end();
  // A reply of these bytes stands behind the current line on the screen.
  void note_drawn(std::string_view reply);

 private:
  void print_item(std::string_view text, bool line_end);
  [[nodiscard]] bool needs_line_end_before(std::string_view text) const;
  void append_byte(std::string& out, unsigned char byte);
  void append_line_end(std::string& out);
  void follow_screen_width();

  platform::ConsoleDevice& device_;
  bool output_is_screen_;
  bool input_is_keyboard_;
  int column_ = 1;  // of a stream
  ScreenCursor cursor_;
  std::string line_;
  int line_start_ = 1;
  std::vector<std::string> earlier_;  // the lines before line_, while from_top_
  std::size_t earlier_bytes_ = 0;
  bool from_top_ = false;
  GlyphTable glyphs_;
  std::string spelled_;  // a text as the screen shows it, where that is not the text
};

}  // namespace tastpatch::runtime
