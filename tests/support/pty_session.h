// Runs a program on a pseudo-terminal as a user at a terminal would: typed bytes in, every
// byte drawn out, signals, the window size, the answer to a cursor-position request, and the
// terminal modes after the end. Nothing here blocks longer than the timeout it is given.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tastpatch::testing {

using Timeout = std::chrono::milliseconds;
// Only a guard against a hang: a healthy run needs a small part of it.
inline constexpr Timeout kPatience{10000};
// The program's question where the cursor stands (DSR 6), which a session answers.
inline constexpr std::string_view kCursorRequest = "\x1b[6n";
// The question which terminal it is (DA2), which the program asks once before its first
// cursor request; a session leaves it unanswered, as a terminal that does not know it.
inline constexpr std::string_view kTerminalKindRequest = "\x1b[>c";

// The cooked mode of a freshly opened login terminal: line editing with echo, Ctrl-C as
// interrupt, 0x7F as erase, CR read as LF, LF written as CR LF, 8 bits, 38400 baud.
[[nodiscard]] termios sane_modes();

// Every difference that matters between two sets of terminal modes (the four flag words by
// flag name, each c_cc slot, the line discipline and both speeds), one line each; empty when
// they agree.
[[nodiscard]] std::string mode_difference(const termios& before, const termios& after);

// `bytes` with control bytes and bytes above 0x7E written as escapes, for failure messages.
[[nodiscard]] std::string visible(std::string_view bytes);

struct ExitStatus {
  int exit_code = -1;  // -1 unless the program exited normally
  int signal = 0;      // the signal that ended it, 0 if none

  [[nodiscard]] static ExitStatus exited(int code) { return {code, 0}; }
  [[nodiscard]] static ExitStatus killed(int sig) { return {-1, sig}; }
  bool operator==(const ExitStatus&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// Where one of the program's standard streams goes. The pseudo-terminal stays the program's
// controlling terminal whatever is chosen, so /dev/tty always reaches it.
struct Stream {
  enum class Kind { kTerminal, kFile, kPipe };
  Kind kind = Kind::kTerminal;
  // kFile: read from (input) or created or emptied (output); a relative path is taken from
  // the working directory given to the program.
  std::filesystem::path path;

  [[nodiscard]] static Stream terminal() { return {}; }
  [[nodiscard]] static Stream file(std::filesystem::path path) {
    return {Kind::kFile, std::move(path)};
  }
  [[nodiscard]] static Stream pipe() { return {Kind::kPipe, {}}; }
  // A pipe whose end the program gets is non-blocking, as a parent that shares it may leave it.
  [[nodiscard]] static Stream nonblocking_pipe() { return {Kind::kPipe, {}, true}; }

  bool nonblocking = false;
};

// How the program sits on the terminal.
enum class Launch {
  // The program is the session leader itself. Its process group is then orphaned, so the
  // kernel drops SIGTSTP, SIGTTIN and SIGTTOU whose action is to stop it; SIGSTOP still stops.
  kSessionLeader,
  // As under a job-control shell: a small stand-in leader holds the session and the program
  // runs as the foreground process group, so SIGTSTP stops it as it would at a real terminal.
  // The stand-in passes a hangup on to the program, as a shell does.
  kForegroundJob,
};

// What the terminal does when the program writes the cursor-position request ESC [ 6 n.
enum class CursorReport {
  kAnswer,  // answer ESC [ row ; col R as soon as the request is read
  kHold,    // answer only when the test calls answer_cursor_requests(); never, if it does not
  kLocate,  // answer at once with where PtyOptions::locate puts the cursor
};

// Where the cursor stands (row, column, from 1) once the program's first `drawn` bytes of
// output are shown: a screen model fed up to the request answers as the terminal would.
using CursorLocator = std::function<std::pair<int, int>(std::size_t drawn)>;

struct PtyOptions {
  std::filesystem::path program;
  std::vector<std::string> args = {};      // after argv[0], which is `program`
  std::vector<std::string> env = {};       // the whole environment
  std::filesystem::path working_dir = {};  // empty: this process's own
  std::array<Stream, 3> streams = {};      // standard input, output and error
  unsigned short rows = 25;
  unsigned short columns = 80;
  std::optional<termios> modes = {};  // the modes the terminal starts in; empty: sane_modes()
  Launch launch = Launch::kSessionLeader;
  CursorReport cursor_report = CursorReport::kAnswer;
  // The position reported, counted from 1. The top left corner, where a fresh screen has it;
  // tests that care choose their own.
  int cursor_row = 1;
  int cursor_column = 1;
  CursorLocator locate = {};  // for CursorReport::kLocate
  // Sent for a kTerminalKindRequest right before a cursor request, ahead of the cursor's
  // answer, as xterm answers with "\x1b[>41;379;0c"; empty: it stays unanswered.
  std::string terminal_kind = {};
};

// One program on one pseudo-terminal. Output is collected only while a call below waits (or
// sends); in between the program may block on a full terminal, never the test. The program
// and its process group are killed when the session goes.
class PtySession {
 public:
  // Throws std::system_error when the terminal, the streams or the program cannot be set up;
  // once it returns, the program has been started in its final place on the terminal.
  explicit PtySession(const PtyOptions& options);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types `bytes`, reading output meanwhile so the program can always take them. Throws
  // std::runtime_error when the terminal has not taken them all within `timeout`.
  void send(std::string_view bytes, Timeout timeout = kPatience);
  // The same for standard input on a pipe; close_input() then gives the program end of file.
  void send_input(std::string_view bytes, Timeout timeout = kPatience);
  void close_input();

  // Collects output until `needle` appears after the end of the previous match (so a text
  // shown twice is waited for twice), then moves that mark past it.
  [[nodiscard]] ::testing::AssertionResult read_until(std::string_view needle,
                                                      Timeout timeout = kPatience);
  // Collects output (from the terminal and the pipes) until `done()` holds.
  [[nodiscard]] ::testing::AssertionResult read_until(const std::function<bool()>& done,
                                                      Timeout timeout = kPatience);
  // Everything the program has drawn on the terminal so far.
  [[nodiscard]] const std::string& output() const { return output_; }
  // Everything read so far from standard output (1) or standard error (2) on a pipe.
  [[nodiscard]] const std::string& piped_output(int stream) const;

  // Waits for the program to end, collecting output meanwhile and everything left after it;
  // empty when it still runs after `timeout`.
  [[nodiscard]] std::optional<ExitStatus> wait_exit(Timeout timeout = kPatience);
  // Waits for the program to be stopped by a signal, collecting output meanwhile.
  [[nodiscard]] ::testing::AssertionResult wait_stopped(Timeout timeout = kPatience);
  [[nodiscard]] bool stopped() const { return stopped_; }
  [[nodiscard]] const std::optional<ExitStatus>& exit_status() const { return ended_; }
  // Waits until the process named `name` (a shell may exec it) sleeps in a system call,
  // collecting output meanwhile: it is then blocked in a read, a wait, or a held-back write.
  [[nodiscard]] ::testing::AssertionResult wait_asleep(std::string_view name,
                                                       Timeout timeout = kPatience);

  // Sends `sig` to the program's process group, as a key on the terminal would. Does nothing
  // once the program has ended.
  void signal(int sig);
  // Closes this side of the terminal, as when its window is closed: the session leader gets
  // SIGHUP. Only waiting and the outputs collected so far are left then; the modes can no
  // longer be read.
  void hang_up();
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Sets the window size; the program's process group gets SIGWINCH.
  void resize(unsigned short rows, unsigned short columns);

  // The terminal's modes now, also after the program has ended.
  [[nodiscard]] termios terminal_modes() const;
  // The modes as the terminal held them just before the program started: what a program
  // that changes them must leave behind.
  [[nodiscard]] const termios& start_modes() const { return start_modes_; }

  [[nodiscard]] int cursor_requests() const { return cursor_requests_; }
  // Reports the cursor at this position from now on.
  void set_cursor_position(int row, int column);
  // Answers the requests not answered yet, in order.
  void answer_cursor_requests();

 private:
  void start(const PtyOptions& options);
  void open_terminal(const PtyOptions& options);
  // Waits until the child has started the program, or throws what kept it from that.
  void await_start(pid_t child, int failures, const std::filesystem::path& path);
  void release();
  // Reads whatever is ready within `wait`, writes what is queued for the program, answers
  // cursor requests and notes the program's stops and end.
  void pump(Timeout wait);
  void drain();  // what is ready now, without waiting
  void read_master();
  void read_pipe(int stream);
  void read_reports();
  void flush();
  void wait_flushed(Timeout timeout);
  void take_output(std::string_view bytes);
  void queue_cursor_answers();
  void queue_cursor_answer(int row, int column);  // ESC [ row ; column R
  void check_child();
  void note_status(int status);
  [[nodiscard]] std::string describe_state() const;

  Launch launch_;
  int master_ = -1;
  bool master_done_ = false;                 // reading it failed: the terminal was hung up
  int slave_ = -1;                           // kept open so the modes stay readable after the end
  std::array<int, 3> pipes_ = {-1, -1, -1};  // this side of each piped stream
  std::array<std::string, 3> piped_ = {};
  int reports_ = -1;  // kForegroundJob: the stand-in leader's reports of wait statuses
  std::string report_bytes_;
  pid_t pid_ = -1;     // the program, also the id of its process group
  pid_t leader_ = -1;  // kForegroundJob: the stand-in leader, until reaped
  bool stopped_ = false;
  std::optional<ExitStatus> ended_;
  termios start_modes_ = {};
  std::string output_;
  std::size_t reads_ = 0;     // successful reads of any kind, to tell when all is drained
  std::string unsent_;        // for the terminal: typed bytes and cursor answers, in order
  std::string unsent_input_;  // for standard input on a pipe
  std::size_t matched_ = 0;   // where the next read_until(needle) starts looking
  std::size_t scanned_ = 0;   // where the search for cursor requests goes on
  CursorReport cursor_report_;
  int cursor_row_;
  int cursor_column_;
  int cursor_requests_ = 0;
  int cursor_answered_ = 0;
  CursorLocator locate_;
  std::string terminal_kind_;
};

}  // namespace tastpatch::testing
