#include "runtime/line_input/line_input.h"

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include "runtime/error.h"
#include "runtime/ends.h"
#include "runtime/error_report.h"
#include "runtime/line_input/reply_items.h"
#include "runtime/line_input/reply_screen.h"

namespace tastpatch::runtime {
namespace {

using platform::InputByte;
using platform::InputStatus;

constexpr std::string_view kQuestionMark = "? ";
constexpr std::string_view kOutOfStringSpace = "Out of string space";
constexpr std::string_view kBell = "\x07";
constexpr std::string_view kAskCursorPosition = "\x1b[6n";
constexpr int kSequenceWaitMs = 50;  // the rest of a key's sequence arrives within this
constexpr auto kCursorAnswerWait = std::chrono::milliseconds(200);
constexpr int kDefaultScreenRows = 25;

}  // namespace

void LineInput::input_items(const LineInputRequest& request) {
  for (;;) {
    if (!request.prompt.empty()) console_.print_text(request.prompt);
    if (!request.no_question_mark) console_.print_text(kQuestionMark);
    const std::string reply = read_reply();
    if (!request.stay_on_line) {
      console_.print_line("");
      // The typing happened on the terminal; leave the reply's row there too.
      if (!console_.output_is_screen() && console_.input_is_keyboard()) draw("\r\n");
    }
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
  try {
    for (const std::string& item : *items) {
      values.emplace_back(store_);
      assign_text(values.back(), item);
    }
  } catch (const RuntimeError& error) {
    if (error.code() != static_cast<std::uint16_t>(ErrorNumber::kOutOfStringSpace)) throw;
    console_.print_line("");
    console_.print_text(kOutOfStringSpace);
    return false;
  }
  for (std::size_t i = 0; i < values.size(); ++i) *request.targets[i] = std::move(values[i]);
  return true;
}

std::string LineInput::read_reply() {
  editor_.reset();
  if (keyboard_.take_break()) {
    (void)apply(Key{KeyKind::kBreak}, nullptr);
  }
  std::string reply = console_.input_is_keyboard() ? read_typed_reply() : read_redirected_reply();
  // Drawn or not, a redirected output receives the reply once, whole.
  if (!console_.output_is_screen()) {
    device_.write_output(reply);
    console_.set_column(console_.column() + static_cast<int>(reply.size()));
  }
  return reply;
}

std::string LineInput::read_typed_reply() {
  KeyDecoder decoder(keyboard_.erase_character(), device_.utf8());
  std::vector<Key> typed_meanwhile;
  int start_column = console_.column();
  int width = console_.width();
  if (!console_.output_is_screen()) {
    // The question went elsewhere: where the terminal's cursor stands is unknown.
    start_column = ask_cursor_column(decoder, typed_meanwhile);
    const int columns = device_.screen_columns();
    width = columns > 0 ? columns : kDefaultScreenWidth;
  }
  ReplyScreen screen(console_.glyphs(), width, start_column);
  for (const Key key : typed_meanwhile) {
    if (apply(key, &screen)) return std::string(editor_.reply());
  }
  for (;;) {
    const InputByte input = keyboard_.read_key(decoder.waiting() ? kSequenceWaitMs : -1);
    TerminalEvents events;
    switch (input.status) {
      case InputStatus::kByte:
        events = decoder.feed(input.byte);
        break;
      case InputStatus::kTimeout:
        events = decoder.timeout();
        break;
      case InputStatus::kBreak:
        (void)apply(Key{KeyKind::kBreak}, &screen);
        break;
      case InputStatus::kEnd:
        throw RuntimeError(ErrorNumber::kInputPastEndOfFile);
    }
    for (const TerminalEvent& event : events) {
      // A cursor report that comes too late is dropped here.
      const Key* key = std::get_if<Key>(&event);
      if (key != nullptr && apply(*key, &screen)) return std::string(editor_.reply());
    }
  }
}

std::string LineInput::read_redirected_reply() {
  std::optional<ReplyScreen> screen;
  if (console_.output_is_screen()) screen.emplace(console_.glyphs(), console_.width(), console_.column());
  for (;;) {
    const InputByte input = keyboard_.read_input();
    switch (input.status) {
      case InputStatus::kByte:
        if (apply(key_from_byte(input.byte), screen ? &*screen : nullptr)) {
          return std::string(editor_.reply());
        }
        break;
      case InputStatus::kBreak:
        (void)apply(Key{KeyKind::kBreak}, screen ? &*screen : nullptr);
        break;
      case InputStatus::kTimeout:
        break;
      case InputStatus::kEnd:
        // What was read of the reply is dropped.
        throw RuntimeError(ErrorNumber::kInputPastEndOfFile);
    }
  }
}

bool LineInput::apply(Key key, ReplyScreen* screen) {
  const EditResult result = editor_.apply(key);
  if (result.beep) device_.write_output(kBell);
  switch (result.action) {
    case EditAction::kContinue:
      if (result.changed && screen != nullptr) draw(screen->redraw(editor_.reply(), editor_.position()));
      return false;
    case EditAction::kToggleLabels:
      // The label row belongs to a terminal the reply is drawn on.
      if (screen != nullptr) toggle_labels(screen);
      return false;
    case EditAction::kEnd:
    case EditAction::kBreak:
      break;
  }
  if (screen != nullptr) {
    draw(screen->finish(editor_.reply()));
    if (console_.output_is_screen()) console_.set_column(screen->column_after(editor_.reply().size()));
  }
  if (result.action == EditAction::kBreak) break_program();
  return true;
}

// Asks the terminal where its cursor is. Keys typed meanwhile are kept, and a
// late answer is still taken for one, never for a key.
int LineInput::ask_cursor_column(KeyDecoder& decoder, std::vector<Key>& typed_meanwhile) {
  using Clock = std::chrono::steady_clock;
  draw(kAskCursorPosition);
  decoder.expect_cursor_report(true);
  const Clock::time_point deadline = Clock::now() + kCursorAnswerWait;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 1;
    const InputByte input = keyboard_.read_key(static_cast<int>(left.count()));
    if (input.status == InputStatus::kBreak) {
      typed_meanwhile.push_back(Key{KeyKind::kBreak});
      continue;
    }
    if (input.status != InputStatus::kByte) return 1;
    for (const TerminalEvent& event : decoder.feed(input.byte)) {
      if (const auto* report = std::get_if<CursorReport>(&event)) return report->column;
      typed_meanwhile.push_back(std::get<Key>(event));
    }
  }
}

void LineInput::toggle_labels(ReplyScreen* screen) {
  const int rows = device_.screen_rows() > 0 ? device_.screen_rows() : kDefaultScreenRows;
  const std::string hide = hide_labels(rows);
  if (labels_shown_) {
    draw(hide);
    process_.set_screen_repair("");
  } else {
    const int columns = device_.screen_columns() > 0 ? device_.screen_columns() : kDefaultScreenWidth;
    // A fatal signal must not leave the scroll region behind either.
    process_.set_screen_repair(hide);
    draw(screen != nullptr ? screen->show_labels(rows) : show_labels(rows, columns));
  }
  labels_shown_ = !labels_shown_;
}

void LineInput::clear_terminal() {
  if (labels_shown_) toggle_labels(nullptr);
}

}  // namespace tastpatch::runtime
