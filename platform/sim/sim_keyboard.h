// A keyboard and standard input for tests: bytes queued as typed keys or as
// redirected input, waits that run out, Ctrl-Break at a chosen moment, and a
// terminal that refuses raw mode.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "platform/keyboard.h"

namespace tastpatch::platform::sim {

class SimKeyboard final : public Keyboard {
 public:
  // Keys typed on the terminal; each byte is read at once.
  void type(std::string_view bytes);
  // A pause in the typing: the read waiting then runs out.
  void pause();
  // Ctrl-Break after the keys typed so far.
  void press_break();
  // A new window size after the keys typed so far: `change` makes it when it is read.
  void resize(std::function<void()> change);
  // The terminal's answer to a request just written: read before any key still queued.
  void answer(std::string_view bytes);
  // A new window size, already made, read before any key still queued.
  void resized_now();
  void set_key_mode(KeyMode mode) { mode_ = mode; }
  // The bytes of redirected standard input; it ends after them.
  void redirect_input(std::string_view bytes);

  [[nodiscard]] KeyMode key_mode() override { return mode_; }
  [[nodiscard]] bool take_break() override;
  [[nodiscard]] InputByte read_input() override;
  [[nodiscard]] InputByte read_key(int timeout_ms) override;
  // Time passes only in the waits that run out, by the whole wait.
  [[nodiscard]] std::uint32_t clock_ms() override { return clock_ms_; }

 private:
  std::deque<InputByte> keys_;
  std::deque<std::function<void()>> resizes_;  // one for each kResized queued
  std::deque<unsigned char> input_;
  KeyMode mode_ = KeyMode::kRaw;
  std::uint32_t clock_ms_ = 0;
};

}  // namespace tastpatch::platform::sim
