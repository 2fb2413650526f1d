// A terminal screen for tests: libvterm fed the bytes an xterm-like terminal of a fixed size
// receives (UTF-8), read back as row texts, the cursor, reverse video and the terminal's answers.
// Like xterm it holds back the wrap after the last column; cursor() then shows that column.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace tastpatch::testing {

struct CursorPosition {
  int row = 1;  // from 1
  int column = 1;
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
  friend std::ostream& operator<<(std::ostream& out, const CursorPosition& position) {
    return out << "row " << position.row << ", column " << position.column;
  }
};

class ScreenModel {
 public:
  ScreenModel(int rows, int columns);
  ~ScreenModel();
  ScreenModel(const ScreenModel&) = delete;
  ScreenModel& operator=(const ScreenModel&) = delete;

  // Bytes as they reach the terminal, after any output processing: a LF keeps the column.
  void feed(std::string_view bytes);
  // A new window size, as xterm takes it: rows are cut or padded, not rewrapped, and the
  // cursor stays in its row and column as far as they remain.
  void resize(int rows, int columns);

  [[nodiscard]] int rows() const { return rows_; }
  [[nodiscard]] int columns() const { return columns_; }
  // The UTF-8 text of `row` (from 1), trailing blanks cut off.
  [[nodiscard]] std::string row_text(int row) const;
  // Every row's text, each followed by a line feed: a whole screen to compare at once.
  [[nodiscard]] std::string screen_text() const;
  [[nodiscard]] CursorPosition cursor() const;
  [[nodiscard]] bool is_reverse(int row, int column) const;
  // What the terminal sent back since the last call, such as its cursor-position reports.
  [[nodiscard]] std::string take_answers();

 private:
  struct Free {
    void operator()(VTerm* vt) const;
  };

  int rows_;
  int columns_;
  std::unique_ptr<VTerm, Free> vt_;
  VTermScreen* screen_;
  VTermState* state_;
};

}  // namespace tastpatch::testing
