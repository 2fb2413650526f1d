// A keyboard and standard input for tests: bytes queued as typed keys or as
// redirected input, waits that run out, Ctrl-Break at a chosen moment.
#pragma once

#include <deque>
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
  // The bytes of redirected standard input; it ends after them.
  void redirect_input(std::string_view bytes);
  void set_erase_character(unsigned char erase) { erase_ = erase; }

  [[nodiscard]] bool take_break() override;
  [[nodiscard]] InputByte read_input() override;
  [[nodiscard]] InputByte read_key(int timeout_ms) override;
  [[nodiscard]] unsigned char erase_character() override { return erase_; }

 private:
  std::deque<InputByte> keys_;
  std::deque<unsigned char> input_;
  unsigned char erase_ = 0x7F;
};

}  // namespace tastpatch::platform::sim
