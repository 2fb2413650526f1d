// Turns the bytes of a terminal in raw mode, fed one at a time, into the keys of the reply
// editor and the terminal's answers (its cursor's place, which terminal it is). Every escape
// sequence comes out whole, as one key or as nothing (mouse and focus reports), so no unknown key
// leaks in as text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "runtime/line_input/keys.h"

namespace tastpatch::runtime {

// The terminal's answer to ESC [ 6 n, counted from 1.
struct CursorReport {
  int row = 1;
  int column = 1;
  friend bool operator==(const CursorReport&, const CursorReport&) = default;
};

using TerminalEvent = std::variant<Key, CursorReport>;

// The events that one byte or one ended wait completes: none, one or two.
class TerminalEvents {
 public:
  static constexpr std::size_t kCapacity = 2;

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] const TerminalEvent& operator[](std::size_t index) const { return events_[index]; }
  [[nodiscard]] const TerminalEvent* begin() const { return events_.data(); }
  [[nodiscard]] const TerminalEvent* end() const { return events_.data() + size_; }

 private:
  friend class KeyDecoder;
  void push(const TerminalEvent& event) { events_[size_++] = event; }

  std::array<TerminalEvent, kCapacity> events_{};
  std::size_t size_ = 0;
};

class KeyDecoder {
 public:
  // `utf8` says whether the terminal sends its characters in UTF-8.
  explicit KeyDecoder(bool utf8);

  [[nodiscard]] TerminalEvents feed(unsigned char byte);
  // A sequence or a character is begun: the caller should wait briefly for its next byte,
  // as long as an Esc key waits for the key it may be Alt with.
  [[nodiscard]] bool waiting() const { return state_ != State::kGround; }
  // The wait ran out: a lone Esc is the Esc key, anything else begun is one beep key.
  [[nodiscard]] TerminalEvents timeout();
  // The first number of the terminal's last answer to ESC [ > c, which says which terminal
  // it is; the answer itself is no event.
  [[nodiscard]] std::optional<int> terminal_kind() const { return terminal_kind_; }

 private:
  enum class State : std::uint8_t { kGround, kEscape, kCsi, kLinuxF, kSs3, kUtf8, kMouse };
  static constexpr int kMouseBytes = 3;  // X10 mouse report: button, column, row
  static constexpr std::size_t kMaxParams = 2;

  void ground(unsigned char byte, TerminalEvents& out);
  void begin(State state);
  void escape(unsigned char byte, TerminalEvents& out);
  void csi(unsigned char byte, TerminalEvents& out);
  void linux_f(unsigned char byte, TerminalEvents& out);
  void ss3(unsigned char byte, TerminalEvents& out);
  void utf8_continuation(unsigned char byte, TerminalEvents& out);
  void parameter(unsigned char byte);
  void break_off(unsigned char byte, TerminalEvents& out);
  void finish_csi(unsigned char final_byte, TerminalEvents& out);
  [[nodiscard]] Key finish(unsigned char final_byte);
  [[nodiscard]] Key character() const;

  void push(TerminalEvents& out, Key key);

  bool utf8_;
  State state_ = State::kGround;
  bool alt_ = false;  // the key begun came after an Esc: Alt with it

  // The sequence begun: its parameters (0 when left out) and whether it is malformed.
  std::array<int, kMaxParams> params_{};
  std::size_t param_count_ = 0;
  std::size_t length_ = 0;  // bytes after the introducer
  bool malformed_ = false;
  unsigned char marker_ = 0;  // a private marker after CSI ('<' of a mouse report), or 0
  int mouse_left_ = 0;
  std::optional<int> terminal_kind_;

  // The UTF-8 character begun.
  char32_t code_point_ = 0;
  int utf8_length_ = 0;
  int utf8_left_ = 0;
};

}  // namespace tastpatch::runtime
