// The reply line of the line input: at most 255 code page 437 bytes, an editing
// position and insert mode, changed one key at a time. It draws nothing and
// rings nothing; each result tells the caller whether to redraw, beep or stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/line_input/keys.h"

namespace tastpatch::runtime {

inline constexpr std::size_t kMaxReplyLength = 255;

enum class EditAction : std::uint8_t {
  kContinue,      // read the next key
  kEnd,           // the reply is complete
  kBreak,         // Ctrl-C or Ctrl-Break: the break end follows
  kToggleLabels,  // show or hide the function-key label row
};

struct EditResult {
  bool changed = false;  // the reply or the editing position differs from before the key
  bool beep = false;
  EditAction action = EditAction::kContinue;
  friend bool operator==(const EditResult&, const EditResult&) = default;
};

class ReplyEditor {
 public:
  // Applies one key. A key that would make the reply longer than
  // kMaxReplyLength changes nothing at all, insert mode included, and beeps.
  [[nodiscard]] EditResult apply(Key key);

  // An empty reply at position 0 with insert mode off, as every reply starts.
  void reset();

  [[nodiscard]] std::string_view reply() const { return reply_; }
  // From 0 (before the first byte) to the reply's length.
  [[nodiscard]] std::size_t position() const { return position_; }
  [[nodiscard]] bool insert_mode() const { return insert_mode_; }

 private:
  // False, with nothing changed, when the reply would grow too long.
  [[nodiscard]] bool store(std::string_view bytes);
  // The keys that type or delete, and those that move the editing position (Left to
  // Ctrl-Right); false, with nothing changed, for a key that would grow the reply too long.
  [[nodiscard]] bool edit(Key key);
  [[nodiscard]] bool move(KeyKind kind);
  void erase(std::size_t from, std::size_t count);
  void word_left();
  void word_right();

  std::string reply_;
  std::size_t position_ = 0;
  bool insert_mode_ = false;
};

}  // namespace tastpatch::runtime
