// Feeds arbitrary bytes through the terminal key decoder into the reply editor, as the line
// input does, and checks the editor's promises after every key.
//
// The first byte picks the mode: bit 0 a UTF-8 terminal, bit 1 redirected input (every byte
// is key_from_byte(), no decoder). The second byte is unused (the seed inputs keep it). After
// that, kTimeoutByte stands for a wait that ran out; every other byte is typed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "runtime/line_input/key_decoder.h"
#include "runtime/line_input/keys.h"
#include "runtime/line_input/reply_editor.h"

namespace tastpatch::runtime {
namespace {

constexpr std::uint8_t kTimeoutByte = 0xFF;

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

class Run {
 public:
  void key(Key key) {
    const std::string before(editor_.reply());
    const std::size_t position_before = editor_.position();
    const bool insert_before = editor_.insert_mode();
    const EditResult result = editor_.apply(key);

    check(editor_.reply().size() <= kMaxReplyLength, "the reply is longer than 255 bytes");
    check(editor_.position() <= editor_.reply().size(), "the position is past the reply");
    const bool differs = editor_.reply() != before || editor_.position() != position_before;
    check(result.changed == differs, "`changed` does not say whether anything changed");
    // A refused key changes nothing, insert mode included.
    if (result.beep) {
      check(!differs && editor_.insert_mode() == insert_before, "a beep came with a change");
    }
    check((result.action == EditAction::kEnd) == (key.kind == KeyKind::kEnter),
          "the reply ended without Enter, or Enter did not end it");
    check((result.action == EditAction::kBreak) == (key.kind == KeyKind::kBreak),
          "a break without Ctrl-C, or Ctrl-C without a break");
    check((result.action == EditAction::kToggleLabels) == (key.kind == KeyKind::kToggleLabels),
          "the label row toggled by another key");
    if (result.action == EditAction::kBreak) {
      check(editor_.position() == editor_.reply().size(), "a break left the position inside");
    }
    if (result.action == EditAction::kEnd || result.action == EditAction::kBreak) {
      editor_.reset();  // the next reply
      check(editor_.reply().empty() && editor_.position() == 0 && !editor_.insert_mode(),
            "a new reply does not start empty");
    }
  }

  void events(const TerminalEvents& events) {
    check(events.size() <= TerminalEvents::kCapacity, "too many events");
    for (const TerminalEvent& event : events) {
      if (const auto* report = std::get_if<CursorReport>(&event)) {
        check(report->row >= 1 && report->column >= 1, "a report outside the screen");
        continue;  // the line input drops one it did not ask for
      }
      key(std::get<Key>(event));
    }
  }

 private:
  ReplyEditor editor_;
};

}  // namespace
}  // namespace tastpatch::runtime

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tastpatch::runtime;
  if (size < 2) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  const bool redirected = (data[0] & 2) != 0;
  KeyDecoder decoder(utf8);
  Run run;
  for (std::size_t i = 2; i < size; ++i) {
    const std::uint8_t byte = data[i];
    if (redirected) {
      run.key(key_from_byte(byte));
    } else if (byte == kTimeoutByte) {
      run.events(decoder.timeout());
      check(!decoder.waiting(), "still waiting after the wait ran out");
    } else {
      run.events(decoder.feed(byte));
    }
  }
  return 0;
}
