// The console device on MS-DOS: the console test by device information (4400h), the size of
// the BIOS text mode, code page 437 bytes as their own glyphs, the screen drawn through DosScreen
// and a redirected standard output written with 40h.
#pragma once

#include <string>
#include <string_view>

#include "platform/console_device.h"
#include "platform/dos/dos_keyboard.h"
#include "platform/dos/dos_screen.h"

namespace tastpatch::platform::dos {

class DosConsoleDevice final : public ConsoleDevice {
 public:
  // The screen's answers to cursor requests are read from `keyboard`.
  explicit DosConsoleDevice(DosKeyboard& keyboard);
  DosConsoleDevice(const DosConsoleDevice&) = delete;
  DosConsoleDevice& operator=(const DosConsoleDevice&) = delete;

  [[nodiscard]] bool is_console(StandardHandle handle) override;
  [[nodiscard]] int screen_columns() override { return DosScreen::columns(); }
  [[nodiscard]] int screen_rows() override { return DosScreen::rows(); }
  // The keyboard hands over typed characters in UTF-8 (dos_keyboard.h), the one form in which
  // the key decoder takes bytes above 7Fh as characters.
  [[nodiscard]] bool utf8() override { return true; }
  // The byte of code page 437 that shows the character; "?" when the page lacks it.
  [[nodiscard]] std::string screen_glyph(char32_t code_point) override;
  // To the screen when standard output is the console, else with 40h; failures unnoticed.
  void write_output(std::string_view bytes) override;
  // The screen is the terminal the user types on, wherever standard output goes.
  void write_terminal(std::string_view bytes) override;

 private:
  DosKeyboard& keyboard_;
  DosScreen screen_;
  bool output_is_console_;
};

}  // namespace tastpatch::platform::dos
