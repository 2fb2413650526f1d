#include "platform/dos/dos_keyboard.h"

#include "platform/cp437.h"
#include "platform/utf8.h"
#include "platform/vt.h"

namespace tastpatch::platform::dos {
namespace {

constexpr calls::FarPointer kTicks{0x40, 0x6C};          // 18.2 a second since midnight
constexpr calls::FarPointer kKeyboardFlags{0x40, 0x96};  // bit 4: an enhanced keyboard
constexpr std::uint32_t kTicksPerDay = 0x1800B0;

[[nodiscard]] std::uint32_t ticks() {
  const std::uint16_t low = calls::far_read_word(kTicks);
  const std::uint16_t high = calls::far_read_word({kTicks.segment, 0x6E});
  return static_cast<std::uint32_t>(high) << 16 | low;
}

// The extended keys that the line input knows, as a VT100-family terminal sends them.
struct ExtendedKey {
  std::uint8_t scan;
  const char* bytes;
};
constexpr ExtendedKey kExtendedKeys[] = {
    {0x48, vt::kKeyUp},       {0x50, vt::kKeyDown},      {0x4D, vt::kKeyRight},
    {0x4B, vt::kKeyLeft},     {0x47, vt::kKeyHome},      {0x4F, vt::kKeyEnd},
    {0x52, vt::kKeyInsert},   {0x53, vt::kKeyDelete},    {0x49, vt::kKeyPageUp},
    {0x51, vt::kKeyPageDown}, {0x74, vt::kKeyCtrlRight}, {0x73, vt::kKeyCtrlLeft},
    {0x75, vt::kKeyCtrlEnd},  {0x77, vt::kKeyCtrlHome},  {0x76, vt::kKeyCtrlPageDown},
};

// The number from 0 of the function key with this scan code, or -1: F1 to F10 plain, with
// Shift, Ctrl and Alt, then F11 and F12 likewise.
[[nodiscard]] int function_key(std::uint8_t scan) {
  if (scan >= 0x3B && scan <= 0x44) return scan - 0x3B;
  if (scan >= 0x54 && scan <= 0x71) return (scan - 0x54) % 10;
  if (scan >= 0x85 && scan <= 0x8C) return 10 + (scan - 0x85) % 2;
  return -1;
}

}  // namespace

std::string key_bytes(calls::RawKey key) {
  const auto scan = static_cast<std::uint8_t>(key >> 8);
  const auto character = static_cast<std::uint8_t>(key & 0xFF);
  if (key == 0) return {};  // Ctrl-Break
  // 00h or E0h with a scan code: a key without a character (E0h: the grey keys).
  if (character == 0 || (character == 0xE0 && scan != 0)) {
    for (const ExtendedKey& k : kExtendedKeys) {
      if (k.scan == scan) return k.bytes;
    }
    // F1 to F12: the line input does nothing for any of them.
    if (const int f = function_key(scan); f >= 0) return vt::kFunctionKeys[f];
    return std::string(1, '\0');  // any other extended code: the line input beeps
  }
  if (character < 0x80) return std::string(1, static_cast<char>(character));
  return utf8_encode(platform::cp437_to_unicode(character));
}

DosKeyboard::DosKeyboard()
    : enhanced_((calls::far_read_byte(kKeyboardFlags) & 0x10) != 0),
      breaks_taken_(calls::breaks_seen()) {}

bool DosKeyboard::break_waiting() {
  const calls::WaitingKey waiting = calls::waiting_key(enhanced_);
  if (!waiting.waiting || waiting.key != 0) return false;
  (void)calls::read_key(enhanced_);
  return true;
}

bool DosKeyboard::take_break() {
  const std::uint16_t seen = calls::breaks_seen();
  if (seen == breaks_taken_) return false;
  breaks_taken_ = seen;
  return true;
}

InputByte DosKeyboard::read_input() {
  if (take_break() || break_waiting()) return {InputStatus::kBreak, 0};
  unsigned char byte = 0;
  const auto got = calls::read_file(calls::kStandardInput, &byte, 1);
  if (!got.ok() || got.value() == 0) return {InputStatus::kEnd, 0};
  return {InputStatus::kByte, byte};
}

// Behind the rest of a key begun, which must come whole.
void DosKeyboard::answer(std::string_view bytes) { pending_ += bytes; }

InputByte DosKeyboard::read_key(int timeout_ms) {
  if (!pending_.empty()) {
    const auto byte = static_cast<unsigned char>(pending_.front());
    pending_.erase(0, 1);
    return {InputStatus::kByte, byte};
  }
  // After a lone Esc the terminal would send nothing more: the Esc key, not the start of one.
  if (lone_escape_) {
    lone_escape_ = false;
    if (timeout_ms >= 0) return {InputStatus::kTimeout, 0};
  }
  // At least the time asked for, in whole ticks of 55 ms.
  const std::uint32_t wait =
      timeout_ms < 0 ? 0 : (static_cast<std::uint32_t>(timeout_ms) * 182 + 9999) / 10000 + 1;
  const std::uint32_t start = ticks();
  for (;;) {
    if (take_break()) return {InputStatus::kBreak, 0};
    if (calls::waiting_key(enhanced_).waiting) {
      const calls::RawKey key = calls::read_key(enhanced_);
      if (key == 0) return {InputStatus::kBreak, 0};
      pending_ = key_bytes(key);
      lone_escape_ = key == 0x011B;
      return read_key(timeout_ms);
    }
    if (timeout_ms >= 0) {
      const std::uint32_t now = ticks();
      const std::uint32_t passed = now >= start ? now - start : now + kTicksPerDay - start;
      if (passed >= wait) return {InputStatus::kTimeout, 0};
    }
  }
}

std::uint32_t DosKeyboard::clock_ms() {
  const std::uint32_t now = ticks();
  if (now < last_ticks_) days_ticks_ += kTicksPerDay;  // the BIOS count starts again at midnight
  last_ticks_ = now;
  return static_cast<std::uint32_t>((days_ticks_ + now) * 10000 / 182);
}

void DosKeyboard::discard_type_ahead(bool discard) {
  pending_.clear();
  lone_escape_ = false;
  if (discard) calls::discard_type_ahead();
  while (calls::waiting_key(enhanced_).waiting) (void)calls::read_key(enhanced_);
  (void)take_break();
}

void DosKeyboard::wait_for_key() {
  discard_type_ahead(false);
  (void)calls::read_key(enhanced_);
  discard_type_ahead(false);
}

}  // namespace tastpatch::platform::dos
