#include "runtime/line_input/key_decoder.h"

#include <algorithm>
#include <utility>

#include "platform/cp437.h"
#include "platform/vt.h"

namespace tastpatch::runtime {
namespace {

namespace vt = platform::vt;

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCtrlC = 0x03;
constexpr unsigned char kDel = 0x7F;
constexpr int kMaxNumber = 65535;
constexpr Key kBeepKey{KeyKind::kBeep};

// How a key's sequence is built; a row may stand for several.
enum Form : std::uint8_t {
  kCsiLetter = 1,  // CSI [1;<m>] <letter>
  kSs3Letter = 2,  // SS3 [<m>] <letter>
  kTilde = 4,      // CSI <n>[;<m>] ~, or rxvt's CSI <n> $ ^ @
  kLinuxF = 8,     // the Linux console's CSI [ <letter>
  kLetter = kCsiLetter | kSs3Letter,
};

// The modifier bits of a parameter m, as m - 1.
enum Modifier : unsigned { kShift = 1, kAlt = 2, kCtrl = 4 };

struct SequenceKey {
  std::uint8_t forms;
  int code;  // the final byte of a letter form, the number of a tilde form
  KeyKind plain;
  KeyKind with_ctrl;
  unsigned implied = 0;    // the modifiers that the form itself stands for
  unsigned char byte = 0;  // of kStore
};

// Function keys are kFunction whatever the modifiers; Up, Down, PgUp, PgDn and most Ctrl
// combinations are extended codes that the reply editor answers with a beep.
constexpr std::array kSequenceKeys = {
    SequenceKey{kLetter, 'A', KeyKind::kBeep, KeyKind::kBeep},  // Up
    SequenceKey{kLetter, 'B', KeyKind::kBeep, KeyKind::kBeep},  // Down
    SequenceKey{kLetter, 'C', KeyKind::kRight, KeyKind::kWordRight},
    SequenceKey{kLetter, 'D', KeyKind::kLeft, KeyKind::kWordLeft},
    SequenceKey{kLetter, 'H', KeyKind::kHome, KeyKind::kBeep},
    SequenceKey{kLetter, 'F', KeyKind::kEnd, KeyKind::kClearToEnd},
    SequenceKey{kLetter, 'P', KeyKind::kFunction, KeyKind::kFunction},  // F1 to F4
    SequenceKey{kLetter, 'Q', KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kLetter, 'R', KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kLetter, 'S', KeyKind::kFunction, KeyKind::kFunction},
    // rxvt: Shift with the arrows as CSI a to d, Ctrl as SS3 a to d.
    SequenceKey{kCsiLetter, 'a', KeyKind::kBeep, KeyKind::kBeep, kShift},
    SequenceKey{kCsiLetter, 'b', KeyKind::kBeep, KeyKind::kBeep, kShift},
    SequenceKey{kCsiLetter, 'c', KeyKind::kRight, KeyKind::kWordRight, kShift},
    SequenceKey{kCsiLetter, 'd', KeyKind::kLeft, KeyKind::kWordLeft, kShift},
    SequenceKey{kSs3Letter, 'a', KeyKind::kBeep, KeyKind::kBeep, kCtrl},
    SequenceKey{kSs3Letter, 'b', KeyKind::kBeep, KeyKind::kBeep, kCtrl},
    SequenceKey{kSs3Letter, 'c', KeyKind::kRight, KeyKind::kWordRight, kCtrl},
    SequenceKey{kSs3Letter, 'd', KeyKind::kLeft, KeyKind::kWordLeft, kCtrl},
    // The numeric keypad, when a program before us left it in application mode;
    // Ctrl with its Enter is Ctrl-J, as on a PC.
    SequenceKey{kSs3Letter, 'M', KeyKind::kEnter, KeyKind::kLineFeed},
    SequenceKey{kSs3Letter, 'X', KeyKind::kStore, KeyKind::kBeep, 0, '='},
    SequenceKey{kSs3Letter, 'j', KeyKind::kStore, KeyKind::kBeep, 0, '*'},
    SequenceKey{kSs3Letter, 'k', KeyKind::kStore, KeyKind::kBeep, 0, '+'},
    SequenceKey{kSs3Letter, 'l', KeyKind::kStore, KeyKind::kBeep, 0, ','},
    SequenceKey{kSs3Letter, 'm', KeyKind::kStore, KeyKind::kBeep, 0, '-'},
    SequenceKey{kSs3Letter, 'n', KeyKind::kStore, KeyKind::kBeep, 0, '.'},
    SequenceKey{kSs3Letter, 'o', KeyKind::kStore, KeyKind::kBeep, 0, '/'},
    SequenceKey{kSs3Letter, 'p', KeyKind::kStore, KeyKind::kBeep, 0, '0'},
    SequenceKey{kSs3Letter, 'q', KeyKind::kStore, KeyKind::kBeep, 0, '1'},
    SequenceKey{kSs3Letter, 'r', KeyKind::kStore, KeyKind::kBeep, 0, '2'},
    SequenceKey{kSs3Letter, 's', KeyKind::kStore, KeyKind::kBeep, 0, '3'},
    SequenceKey{kSs3Letter, 't', KeyKind::kStore, KeyKind::kBeep, 0, '4'},
    SequenceKey{kSs3Letter, 'u', KeyKind::kStore, KeyKind::kBeep, 0, '5'},
    SequenceKey{kSs3Letter, 'v', KeyKind::kStore, KeyKind::kBeep, 0, '6'},
    SequenceKey{kSs3Letter, 'w', KeyKind::kStore, KeyKind::kBeep, 0, '7'},
    SequenceKey{kSs3Letter, 'x', KeyKind::kStore, KeyKind::kBeep, 0, '8'},
    SequenceKey{kSs3Letter, 'y', KeyKind::kStore, KeyKind::kBeep, 0, '9'},
    // Home and End: 1 and 4 on the Linux console, screen and tmux, 7 and 8 on rxvt.
    SequenceKey{kTilde, 1, KeyKind::kHome, KeyKind::kBeep},
    SequenceKey{kTilde, 2, KeyKind::kInsert, KeyKind::kBeep},
    SequenceKey{kTilde, 3, KeyKind::kDelete, KeyKind::kBeep},
    SequenceKey{kTilde, 4, KeyKind::kEnd, KeyKind::kClearToEnd},
    SequenceKey{kTilde, 5, KeyKind::kBeep, KeyKind::kBeep},  // PgUp
    SequenceKey{kTilde, 6, KeyKind::kBeep, KeyKind::kBeep},  // PgDn
    SequenceKey{kTilde, 7, KeyKind::kHome, KeyKind::kBeep},
    SequenceKey{kTilde, 8, KeyKind::kEnd, KeyKind::kClearToEnd},
    // F1 to F12; 25 to 34 are F13 to F20, which rxvt and the Linux console send for
    // Shift with F1 to F10.
    SequenceKey{kTilde, 11, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 12, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 13, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 14, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 15, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 17, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 18, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 19, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 20, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 21, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 23, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 24, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 25, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 26, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 28, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 29, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 31, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 32, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 33, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kTilde, 34, KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kLinuxF, 'A', KeyKind::kFunction, KeyKind::kFunction},  // F1 to F5
    SequenceKey{kLinuxF, 'B', KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kLinuxF, 'C', KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kLinuxF, 'D', KeyKind::kFunction, KeyKind::kFunction},
    SequenceKey{kLinuxF, 'E', KeyKind::kFunction, KeyKind::kFunction},
};

// The modifier bits of the parameter m; 0 and a left-out m mean none.
[[nodiscard]] unsigned modifiers_of(int m) { return m > 1 ? static_cast<unsigned>(m - 1) : 0; }

[[nodiscard]] Key sequence_key(Form form, int code, unsigned modifiers) {
  const auto* row = std::find_if(
      kSequenceKeys.begin(), kSequenceKeys.end(),
      [&](const SequenceKey& key) { return (key.forms & form) != 0 && key.code == code; });
  if (row == kSequenceKeys.end()) return kBeepKey;
  if (row->plain == KeyKind::kFunction) return {KeyKind::kFunction};
  modifiers |= row->implied;
  // Alt and Meta make extended codes of their own; Shift alone changes nothing, as on a PC.
  if ((modifiers & ~(kShift | kCtrl)) != 0) return kBeepKey;
  if ((modifiers & kCtrl) != 0) return {row->with_ctrl};
  return {row->plain, row->byte};
}

}  // namespace

KeyDecoder::KeyDecoder(bool utf8) : utf8_(utf8) {}

// A key that came with Alt only beeps.
void KeyDecoder::push(TerminalEvents& out, Key key) {
  if (std::exchange(alt_, false)) key = kBeepKey;
  out.push(key);
}

TerminalEvents KeyDecoder::feed(unsigned char byte) {
  TerminalEvents out;
  // clang-format off
  switch (state_) {
    case State::kGround: ground(byte, out); break;
    case State::kEscape: escape(byte, out); break;
    case State::kCsi: csi(byte, out); break;
    case State::kLinuxF: linux_f(byte, out); break;
    case State::kSs3: ss3(byte, out); break;
    case State::kUtf8: utf8_continuation(byte, out); break;
    case State::kMouse:
      if (--mouse_left_ == 0) state_ = State::kGround;
      break;
  }
  // clang-format on
  return out;
}

TerminalEvents KeyDecoder::timeout() {
  TerminalEvents out;
  if (state_ == State::kEscape) {
    push(out, Key{KeyKind::kClear});
  } else if (state_ == State::kMouse) {
    // A mouse report cut short is still no key.
  } else if (state_ != State::kGround) {
    push(out, kBeepKey);
  }
  state_ = State::kGround;
  alt_ = false;
  return out;
}

void KeyDecoder::ground(unsigned char byte, TerminalEvents& out) {
  if (byte == kEsc) return begin(State::kEscape);
  // Terminals send DEL or BS for Backspace, whatever the erase character is set to;
  // key_from_byte makes BS one.
  if (byte == kDel) return push(out, Key{KeyKind::kBackspace});
  if (byte < 0x80) return push(out, key_from_byte(byte));
  if (!utf8_) {
    // The 8-bit forms of CSI and SS3; every other byte would need a character set we
    // do not know.
    if (byte == 0x9B) return begin(State::kCsi);
    if (byte == 0x8F) return begin(State::kSs3);
    return push(out, kBeepKey);
  }
  // A stray continuation byte, or one of F8 to FF.
  if (byte < 0xC0 || byte > 0xF7) return push(out, kBeepKey);
  utf8_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
  utf8_length_ = utf8_left_ + 1;
  code_point_ = byte & (0x3Fu >> utf8_left_);
  state_ = State::kUtf8;
}

void KeyDecoder::begin(State state) {
  state_ = state;
  params_ = {};
  param_count_ = 0;
  length_ = 0;
  malformed_ = false;
  marker_ = 0;
}

void KeyDecoder::escape(unsigned char byte, TerminalEvents& out) {
  if (byte == '[') return begin(State::kCsi);
  if (byte == 'O') return begin(State::kSs3);
  state_ = State::kGround;
  // Alt with a key (Esc and the key at once): one key, however many bytes it has. A break
  // is never taken for part of an Alt key.
  alt_ = byte != kCtrlC;
  ground(byte, out);
}

void KeyDecoder::csi(unsigned char byte, TerminalEvents& out) {
  if (byte == 'M' && length_ == 0) {
    // X10 mouse report: three raw bytes follow, which must not become text.
    state_ = State::kMouse;
    mouse_left_ = kMouseBytes;
    alt_ = false;
    return;
  }
  if (byte >= 0x3C && byte <= 0x3F && length_ == 0) {
    marker_ = byte;
  } else if (byte >= 0x30 && byte <= 0x3F) {
    parameter(byte);
  } else if (byte == '[' && length_ == 0) {
    state_ = State::kLinuxF;
  } else if (byte == '$' || (byte >= 0x40 && byte <= 0x7E)) {
    // rxvt ends its Shift keys with '$', an intermediate byte elsewhere.
    finish_csi(byte, out);
    state_ = State::kGround;
  } else if (byte >= 0x20 && byte <= 0x2F) {
    malformed_ = true;  // no key of ours has intermediate bytes
  } else {
    return break_off(byte, out);
  }
  ++length_;
}

// What a terminal reports unasked, because a program before us left its modes on, is taken
// whole and dropped: SGR mouse reports and focus reports. A cursor report goes to the caller,
// which drops one it did not ask for; the terminal's kind is kept for it to read. xterm's Ctrl-F3
// (CSI 1;5R) is taken for a report too, which changes nothing: a function key does nothing.
void KeyDecoder::finish_csi(unsigned char final_byte, TerminalEvents& out) {
  const bool sgr_mouse = marker_ == '<' && (final_byte == 'M' || final_byte == 'm');
  const bool focus = marker_ == 0 && param_count_ == 0 && (final_byte == 'I' || final_byte == 'O');
  const bool report = marker_ == 0 && !malformed_ && final_byte == 'R' && param_count_ > 0;
  // Its version and more follow the kind, which parameter() counts as malformed.
  const bool kind = marker_ == vt::kSecondaryMarker && final_byte == vt::kDeviceAttributesFinal;
  if (sgr_mouse || focus || report || kind) {
    alt_ = false;
    if (report) out.push(CursorReport{std::max(params_[0], 1), std::max(params_[1], 1)});
    if (kind) terminal_kind_ = params_[0];
    return;
  }
  if (marker_ != 0) malformed_ = true;  // no key of ours has a private marker
  push(out, finish(final_byte));
}

void KeyDecoder::linux_f(unsigned char byte, TerminalEvents& out) {
  if (byte < 0x20 || byte > 0x7E) return break_off(byte, out);
  push(out, finish(byte));
  state_ = State::kGround;
}

void KeyDecoder::ss3(unsigned char byte, TerminalEvents& out) {
  if (byte >= 0x30 && byte <= 0x3F) return parameter(byte);
  if (byte < 0x20 || byte > 0x7E) return break_off(byte, out);
  push(out, finish(byte));
  state_ = State::kGround;
}

void KeyDecoder::utf8_continuation(unsigned char byte, TerminalEvents& out) {
  if ((byte & 0xC0) != 0x80) return break_off(byte, out);
  code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
  if (--utf8_left_ > 0) return;
  state_ = State::kGround;
  push(out, character());
}

void KeyDecoder::parameter(unsigned char byte) {
  if (param_count_ == 0) param_count_ = 1;
  if (byte >= '0' && byte <= '9') {
    int& param = params_[param_count_ - 1];
    param = param * 10 + (byte - '0');
    if (param > kMaxNumber) {
      malformed_ = true;
      param = 0;
    }
  } else if (byte == ';' && param_count_ < kMaxParams) {
    ++param_count_;
  } else {
    malformed_ = true;  // private markers, sub-parameters, more parameters than our keys have
  }
}

void KeyDecoder::break_off(unsigned char byte, TerminalEvents& out) {
  push(out, kBeepKey);
  state_ = State::kGround;
  ground(byte, out);
}

Key KeyDecoder::finish(unsigned char final_byte) {
  if (malformed_) return kBeepKey;
  if (state_ == State::kLinuxF) return sequence_key(kLinuxF, final_byte, 0);
  const int first = params_[0];
  const int second = params_[1];
  if (state_ == State::kCsi && param_count_ > 0) {
    // clang-format off
    switch (final_byte) {
      case '~': return sequence_key(kTilde, first, modifiers_of(second));
      case '$': return param_count_ == 1 ? sequence_key(kTilde, first, kShift) : kBeepKey;
      case '^': return param_count_ == 1 ? sequence_key(kTilde, first, kCtrl) : kBeepKey;
      case '@': return param_count_ == 1 ? sequence_key(kTilde, first, kCtrl | kShift) : kBeepKey;
      default: break;
    }
    // clang-format on
  }
  // A letter comes alone, with a modifier (older xterms), or after the key number 1.
  const Form form = state_ == State::kCsi ? kCsiLetter : kSs3Letter;
  if (param_count_ <= 1) return sequence_key(form, final_byte, modifiers_of(first));
  if (first > 1) return kBeepKey;
  return sequence_key(form, final_byte, modifiers_of(second));
}

Key KeyDecoder::character() const {
  constexpr std::array<char32_t, 5> kLeast = {0, 0, 0x80, 0x800, 0x10000};
  // An overlong form would let a control byte in as a character. Surrogates and code points
  // beyond Unicode need no test: the page has no glyph for them.
  if (code_point_ < kLeast[static_cast<std::size_t>(utf8_length_)]) return kBeepKey;
  const auto byte = platform::unicode_to_cp437(code_point_);
  if (!byte) return kBeepKey;
  return {KeyKind::kStore, *byte};
}

}  // namespace tastpatch::runtime
