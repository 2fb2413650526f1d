// The question line and the reply drawn again after the window changed its size or the run
// was continued after a stop, from what the terminal answered at one moment: its cursor's
// place and its size, and, once at the start, which terminal it is (whether it rewraps).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/console.h"
#include "runtime/line_input/key_decoder.h"
#include "runtime/line_input/reply_screen.h"

namespace tastpatch::runtime {

// A window dragged sends a new size every few milliseconds: the line is drawn again once
// no new size has come for this long.
inline constexpr int kResizeRestMs = 80;

enum class Repaint { kResized, kContinued };

// What the terminal answered after the screen changed: a cursor place (none when it did not
// answer) and the size read after that answer, with no new size between them.
struct TerminalMoment {
  std::optional<CursorReport> cursor;
  int width = 0;
  int rows = 0;
};

// Whether the terminal that answered ESC [ > c with `kind` rewraps its rows on a resize;
// nothing for one not known here.
[[nodiscard]] std::optional<bool> rewraps_rows(int kind);

class ResizeRepaint {
 public:
  // The console that printed the line; it must outlive this object.
  explicit ResizeRepaint(Console& console) : console_(console) {}

  // The terminal said what it is (nothing: it did not say).
  void know_terminal(std::optional<int> kind);

  // The bytes that draw the line again at `now`'s size, after the screen changed for `why`
  // while the console's cursor stood at `before`: the question, the reply, the cursor at
  // `position`. The console and `screen` take the new width.
  [[nodiscard]] std::string repaint(ReplyScreen& screen, Repaint why, const ScreenCursor& before,
                                    const TerminalMoment& now, std::string_view reply,
                                    std::size_t position, bool labels);

 private:
  // Where the line starts again after a resize: rows up from the cursor's row and, when the
  // rows above are drawn again from the top row, the line's row there.
  struct ResizedStart {
    int up = 0;
    std::optional<int> line_row;
  };
  struct Line {
    std::string_view reply;
    std::size_t position;
    bool labels;
  };
  [[nodiscard]] ResizedStart resized_start(const ReplyScreen& screen, const ScreenCursor& before,
                                           const TerminalMoment& now, const Line& line);
  [[nodiscard]] std::size_t question_cells() const;
  [[nodiscard]] int rows_needed(int width, const Line& line) const;

  Console& console_;
  std::optional<bool> rewraps_;  // whether the terminal rewraps its rows
  bool rewraps_told_ = false;    // its name told, which no resize overrides
  bool head_above_top_ = false;  // the line's start above the top row at the last resize
};

}  // namespace tastpatch::runtime
