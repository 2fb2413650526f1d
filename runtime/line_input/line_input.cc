#include "runtime/line_input/line_input.h"

#include <optional>
#include <utility>
#include <variant>

#include "platform/vt.h"
#include "runtime/ends.h"
#include "runtime/error.h"
#include "runtime/error_report.h"
#include "runtime/line_input/reply_items.h"
#include "runtime/line_input/reply_screen.h"

namespace tastpatch::runtime {
namespace {

namespace vt = platform::vt;
using platform::InputByte;
using platform::InputStatus;

constexpr std::string_view kQuestionMark = "? ";
constexpr std::string_view kOutOfStringSpace = error_text(ErrorNumber::kOutOfStringSpace);
constexpr std::string_view kBeep{&vt::kBell, 1};
constexpr std::uint32_t kCursorAnswerWaitMs = 500;  // over a slow link too
constexpr int kDefaultScreenRows = 25;

}  // namespace

// Keys where the terminal gives them one by one; else the lines it edited, which it ended on
// the screen itself when it echoed them there; else the lines of redirected standard input.
LineInput::Reader LineInput::reader_for(const Console& console, platform::Keyboard& keyboard) {
  using platform::KeyMode;
  if (!console.input_is_keyboard()) return Reader::kStreamLines;
  const bool on_screen = console.output_is_screen();
  const KeyMode mode = keyboard.key_mode();
  if (mode == KeyMode::kRaw) return on_screen ? Reader::kKeysOnScreen : Reader::kKeysApart;
  return on_screen && mode == KeyMode::kEchoedLines ? Reader::kEchoedLines : Reader::kTerminalLines;
}

LineInput::LineInput(Console& console, const platform::Platform& platform, TextStore& store)
    : console_(console),
      device_(platform.console),
      keyboard_(platform.keyboard),
      process_(platform.process),
      store_(store),
      reader_(reader_for(console, platform.keyboard)),
      // Asked only for keys: on a stream the device need not look up the locale at all.
      decoder_((reader_ == Reader::kKeysOnScreen || reader_ == Reader::kKeysApart) &&
               platform.console.utf8()),
      repainter_(console) {
  // Where a shell's prompt left the cursor decides how the first output fits; which terminal
  // it is, how a resize changes the screen.
  if (reader_ == Reader::kKeysOnScreen) {
    if (const std::optional<CursorReport> report = ask_cursor(vt::kAskKindAndCursorPlace)) {
      console_.set_start(report->row, report->column);
    }
    repainter_.know_terminal(decoder_.terminal_kind());
    repaint_due_.reset();  // nothing is drawn yet
  }
}

void LineInput::input_items(const LineInputRequest& request) {
  for (;;) {
    if (!request.prompt.empty()) console_.print_text(request.prompt);
    if (!request.no_question_mark) console_.print_text(kQuestionMark);
    const std::string reply = read_reply();
    if (!request.stay_on_line) end_line();
    if (store_items(request, reply)) return;
    console_.print_line("");
    console_.print_line(*message_text(kRedoFromStartCode));
  }
}

// Takes the items and assigns them all, or none; false asks for a new reply.
bool LineInput::store_items(const LineInputRequest& request, std::string_view reply) {
  const auto items = take_text_items(reply, request.targets.size());
  if (!items) return false;
  std::vector<Text> values;
  values.reserve(items->size());
  for (const std::string& item : *items) {
    values.emplace_back(store_);
    if (!try_assign_text(values.back(), item)) {
      console_.print_line("");
      console_.print_text(kOutOfStringSpace);
      return false;
    }
  }
  for (std::size_t i = 0; i < values.size(); ++i) *request.targets[i] = std::move(values[i]);
  return true;
}

std::string LineInput::read_reply() {
  editor_.reset();
  if (keyboard_.take_break()) {
    (void)apply(Key{KeyKind::kBreak}, nullptr);
  }
  if (reader_ == Reader::kKeysOnScreen) {
    read_keys_on_screen();
  } else if (reader_ == Reader::kKeysApart) {
    read_keys_apart();
  } else if (reader_ == Reader::kStreamLines) {
    read_stream_line();
  } else {
    read_terminal_line();  // kTerminalLines, kEchoedLines
  }
  std::string reply(editor_.reply());
  if (console_.output_is_screen()) {
    console_.note_drawn(reply);
  } else {
    // Drawn or not, a redirected output receives the reply once, whole.
    device_.write_output(reply);
    console_.note_reply_written(reply.size());
  }
  return reply;
}

void LineInput::end_line() {
  if (reader_ == Reader::kEchoedLines) {
    console_.note_line_end();  // the terminal echoed the typed line end
    return;
  }
  console_.print_line("");
  // The typing happened on the terminal; leave the reply's row there too.
  if (reader_ == Reader::kKeysApart) draw(vt::kRowEnd);
}

void LineInput::read_keys_on_screen() {
  ReplyScreen screen(console_);
  screen.set_screen(screen_rows(), labels_shown_);
  edit_keys(screen);
}

// The question went elsewhere: where the terminal's cursor stands is unknown.
void LineInput::read_keys_apart() {
  const std::optional<CursorReport> report = ask_cursor();
  ReplyScreen screen(console_.glyphs(), screen_width(device_), report ? report->column : 1);
  repaint_due_.reset();
  edit_keys(screen);
}

void LineInput::edit_keys(ReplyScreen& screen) {
  for (;;) {
    // The screen changed before the keys typed meanwhile came: they are drawn on the new one.
    if (repaint_due_) {
      const Repaint why = *repaint_due_;
      repaint_due_.reset();
      repaint(screen, why);
      continue;
    }
    if (!typed_meanwhile_.empty()) {
      const Key key = typed_meanwhile_.front();
      typed_meanwhile_.pop_front();
      if (apply(key, &screen)) return;
      continue;
    }
    const InputByte input = keyboard_.read_key(decoder_.waiting() ? platform::kRestOfKeyMs : -1);
    if (noted(input.status)) continue;
    if (input.status == InputStatus::kEnd) raise_error(ErrorNumber::kInputPastEndOfFile);
    const TerminalEvents events =
        input.status == InputStatus::kByte ? decoder_.feed(input.byte) : decoder_.timeout();
    for (const TerminalEvent& event : events) {
      // A cursor report that nothing asked for is dropped here.
      if (const Key* key = std::get_if<Key>(&event)) typed_meanwhile_.push_back(*key);
    }
  }
}

// The terminal has edited and echoed the line (or not shown it at all): nothing is drawn here.
void LineInput::read_terminal_line() {
  for (;;) {
    const unsigned char byte = next_input_byte(nullptr);
    if (apply(byte == '\n' ? Key{KeyKind::kEnter} : key_from_byte(byte), nullptr)) return;
  }
}

void LineInput::read_stream_line() {
  std::optional<ReplyScreen> screen;
  if (console_.output_is_screen()) {
    screen.emplace(console_);
    screen->set_screen(screen_rows(), labels_shown_);
  }
  ReplyScreen* const drawn = screen ? &*screen : nullptr;
  while (!apply(key_from_byte(next_input_byte(drawn)), drawn)) {
  }
}

unsigned char LineInput::next_input_byte(ReplyScreen* screen) {
  for (;;) {
    const InputByte input = keyboard_.read_input();
    switch (input.status) {
      case InputStatus::kByte:
        return input.byte;
      case InputStatus::kBreak:
        (void)apply(Key{KeyKind::kBreak}, screen);
        break;
      case InputStatus::kTimeout:
      case InputStatus::kResized:
      case InputStatus::kContinued:
        break;
      case InputStatus::kEnd:
        // What was read of the reply is dropped.
        raise_error(ErrorNumber::kInputPastEndOfFile);
    }
  }
}

bool LineInput::apply(Key key, ReplyScreen* screen) {
  const EditResult result = editor_.apply(key);
  if (result.beep) device_.write_output(kBeep);
  switch (result.action) {
    case EditAction::kContinue:
      if (result.changed && screen != nullptr) {
        draw(screen->redraw(editor_.reply(), editor_.position()));
      }
      return false;
    case EditAction::kToggleLabels:
      // The label row belongs to a terminal the reply is drawn on.
      if (screen != nullptr) toggle_labels(screen);
      return false;
    case EditAction::kEnd:
    case EditAction::kBreak:
      break;
  }
  if (screen != nullptr) draw(screen->finish(editor_.reply()));
  if (result.action == EditAction::kBreak) {
    // "*Break*" goes to the redirected output; the terminal's row ends as after Enter.
    if (screen != nullptr && !console_.output_is_screen()) draw(vt::kRowEnd);
    break_program();
  }
  return true;
}

// A break is a key in the order typed; a resize or a continue is drawn for before the next key.
bool LineInput::noted(InputStatus status) {
  switch (status) {
    case InputStatus::kBreak:
      typed_meanwhile_.push_back(Key{KeyKind::kBreak});
      return true;
    case InputStatus::kResized:
      repaint_due_ = repaint_due_.value_or(Repaint::kResized);
      return true;
    case InputStatus::kContinued:
      repaint_due_ = Repaint::kContinued;
      console_.forget_rows_above();
      return true;
    case InputStatus::kByte:
    case InputStatus::kTimeout:
    case InputStatus::kEnd:
      break;
  }
  return false;
}

// Keys typed meanwhile are kept, and a late answer is still taken for one, never for a key.
std::optional<CursorReport> LineInput::ask_cursor(std::string_view request) {
  draw(request);
  return next_cursor_report();
}

std::optional<CursorReport> LineInput::next_cursor_report() {
  const std::uint32_t asked = keyboard_.clock_ms();
  for (;;) {
    const std::uint32_t waited = keyboard_.clock_ms() - asked;
    if (waited >= kCursorAnswerWaitMs) return std::nullopt;
    const InputByte input = keyboard_.read_key(static_cast<int>(kCursorAnswerWaitMs - waited));
    if (noted(input.status)) continue;
    if (input.status != InputStatus::kByte) return std::nullopt;
    for (const TerminalEvent& event : decoder_.feed(input.byte)) {
      if (const auto* report = std::get_if<CursorReport>(&event)) return *report;
      typed_meanwhile_.push_back(std::get<Key>(event));
    }
  }
}

// The label row is drawn again only where its repair can be set up again.
void LineInput::show_labels_again(ReplyScreen& screen, int rows) {
  const std::string hide = hide_labels(rows);
  if (process_.set_screen_repair(hide)) {
    draw(screen.show_labels(rows));
  } else {
    (void)process_.set_screen_repair("");
    labels_shown_ = false;
  }
}

int LineInput::screen_rows() {
  const int rows = device_.screen_rows();
  return rows > 0 ? rows : kDefaultScreenRows;
}

void LineInput::toggle_labels(ReplyScreen* screen) {
  const int rows = screen_rows();
  const std::string hide = hide_labels(rows);
  if (labels_shown_) {
    draw(hide);
    (void)process_.set_screen_repair("");
    labels_shown_ = false;
    if (screen != nullptr) {
      // A line taller than the screen gets the row back.
      screen->set_screen(rows, false);
      draw(screen->redraw(editor_.reply(), editor_.position()));
    }
    return;
  }
  // A fatal signal or a stop must not leave the scroll region behind: no row without that.
  if (!process_.set_screen_repair(hide)) return;
  draw(screen != nullptr ? screen->show_labels(rows) : show_labels(rows, screen_width(device_)));
  labels_shown_ = true;
}

void LineInput::clear_terminal() {
  if (labels_shown_) toggle_labels(nullptr);
}

}  // namespace tastpatch::runtime
