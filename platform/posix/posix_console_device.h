// The console device of a POSIX terminal: isatty for the console test, the
// window size for the width, the locale's character set for the glyphs, and
// write(2) to standard output, continued until done or failed, failures unnoticed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/console_device.h"

struct winsize;

namespace tastpatch::platform::posix {

struct PosixConsoleOptions {
  // The locale whose character set the terminal shows: "" takes it from the
  // environment (LC_ALL, LC_CTYPE, LANG); a name the system lacks counts as "C".
  std::string locale = "";
  int input_fd = 0;
  int output_fd = 1;
};

class PosixConsoleDevice final : public ConsoleDevice {
 public:
  // Standard input and output, in the environment's character set.
  PosixConsoleDevice();
  explicit PosixConsoleDevice(const PosixConsoleOptions& options);
  ~PosixConsoleDevice() override;
  PosixConsoleDevice(const PosixConsoleDevice&) = delete;
  PosixConsoleDevice& operator=(const PosixConsoleDevice&) = delete;

  [[nodiscard]] bool is_console(StandardHandle handle) override;
  [[nodiscard]] int screen_columns() override;
  [[nodiscard]] int screen_rows() override;
  [[nodiscard]] bool utf8() override;
  // One character of one column, or "?"; never a control character.
  [[nodiscard]] std::string screen_glyph(char32_t code_point) override;
  void show_text(std::string_view& text, std::string& spelled) override;
  void write_output(std::string_view bytes) override;
  void write_terminal(std::string_view bytes) override;

  // The character set's name as the C library gives it ("UTF-8", "ANSI_X3.4-1968").
  [[nodiscard]] const std::string& charset() const;

 private:
  struct Charset;

  [[nodiscard]] bool window_size(::winsize& size) const;
  [[nodiscard]] Charset& charset_now() const;

  std::string locale_;
  int input_fd_;
  int output_fd_;
  int terminal_fd_ = -1;  // the controlling terminal, opened when first needed
  bool terminal_tried_ = false;
  mutable std::unique_ptr<Charset> charset_;  // made on first use
};

}  // namespace tastpatch::platform::posix
