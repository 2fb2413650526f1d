// The standard handles as the console output sees them: whether each is the
// console, the screen's width and character set, and bytes to standard output.
// Writes report nothing: a failed write to standard output is ignored.
#pragma once

#include <string>
#include <string_view>

namespace tastpatch::platform {

enum class StandardHandle { kInput, kOutput };

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;

  // Whether the handle is the console (a terminal), not a file or a pipe.
  [[nodiscard]] virtual bool is_console(StandardHandle handle) = 0;

  // The size of the terminal, standard output's or else standard input's; 0 when unknown.
  [[nodiscard]] virtual int screen_columns() = 0;
  [[nodiscard]] virtual int screen_rows() = 0;
  // Whether the terminal's character set is UTF-8, as typed characters come in it.
  [[nodiscard]] virtual bool utf8() = 0;

  // The bytes that show the character `code_point` on the screen in its
  // character set; "?" when the set has nothing close to it.
  [[nodiscard]] virtual std::string screen_glyph(char32_t code_point) = 0;
  // Makes `text` of code page 437 what the screen shows a cell a byte: where the character
  // set lacks an umlaut or ß, a copy in `spelled` with it as German writes it then (ä as ae).
  virtual void show_text(std::string_view& text, std::string& spelled) {
    (void)text;
    (void)spelled;
  }

  // Writes all of `bytes` to standard output, as one request where it can.
  virtual void write_output(std::string_view bytes) = 0;
  // Writes to the terminal the user types on: standard output when that is it,
  // else the process's controlling terminal; nowhere when there is none.
  virtual void write_terminal(std::string_view bytes) = 0;
};

}  // namespace tastpatch::platform
