// The console output: prints texts of code page 437 bytes to the screen or to
// a redirected standard output, keeping the output column for the fit rule.
// The console test, made once at construction, fixes both console kinds.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/console_device.h"

namespace tastpatch::runtime {

inline constexpr int kDefaultScreenWidth = 80;

// The terminal's bytes for each code page 437 byte.
using GlyphTable = std::array<std::string, 256>;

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
  // The column, from 1, at which the next byte goes.
  [[nodiscard]] int column() const { return column_; }
  [[nodiscard]] int width() const { return width_; }
  // How a terminal shows each byte; filled when the screen or the keyboard is one.
  [[nodiscard]] const GlyphTable& glyphs() const { return glyphs_; }
  // A reply drawn on the screen past print_text left the next byte at `column`.
  void set_column(int column) { column_ = column; }

 private:
  void print_item(std::string_view text, bool line_end);
  [[nodiscard]] bool needs_line_end_before(std::string_view text) const;
  void append_byte(std::string& out, unsigned char byte);
  void append_line_end(std::string& out);

  platform::ConsoleDevice& device_;
  bool output_is_screen_;
  bool input_is_keyboard_;
  int width_;
  int column_ = 1;  // on the screen, width_ + 1 while the terminal holds back its wrap
  GlyphTable glyphs_;
};

}  // namespace tastpatch::runtime
