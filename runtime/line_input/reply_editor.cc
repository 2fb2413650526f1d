/*
 * Applies keys to the reply line and reports what each one did. apply() sorts a key into typing
 * and deleting, moving, or a case it handles itself, and works out `changed` by comparing reply
 * and position with copies taken beforehand. Growth is checked before anything is modified, so a
 * refused key needs no undoing. Throughout, the position stays between 0 and the reply's length,
 * which the string operations here depend on.
 */
#include "runtime/line_input/reply_editor.h"

#include <algorithm>

namespace tastpatch::runtime {
namespace {

constexpr std::size_t kTabWidth = 8;

// Only ASCII letters and digits make words; the letters of the upper half of
// the code page separate them like punctuation.
bool is_word_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= 'a' && byte <= 'z');
}

}  // namespace

void ReplyEditor::reset() {
  reply_.clear();
  position_ = 0;
  insert_mode_ = false;
}

// The final length is worked out first. Overwriting 8 bytes at position 240 of a full reply ends
// at 248 and keeps 255, so it passes; 6 bytes at 250 would end at 256 and are refused.
bool ReplyEditor::store(std::string_view bytes) {
  const std::size_t new_length = insert_mode_ ? reply_.size() + bytes.size()
                                              : std::max(reply_.size(), position_ + bytes.size());
  if (new_length > kMaxReplyLength) return false;
  if (insert_mode_) {
    reply_.insert(position_, bytes);
  } else {
    // replace() takes only as many old bytes as are left, so overwriting at or across the end also
    // appends.
    reply_.replace(position_, bytes.size(), bytes);
  }
  position_ += bytes.size();
  return true;
}

void ReplyEditor::erase(std::size_t from, std::size_t count) {
  if (from < reply_.size()) reply_.erase(from, count);
}

// Separators go first, then the word before them: in "ab cd" position 3 leads to 0, not to the
// blank at 2.
void ReplyEditor::word_left() {
  while (position_ > 0 && !is_word_byte(reply_[position_ - 1])) --position_;
  while (position_ > 0 && is_word_byte(reply_[position_ - 1])) --position_;
}

// Runs in the opposite order, so it stops at the start of the next word, or at the end of the
// reply when no word follows.
void ReplyEditor::word_right() {
  while (position_ < reply_.size() && is_word_byte(reply_[position_])) ++position_;
  while (position_ < reply_.size() && !is_word_byte(reply_[position_])) ++position_;
}

EditResult ReplyEditor::apply(Key key) {
  const std::string before = reply_;
  const std::size_t position_before = position_;
  EditResult result;
  switch (key.kind) {
    case KeyKind::kStore:
    case KeyKind::kBackspace:
    case KeyKind::kDelete:
    case KeyKind::kTab:
      result.beep = !edit(key);
      break;
    case KeyKind::kLeft:
    case KeyKind::kRight:
    case KeyKind::kHome:
    case KeyKind::kEnd:
    case KeyKind::kWordLeft:
    case KeyKind::kWordRight:
      // A refused change must leave insert mode as it was, so the keys that end
      // insert mode do so only after their change went through.
      result.beep = !move(key.kind);
      if (!result.beep) insert_mode_ = false;
      break;
    case KeyKind::kEnter:
      result.action = EditAction::kEnd;
      insert_mode_ = false;
      break;
    case KeyKind::kInsert:
      insert_mode_ = !insert_mode_;
      break;
    case KeyKind::kClearToEnd:
      // The position never exceeds the length, so this can only shorten the reply.
      reply_.resize(position_);
      insert_mode_ = false;
      break;
    case KeyKind::kClear:
      reply_.clear();
      position_ = 0;
      insert_mode_ = false;
      break;
    case KeyKind::kLineFeed:
      insert_mode_ = false;
      break;
    case KeyKind::kBreak:
      // Moving to the end can set `changed` along with kBreak, so a caller has to heed both.
      position_ = reply_.size();
      result.action = EditAction::kBreak;
      break;
    case KeyKind::kToggleLabels:
      result.action = EditAction::kToggleLabels;
      break;
    case KeyKind::kFunction:
      break;
    case KeyKind::kBeep:
      result.beep = true;
      break;
  }
  // Insert mode is not compared: switching it alone reports no change.
  result.changed = position_ != position_before || reply_ != before;
  return result;
}

bool ReplyEditor::edit(Key key) {
  switch (key.kind) {
    case KeyKind::kStore: {
      const char byte = static_cast<char>(key.byte);
      return store(std::string_view(&byte, 1));
    }
    case KeyKind::kBackspace:
      if (position_ > 0) {
        --position_;
        erase(position_, 1);
      } else {
        // At position 0 the first byte goes instead, so "ja" becomes "a"; on an empty reply
        // erase() does nothing.
        erase(0, 1);
      }
      return true;
    case KeyKind::kDelete:
      erase(position_, 1);
      return true;
    case KeyKind::kTab: {
      // Fills up to the next multiple of 8: position 3 gives 5 blanks, position 8 gives 8. They
      // are stored in one call, so a tab fits whole or not at all.
      const std::string blanks(kTabWidth - position_ % kTabWidth, ' ');
      return store(blanks);
    }
    default:
      return true;
  }
}

bool ReplyEditor::move(KeyKind kind) {
  switch (kind) {
    case KeyKind::kLeft:
      if (position_ > 0) --position_;
      return true;
    case KeyKind::kRight:
      // Past the end, a blank makes room, unless the reply is as long as it gets.
      if (position_ < reply_.size()) {
        ++position_;
      } else if (reply_.size() < kMaxReplyLength) {
        reply_.push_back(' ');
        ++position_;
      } else {
        return false;
      }
      return true;
    case KeyKind::kHome:
      position_ = 0;
      return true;
    case KeyKind::kEnd:
      position_ = reply_.size();
      return true;
    case KeyKind::kWordLeft:
      word_left();
      return true;
    case KeyKind::kWordRight:
      word_right();
      return true;
    default:
      return true;
  }
}

}  // namespace tastpatch::runtime
