// A console device for tests: it answers the console test and the width as it
// is told, draws glyphs in UTF-8 (or, as a plain ASCII terminal, "?" for the rest
// and umlauts written out), and records every byte written and write requests.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console_device.h"
#include "platform/vt.h"

namespace tastpatch::platform::sim {

enum class SimCharset { kUtf8, kAscii };

inline constexpr std::string_view kCursorRequest = vt::kAskCursorPlace;
// The request at the start, which also asks which terminal it is.
inline constexpr std::string_view kStartRequest = vt::kAskKindAndCursorPlace;
// The request after a resize, which also asks for the screen's size.
inline constexpr std::string_view kResizeRequest = vt::kAskCursorAndSize;

class SimConsoleDevice final : public ConsoleDevice {
 public:
  // Starts as a UTF-8 terminal of 80 columns on both handles.
  SimConsoleDevice();

  void set_console(StandardHandle handle, bool is_console);
  void set_columns(int columns) { columns_ = columns; }
  void set_rows(int rows) { rows_ = rows; }
  void set_charset(SimCharset charset) { charset_ = charset; }
  // Called with every request for the cursor's place, once what came before it is written,
  // so that a test can answer it as a terminal would.
  void on_cursor_request(std::function<void(std::string_view)> answer) {
    answer_ = std::move(answer);
  }

  [[nodiscard]] bool is_console(StandardHandle handle) override;
  [[nodiscard]] int screen_columns() override { return columns_; }
  [[nodiscard]] int screen_rows() override { return rows_; }
  [[nodiscard]] bool utf8() override { return charset_ == SimCharset::kUtf8; }
  [[nodiscard]] std::string screen_glyph(char32_t code_point) override;
  // As ASCII, the umlauts and ß as German writes them without (ä as ae).
  void show_text(std::string_view& text, std::string& spelled) override;
  void write_output(std::string_view bytes) override;
  // The terminal is standard output while that is the console; else it is kept apart.
  void write_terminal(std::string_view bytes) override;

  // Everything written to standard output, in order (but the cursor requests).
  [[nodiscard]] const std::string& output() const { return output_; }
  [[nodiscard]] int write_count() const { return write_count_; }
  // The cursor-position requests (ESC [ 6 n) written to the terminal, the one at the start
  // (kStartRequest) among them.
  [[nodiscard]] int cursor_requests() const { return cursor_requests_; }
  // What went to the terminal while standard output was redirected.
  [[nodiscard]] const std::string& terminal() const { return terminal_; }
  // The handles asked about by is_console, in the order asked.
  [[nodiscard]] const std::vector<StandardHandle>& console_queries() const {
    return console_queries_;
  }

 private:
  bool input_is_console_ = true;
  bool output_is_console_ = true;
  int columns_ = 80;
  int rows_ = 25;
  SimCharset charset_ = SimCharset::kUtf8;
  std::string output_;
  std::string terminal_;
  int write_count_ = 0;
  int cursor_requests_ = 0;
  std::vector<StandardHandle> console_queries_;
  std::function<void(std::string_view)> answer_;
};

}  // namespace tastpatch::platform::sim
