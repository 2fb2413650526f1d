#include "platform/sim/sim_keyboard.h"

#include <utility>

namespace tastpatch::platform::sim {

void SimKeyboard::type(std::string_view bytes) {
  for (const char c : bytes) keys_.push_back({InputStatus::kByte, static_cast<unsigned char>(c)});
}

void SimKeyboard::pause() { keys_.push_back({InputStatus::kTimeout, 0}); }

void SimKeyboard::press_break() { keys_.push_back({InputStatus::kBreak, 0}); }

void SimKeyboard::resize(std::function<void()> change) {
  keys_.push_back({InputStatus::kResized, 0});
  resizes_.push_back(std::move(change));
}

void SimKeyboard::resized_now() {
  keys_.push_front({InputStatus::kResized, 0});
  resizes_.emplace_front();
}

void SimKeyboard::answer(std::string_view bytes) {
  for (auto c = bytes.rbegin(); c != bytes.rend(); ++c) {
    keys_.push_front({InputStatus::kByte, static_cast<unsigned char>(*c)});
  }
}

void SimKeyboard::redirect_input(std::string_view bytes) {
  input_.assign(bytes.begin(), bytes.end());
}

// A break queued before any further key came while nothing was reading.
bool SimKeyboard::take_break() {
  if (keys_.empty() || keys_.front().status != InputStatus::kBreak) return false;
  keys_.pop_front();
  return true;
}

// A terminal read line by line gives its typed keys here.
InputByte SimKeyboard::read_input() {
  if (take_break()) return {InputStatus::kBreak, 0};
  if (mode_ != KeyMode::kRaw) return read_key(-1);
  if (input_.empty()) return {InputStatus::kEnd, 0};
  const unsigned char byte = input_.front();
  input_.pop_front();
  return {InputStatus::kByte, byte};
}

InputByte SimKeyboard::read_key(int timeout_ms) {
  if (keys_.empty()) return {InputStatus::kEnd, 0};  // the test typed nothing more
  const InputByte next = keys_.front();
  if (next.status == InputStatus::kTimeout && timeout_ms < 0) {
    keys_.pop_front();  // a pause means nothing to a read that waits as long as it takes
    return read_key(timeout_ms);
  }
  keys_.pop_front();
  if (next.status == InputStatus::kTimeout) clock_ms_ += static_cast<std::uint32_t>(timeout_ms);
  if (next.status == InputStatus::kResized) {
    const std::function<void()> change = std::move(resizes_.front());
    resizes_.pop_front();
    if (change) change();
  }
  return next;
}

}  // namespace tastpatch::platform::sim
