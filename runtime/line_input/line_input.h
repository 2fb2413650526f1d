// The line input: asks with "? ", reads one reply edited on the keyboard or
// taken from redirected standard input, and takes a text item from it for each
// target. A bad reply is asked again; Ctrl-C and Ctrl-Break take the break end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console_device.h"
#include "platform/keyboard.h"
#include "platform/platform.h"
#include "platform/vt.h"
#include "runtime/console.h"
#include "runtime/line_input/key_decoder.h"
#include "runtime/line_input/reply_editor.h"
#include "runtime/line_input/resize_repaint.h"
#include "runtime/text.h"

namespace tastpatch::runtime {

struct LineInputRequest {
  std::string_view prompt;        // printed before the "? "
  bool no_question_mark = false;  // leaves out the "? "
  bool stay_on_line = false;      // leaves out the line end after the reply
  std::vector<Text*> targets;     // receive the items, in order
};

class ReplyScreen;

class LineInput {
 public:
  // On a terminal that is both the screen and the keyboard, asks it where its cursor stands,
  // so that the console's first output fits; keys typed meanwhile are kept for the reply.
  LineInput(Console& console, const platform::Platform& platform, TextStore& store);
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  // Raises 62 when redirected input ends inside a reply; the targets keep
  // their values unless a reply is accepted.
  void input_items(const LineInputRequest& request);

  // Takes away what the line input left on the terminal; every end calls it.
  void clear_terminal();

 private:
  // What the replies are read from, and where they show. The terminal is taken over before
  // the line input is made and stays so for the run: the reader is chosen once, in
  // reader_for(), and read_reply() calls the one it names.
  enum class Reader : std::uint8_t {
    kKeysOnScreen,   // read_keys_on_screen()
    kKeysApart,      // read_keys_apart()
    kTerminalLines,  // read_terminal_line()
    kEchoedLines,    // the same, the line end echoed on the screen that the console prints on
    kStreamLines,    // read_stream_line()
  };
  [[nodiscard]] static Reader reader_for(const Console& console, platform::Keyboard& keyboard);

  // One reply, from the reader, written to a redirected output.
  [[nodiscard]] std::string read_reply();
  // The readers, which leave the reply in the editor. Keys typed on the terminal, applied by
  // the editor and drawn behind the question on the screen that the console prints on.
  void read_keys_on_screen();
  // The same with the output redirected: the reply drawn on the terminal apart from it.
  void read_keys_apart();
  // A line that a terminal which refused raw mode edited and showed itself, ended by LF.
  void read_terminal_line();
  // A line of redirected standard input, ended by CR; drawn when the console is on the screen.
  void read_stream_line();

  // Keys until one ends the reply, each drawn on `screen`.
  void edit_keys(ReplyScreen& screen);
  // The next byte of redirected input or of a terminal's line; a break takes the break end,
  // the end of the input error 62.
  [[nodiscard]] unsigned char next_input_byte(ReplyScreen* screen);
  // The line end after a reply, as the reader needs it.
  void end_line();
  // Applies one key; true when it ended the reply.
  [[nodiscard]] bool apply(Key key, ReplyScreen* screen);
  // Takes a break, a resize or a continue for later; false for a byte, a timeout or the end.
  [[nodiscard]] bool noted(platform::InputStatus status);
  // Asks the terminal where its cursor is, with `request` (which may ask more before it);
  // keys typed meanwhile are kept in typed_meanwhile_.
  [[nodiscard]] std::optional<CursorReport> ask_cursor(
      std::string_view request = platform::vt::kAskCursorPlace);
  // The next answer to a request that asked for more than one.
  [[nodiscard]] std::optional<CursorReport> next_cursor_report();

  // Draws the question line and the reply again after the screen changed under them. These
  // three are in resize_repaint.cc, with the rest of a resize.
  void repaint(ReplyScreen& screen, Repaint why);
  // The cursor and the size of one moment, once the size has held still.
  [[nodiscard]] TerminalMoment settled_moment();
  // Reads until no new size has come for kResizeRestMs, keeping the keys typed meanwhile.
  void wait_for_rest();
  void show_labels_again(ReplyScreen& screen, int rows);
  [[nodiscard]] bool store_items(const LineInputRequest& request, std::string_view reply);
  void toggle_labels(ReplyScreen* screen);
  [[nodiscard]] int screen_rows();
  void draw(std::string_view bytes) { device_.write_terminal(bytes); }

  Console& console_;
  platform::ConsoleDevice& device_;
  platform::Keyboard& keyboard_;
  platform::Process& process_;
  TextStore& store_;
  ReplyEditor editor_;
  const Reader reader_;
  KeyDecoder decoder_;  // only keys read one by one pass through it
  std::deque<Key> typed_meanwhile_;
  std::optional<Repaint> repaint_due_;  // a resize or continue not yet drawn for
  ResizeRepaint repainter_;
  bool labels_shown_ = false;
};

}  // namespace tastpatch::runtime
