// The built program in real terminals, resized as a user's would be: a tmux server of its own
// (its own socket, no configuration), GNU screen on a pseudo-terminal of its own, and VTE and
// xterm on X servers of their own. Keys go in as typed, the screen is read back as text. Every
// call has a timeout, and a test ends only the server, session or window it started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/pty_session.h"

namespace tastpatch::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCallTimeout = std::chrono::seconds(10);
constexpr auto kWaitLimit = std::chrono::seconds(10);  // only a guard against a hang

// capture-pane leaves out the blank at the end of a row.
const std::string kQuestion = kScreenQuestion.substr(0, kScreenQuestion.size() - 1);

struct Output {
  bool ended = false;  // within the timeout
  int status = -1;
  std::string text;
};

// Runs `argv` with `env`, collecting standard output; killed when it outlasts the timeout.
Output run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  std::vector<char*> args = exec_words(argv);
  std::vector<char*> envp = exec_words(env);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDERR_FILENO);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  Output result;
  const auto deadline = Clock::now() + kCallTimeout;
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready = {out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) {
      result.ended = true;
      break;
    }
    result.text.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  if (!result.ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The shell command around the program: it prints `first` as it stands (a shell's output,
// with a line end or without one), runs the program, then shows its exit code, and stays.
std::string around_program(const std::string& first) {
  const std::string run = "\"$0\"; echo \"[exit $?]\"; exec sleep 600";
  return first.empty() ? run : "printf '%s' '" + first + "'; " + run;
}

// Where a terminal's cursor stands, from 1; in column width + 1 while it holds back a wrap.
struct Cursor {
  int row = 0;
  int column = 0;
  friend bool operator==(const Cursor&, const Cursor&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Cursor& at) {
    return out << "row " << at.row << ", column " << at.column;
  }
};

// A real terminal (most rewrap their rows on a resize), running the program in a scratch
// directory.
class RewrappingTerminal {
 public:
  virtual ~RewrappingTerminal() = default;
  [[nodiscard]] virtual bool started() const = 0;
  // The bytes typed.
  virtual void send(const std::string& bytes) = 0;
  virtual void resize(int columns, int rows) = 0;
  // The sizes one after the other, 20 ms apart, as a window dragged sends them.
  virtual void drag(const std::vector<std::pair<int, int>>& sizes) {
    for (const auto& [columns, rows] : sizes) {
      resize(columns, rows);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The screen's rows, trailing blanks cut off, each followed by a line feed.
  [[nodiscard]] virtual std::string visible() = 0;
  [[nodiscard]] virtual std::optional<Cursor> cursor_at() = 0;
  // Whether its rows are laid out again at a new width, and whether its cursor can be read.
  [[nodiscard]] virtual bool rewraps() const { return true; }
  [[nodiscard]] virtual bool reads_cursor() const { return true; }

  // Waits until `done(rows, cursor)` holds; false, with the last screen, if it never does.
  [[nodiscard]] ::testing::AssertionResult settles(
      const std::function<::testing::AssertionResult(const std::string&, std::optional<Cursor>)>&
          done) {
    const auto deadline = Clock::now() + kWaitLimit;
    ::testing::AssertionResult last = ::testing::AssertionFailure() << "nothing read";
    while (Clock::now() < deadline) {
      const std::string rows = visible();
      const std::optional<Cursor> at = cursor_at();
      if (at || !reads_cursor()) {
        last = done(rows, at);
        if (last) return last;
        last << "\nthe screen, cursor ";
        if (at) {
          last << "at " << *at;
        } else {
          last << "not read";
        }
        last << ":\n" << rows;
      }
      idle();
    }
    return last;
  }

 protected:
  // Lets the terminal draw for a moment.
  virtual void idle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
};

// One tmux server with one window running the program in a scratch directory.
class Tmux : public RewrappingTerminal {
 public:
  Tmux(const std::filesystem::path& tmux, const ScratchDir& dir, int columns, int rows,
       const std::string& first = "")
      : tmux_(tmux.string()),
        socket_("tastpatch-" + std::to_string(getpid())),
        env_({"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TMUX_TMPDIR=" + (dir / "tmux").string()}) {
    std::filesystem::create_directory(dir / "tmux");
    started_ = call({"new-session", "-d", "-s", "t", "-x", std::to_string(columns), "-y",
                     std::to_string(rows), "-c", dir.path().string(), "-e", "LANG=C.UTF-8",
                     "/bin/sh", "-c", around_program(first), TASTPATCH_BINARY})
                   .ended;
  }
  ~Tmux() override { (void)call({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  [[nodiscard]] bool started() const override { return started_; }

  // The bytes typed, as hex pairs.
  void send(const std::string& bytes) override {
    std::vector<std::string> args = {"send-keys", "-t", "t", "-H"};
    for (const char byte : bytes) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(byte));
      args.emplace_back(hex);
    }
    (void)call(args);
  }
  void resize(int columns, int rows) override {
    (void)call(
        {"resize-window", "-t", "t", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }
  // The pane's rows, trailing blanks cut off, each followed by a line feed; from the start
  // of its history, which takes the rows that tmux pushes up when it rewraps them.
  [[nodiscard]] std::string screen() {
    return call({"capture-pane", "-p", "-S", "-", "-t", "t"}).text;
  }
  [[nodiscard]] std::string cursor() {
    return call({"display-message", "-p", "-t", "t", "#{cursor_y},#{cursor_x}"}).text;
  }
  [[nodiscard]] std::string visible() override {
    return call({"capture-pane", "-p", "-t", "t"}).text;
  }
  [[nodiscard]] std::optional<Cursor> cursor_at() override {
    Cursor at;
    if (std::sscanf(cursor().c_str(), "%d,%d", &at.row, &at.column) != 2) return std::nullopt;
    ++at.row;
    ++at.column;
    return at;
  }
  // Waits until `done(screen)` holds; false, with the last screen in `last`, if it never does.
  [[nodiscard]] ::testing::AssertionResult shows(
      const std::function<bool(const std::string&)>& done) {
    const auto deadline = Clock::now() + kWaitLimit;
    std::string last;
    while (Clock::now() < deadline) {
      last = screen();
      if (done(last)) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionFailure() << "the pane shows, cursor " << cursor() << ":\n" << last;
  }
  // Waits until the pane shows `needle` somewhere.
  [[nodiscard]] ::testing::AssertionResult shows_text(const std::string& needle) {
    return shows([&](const std::string& s) { return s.find(needle) != std::string::npos; });
  }
  [[nodiscard]] ::testing::AssertionResult ended_with(int code) {
    return shows_text("[exit " + std::to_string(code) + "]");
  }

 private:
  Output call(std::vector<std::string> args) {
    args.insert(args.begin(), {tmux_, "-L", socket_, "-f", "/dev/null"});
    return run(args, env_);
  }

  std::string tmux_;
  std::string socket_;
  std::vector<std::string> env_;
  bool started_ = false;
};

// GNU screen as a user runs it: attached to a terminal, here a pseudo-terminal of the test's
// own, whose size it follows. (A session started with -D -m has no terminal and keeps its
// first size.) Its own directory of sessions and a configuration of its own, in which the
// messages that -Q info also shows do not hold back the window's output; ending it ends the
// session.
class GnuScreen : public RewrappingTerminal {
 public:
  GnuScreen(const std::filesystem::path& screen, const ScratchDir& dir, int columns, int rows,
            const std::string& first)
      : screen_(screen.string()),
        name_("tastpatch-" + std::to_string(getpid())),
        copy_((dir / "hardcopy").string()),
        env_({"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TERM=xterm", "HOME=" + dir.path().string(),
              "SCREENDIR=" + (dir / "screen").string()}) {
    std::filesystem::create_directory(dir / "screen");
    std::filesystem::permissions(dir / "screen", std::filesystem::perms::owner_all);
    const std::string configuration = (dir / "screenrc").string();
    std::ofstream(configuration) << "deflogin off\nmsgwait 0\nmsgminwait 0\n";
    PtyOptions options;
    options.program = screen_;
    options.args = {
        "-c", configuration, "-S", name_, "/bin/sh", "-c", around_program(first), TASTPATCH_BINARY};
    options.env = env_;
    options.working_dir = dir.path();
    options.rows = static_cast<unsigned short>(rows);
    options.columns = static_cast<unsigned short>(columns);
    options.cursor_report = CursorReport::kHold;  // screen answers the program itself
    try {
      terminal_.emplace(options);
    } catch (const std::system_error&) {
    }
  }
  ~GnuScreen() override {
    if (terminal_) (void)call({"-X", "quit"});
  }
  GnuScreen(const GnuScreen&) = delete;
  GnuScreen& operator=(const GnuScreen&) = delete;

  [[nodiscard]] bool started() const override { return terminal_.has_value(); }
  void send(const std::string& bytes) override { terminal_->send(bytes); }
  // As a user's terminal window: the new size on the terminal, and SIGWINCH.
  void resize(int columns, int rows) override {
    terminal_->resize(static_cast<unsigned short>(rows), static_cast<unsigned short>(columns));
  }
  [[nodiscard]] std::string visible() override {
    std::filesystem::remove(copy_);
    // The copy is written after -X returns, and before a query that follows is answered.
    if (!call({"-X", "hardcopy", copy_}).ended || !call({"-Q", "info"}).ended) return {};
    std::ifstream in(copy_, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // screen 4 writes the copy in ISO 8859-1, which holds all the program's letters.
    std::string rows;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        rows += c;
      } else {
        rows += static_cast<char>(0xC0 | (byte >> 6));
        rows += static_cast<char>(0x80 | (byte & 0x3F));
      }
    }
    return rows;
  }
  // "(column,row)/(columns,rows)..." from 1.
  [[nodiscard]] std::optional<Cursor> cursor_at() override {
    Cursor at;
    const std::string info = call({"-Q", "info"}).text;
    if (std::sscanf(info.c_str(), "(%d,%d)", &at.column, &at.row) != 2) return std::nullopt;
    return at;
  }

 protected:
  // screen draws on the terminal meanwhile, which must be read to let it.
  void idle() override {
    (void)terminal_->read_until([] { return false; }, Timeout{20});
  }

 private:
  Output call(std::vector<std::string> args) {
    args.insert(args.begin(), {screen_, "-S", name_});
    return run(args, env_);
  }

  std::string screen_;
  std::string name_;
  std::string copy_;
  std::vector<std::string> env_;
  std::optional<PtySession> terminal_;
};

// A process of the test's own, in a process group of its own, with pipes to its standard
// input and output (or none); ending it ends that group.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool piped,
        int keep_fd = -1) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (piped && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) return;
    std::vector<char*> args = exec_words(argv);
    std::vector<char*> envp = exec_words(env);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const int null = open("/dev/null", O_RDWR);
      dup2(piped ? in[0] : null, STDIN_FILENO);
      dup2(piped ? out[1] : null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
    if (piped) {
      close(in[0]);
      close(out[1]);
      to_ = in[1];
      from_ = out[0];
    }
  }
  ~Child() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ <= 0) return;
    // A moment to end by itself once its input is closed, then the group is ended.
    for (int tries = 0; tries < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  // Writes `line`; then reads the answer up to a line `last`, or nothing within the timeout.
  [[nodiscard]] std::optional<std::string> ask(const std::string& line, const std::string& last) {
    if (to_ < 0 || write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return std::nullopt;
    }
    return read_through("\n" + last + "\n");
  }
  // Writes `line`, expecting no answer.
  void tell(const std::string& line) {
    if (to_ >= 0) (void)!write(to_, line.data(), line.size());
  }
  // Reads through the first `end` (which begins with a line feed, found at the start too),
  // or nothing within the timeout.
  [[nodiscard]] std::optional<std::string> read_through(const std::string& end) {
    const auto deadline = Clock::now() + kCallTimeout;
    for (;;) {
      const std::size_t at = ("\n" + pending_).find(end);
      if (at != std::string::npos) {
        const std::size_t length = at + end.size() - 1;
        std::string answer = pending_.substr(0, length);
        pending_.erase(0, length);
        return answer;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd ready = {from_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char buffer[4096];
      const ssize_t got = read(from_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

// An X server of the test's own in `server` (Xvfb, which picks a free display itself):
// its display's number, or nothing when it did not start within the timeout.
std::string start_x_server(const std::filesystem::path& xvfb, std::optional<Child>& server) {
  int display[2];
  if (pipe2(display, O_CLOEXEC) != 0) return {};
  server.emplace(std::vector<std::string>{xvfb.string(), "-displayfd", std::to_string(display[1]),
                                          "-nolisten", "tcp", "-screen", "0", "2400x1600x24"},
                 std::vector<std::string>{"PATH=/usr/bin:/bin"}, false, display[1]);
  close(display[1]);
  std::string number;
  const auto deadline = Clock::now() + kCallTimeout;
  char c = 0;
  pollfd ready = {display[0], POLLIN, 0};
  while (Clock::now() < deadline && poll(&ready, 1, 1000) > 0 && read(display[0], &c, 1) == 1 &&
         c != '\n') {
    number += c;
  }
  close(display[0]);
  return number;
}

// VTE, the terminal of GNOME Terminal and its kin, in a window on an X server of the test's
// own (Xvfb, which picks a free display itself), driven by tests/support/vte_terminal.py:
// the window resized, keys given to the program as typed, the rows and the cursor read back.
class Vte : public RewrappingTerminal {
 public:
  Vte(const std::filesystem::path& xvfb, const ScratchDir& dir, int columns, int rows,
      const std::string& first) {
    const std::string number = start_x_server(xvfb, server_);
    if (number.empty()) return;
    driver_.emplace(
        std::vector<std::string>{"/usr/bin/python3", "-W", "ignore", TASTPATCH_VTE_DRIVER,
                                 std::to_string(columns), std::to_string(rows), dir.path().string(),
                                 "/bin/sh", "-c", around_program(first), TASTPATCH_BINARY},
        std::vector<std::string>{"PATH=/usr/bin:/bin", "DISPLAY=:" + number, "LANG=C.UTF-8",
                                 "HOME=" + dir.path().string(), "NO_AT_BRIDGE=1"},
        true);
    started_ = driver_->started() && driver_->ask("show\n", "end").has_value();
  }
  ~Vte() override {
    if (driver_) driver_->tell("quit\n");
  }
  Vte(const Vte&) = delete;
  Vte& operator=(const Vte&) = delete;

  [[nodiscard]] bool started() const override { return started_; }
  void send(const std::string& bytes) override {
    std::string hex;
    for (const char byte : bytes) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(byte));
      hex += pair;
    }
    (void)driver_->ask("type " + hex + "\n", "ok");
  }
  void resize(int columns, int rows) override {
    (void)driver_->ask("size " + std::to_string(columns) + " " + std::to_string(rows) + "\n", "ok");
  }
  [[nodiscard]] std::string visible() override {
    read_screen();
    return rows_;
  }
  [[nodiscard]] std::optional<Cursor> cursor_at() override {
    if (!cursor_) read_screen();
    const std::optional<Cursor> at = cursor_;
    cursor_.reset();
    return at;
  }

 private:
  // "cursor ROW COLUMN", then the rows, then "end".
  void read_screen() {
    rows_.clear();
    cursor_.reset();
    const std::optional<std::string> answer = driver_->ask("show\n", "end");
    if (!answer) return;
    const std::size_t first_end = answer->find('\n');
    Cursor at;
    if (std::sscanf(answer->c_str(), "cursor %d %d", &at.row, &at.column) != 2) return;
    cursor_ = at;
    rows_ = answer->substr(first_end + 1, answer->size() - first_end - 1 - 4);
  }

  std::optional<Child> server_;  // ends after the driver
  std::optional<Child> driver_;
  bool started_ = false;
  std::string rows_;
  std::optional<Cursor> cursor_;
};

// xterm, which keeps its rows on a resize (narrowed, it cuts those on the screen), in a window
// on an X server of the test's own. The window is resized with xdotool, keys are sent to it as
// X events, and its rows are read back from what its print-everything action (bound to F12)
// hands a printer command that writes a file; that text has no mark for the cursor, so the
// cursor is not read. (Its dump-html and dump-svg stop at the scroll region's last row.)
class Xterm : public RewrappingTerminal {
 public:
  Xterm(const std::filesystem::path& xvfb, const ScratchDir& dir, int columns, int rows,
        const std::string& first)
      : dumps_(dir / "xterm"), rows_(static_cast<std::size_t>(rows)) {
    const std::optional<std::filesystem::path> xterm = find_executable("xterm");
    const std::optional<std::filesystem::path> xdotool = find_executable("xdotool");
    if (!xterm || !xdotool) return;
    xdotool_ = xdotool->string();
    std::filesystem::create_directory(dumps_);
    const std::string number = start_x_server(xvfb, server_);
    if (number.empty()) return;
    env_ = {"PATH=/usr/bin:/bin", "DISPLAY=:" + number, "LANG=C.UTF-8",
            "HOME=" + dir.path().string()};
    // xterm writes its pages into its working directory; the program runs one above it.
    terminal_.emplace(
        std::vector<std::string>{"/bin/sh",
                                 "-c",
                                 "cd \"$1\" && shift && exec \"$@\"",
                                 "sh",
                                 dumps_.string(),
                                 xterm->string(),
                                 "-fn",
                                 "fixed",
                                 "-u8",
                                 "-geometry",
                                 std::to_string(columns) + "x" + std::to_string(rows),
                                 "-xrm",
                                 "XTerm*allowSendEvents: true",
                                 "-xrm",
                                 "XTerm*printerCommand: cat > printing && mv printing printed",
                                 "-xrm",
                                 "XTerm*printAttributes: 0",
                                 "-xrm",
                                 "XTerm*printerAutoClose: true",
                                 "-xrm",
                                 "XTerm.vt100.translations: #override <Key>F12: print-everything()",
                                 "-e",
                                 "/bin/sh",
                                 "-c",
                                 "echo \"$WINDOWID\" > window && cd .. && " + around_program(first),
                                 TASTPATCH_BINARY},
        env_, false);
    const auto deadline = Clock::now() + kCallTimeout;
    while (Clock::now() < deadline && window_.empty()) {
      std::ifstream in(dumps_ / "window");
      std::string line;
      if (std::getline(in, line) && in) window_ = line;  // a whole line
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  Xterm(const Xterm&) = delete;
  Xterm& operator=(const Xterm&) = delete;

  [[nodiscard]] bool started() const override { return !window_.empty(); }
  [[nodiscard]] bool rewraps() const override { return false; }
  [[nodiscard]] bool reads_cursor() const override { return false; }

  // Printable runs typed as they are, every other byte as its key.
  void send(const std::string& bytes) override {
    std::string text;
    const auto flush = [&] {
      if (!text.empty()) (void)xdotool({"type", "--window", window_, "--delay", "1", "--", text});
      text.clear();
    };
    for (const char byte : bytes) {
      const auto code = static_cast<unsigned char>(byte);
      if (code >= 0x20 && code < 0x7f) {
        text += byte;
        continue;
      }
      flush();
      const std::string key = code == '\r' ? "Return"
                              : code == 0x1b
                                  ? "Escape"
                                  : "ctrl+" + std::string(1, static_cast<char>('a' + code - 1));
      (void)xdotool({"key", "--window", window_, key});
    }
    flush();
  }
  void resize(int columns, int rows) override {
    rows_ = static_cast<std::size_t>(rows);
    (void)xdotool(
        {"windowsize", "--usehints", window_, std::to_string(columns), std::to_string(rows)});
  }
  // The window's bottom rows from all that xterm prints: its saved rows, then the screen.
  [[nodiscard]] std::string visible() override {
    const std::filesystem::path printed = dumps_ / "printed";
    std::error_code ignored;
    std::filesystem::remove(printed, ignored);
    if (!xdotool({"key", "--window", window_, "F12"}).ended) return {};
    const auto deadline = Clock::now() + kCallTimeout;
    while (Clock::now() < deadline && !std::filesystem::exists(printed, ignored)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(printed, std::ios::binary);
    std::vector<std::string> all;
    for (std::string row; std::getline(in, row);) {
      while (row.ends_with(' ')) row.pop_back();
      all.push_back(std::move(row));
    }
    std::string rows;
    const std::size_t from = all.size() > rows_ ? all.size() - rows_ : 0;
    for (std::size_t i = from; i < all.size(); ++i) rows += all[i] + "\n";
    return rows;
  }
  [[nodiscard]] std::optional<Cursor> cursor_at() override { return std::nullopt; }

 private:
  Output xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), xdotool_);
    return run(args, env_);
  }

  std::filesystem::path dumps_;
  std::size_t rows_;  // the last height asked for
  std::string xdotool_;
  std::vector<std::string> env_;
  std::optional<Child> server_;    // ends after xterm
  std::optional<Child> terminal_;  // xterm in a process group of its own, with the program
  std::string window_;
};

// The rows of a pane's text, from 1.
std::vector<std::string> rows_of(const std::string& screen) {
  std::vector<std::string> rows;
  std::size_t from = 0;
  for (std::size_t end; (end = screen.find('\n', from)) != std::string::npos; from = end + 1) {
    rows.push_back(screen.substr(from, end - from));
  }
  return rows;
}

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::filesystem::path> found = find_executable("tmux");
    if (!found) GTEST_SKIP() << "tmux is not installed";
    tmux_path = *found;
  }

  // The program in an 80 by 25 window, at its first question.
  [[nodiscard]] ::testing::AssertionResult start_at_question() {
    window.emplace(tmux_path, dir, 80, 25);
    if (!window->started()) return ::testing::AssertionFailure() << "tmux did not start";
    return window->shows_text(kQuestion);
  }

  std::filesystem::path tmux_path;
  OldBackupDir dir;
  std::optional<Tmux> window;  // after dir: its server ends before dir is removed
};

// An n, then Alt-j by mistake: the reply stays n, and the backup stays as it was.
TEST_F(TmuxTest, AltJAfterNDoesNotAnswerYes) {
  ASSERT_TRUE(start_at_question());
  Tmux& tmux = *window;
  tmux.send("n\x1bj");
  ASSERT_TRUE(tmux.shows_text(kQuestion + " n\n"));
  tmux.send("\r");
  ASSERT_TRUE(tmux.shows_text("trotzdem"));
  tmux.send("n\r");
  ASSERT_TRUE(tmux.ended_with(0));
  EXPECT_NE(tmux.screen().find(kScreenCancelled), std::string::npos);
  EXPECT_TRUE(dir.untouched());
}

// tmux rewraps its rows on a resize: the question and the reply are drawn again at the new
// width, and nothing above them is drawn over (narrowed, tmux pushes the rows above into its
// history).
TEST_F(TmuxTest, AResizeRedrawsTheQuestionAtTheNewWidth) {
  ASSERT_TRUE(start_at_question());
  Tmux& tmux = *window;
  tmux.send("nein");
  ASSERT_TRUE(tmux.shows_text(kQuestion + " nein"));

  tmux.resize(40, 25);
  const auto narrow = [](const std::string& s) {
    const std::vector<std::string> rows = rows_of(s);
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
      if (rows[i] ==
              "Datei 'QBX.BAK' existiert bereits. \xc3\x9c"
              "bers" &&
          rows[i + 1] == "chreiben (j/n)? nein") {
        // The question once, the banner above it.
        return s.find(kScreenBanner) != std::string::npos && s.find("Datei") == s.rfind("Datei");
      }
    }
    return false;
  };
  ASSERT_TRUE(tmux.shows(narrow));

  tmux.resize(100, 25);
  const auto wide = [](const std::string& s) {
    const std::vector<std::string> rows = rows_of(s);
    for (const std::string& row : rows) {
      if (row == kQuestion + " nein") return s.find("Datei") == s.rfind("Datei");
    }
    return false;
  };
  ASSERT_TRUE(tmux.shows(wide));
  // Editing goes on at the new width: emptied, answered yes.
  tmux.send("\x15j\r");
  ASSERT_TRUE(tmux.ended_with(0));
  EXPECT_NE(tmux.screen().find(kScreenPatched), std::string::npos);
  EXPECT_TRUE(dir.backup_replaced());
}

// --- Resizes in both terminals ---------------------------------------------------------------

constexpr std::size_t kQuestionCells = 56;

// The rows that `text` (UTF-8) takes from column 1 at `width`, trailing blanks cut off.
std::vector<std::string> rows_at(const std::string& text, int width) {
  std::vector<std::string> rows(1);
  int cells = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {  // a character's first byte
      if (cells == width) {
        rows.emplace_back();
        cells = 0;
      }
      ++cells;
    }
    rows.back() += c;
  }
  for (std::string& row : rows) {
    while (row.ends_with(' ')) row.pop_back();
  }
  return rows;
}

// The first `cells` cells of `row` (UTF-8).
std::string cut(const std::string& row, int cells) {
  std::string kept;
  for (const char c : row) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && cells-- == 0) break;
    kept += c;
  }
  return kept;
}

// The widths of the rows before the line: laid out again at each width (0, 0), or, in a
// terminal that keeps its rows, as printed at `printed_at` columns, and cut on the screen to no
// less than the narrowest width since (xterm cuts only the rows on its screen, not its saved
// ones, which come back whole when it grows).
struct Earlier {
  int printed_at = 0;
  int narrowest = 0;
};

// The run at `width` from its first row, behind the shell's line `first` when there is one:
// the lines before the first question, then the question with `reply` behind it.
std::vector<std::string> layout(int width, const std::string& reply, const std::string& first,
                                Earlier earlier = {}) {
  std::vector<std::string> rows;
  const auto add = [&](const std::string& line) {
    if (earlier.printed_at == 0) {
      for (std::string& row : rows_at(line, width)) rows.push_back(std::move(row));
      return;
    }
    for (std::string& row : rows_at(line, earlier.printed_at)) rows.push_back(std::move(row));
  };
  // The shell's lines; the banner goes on behind one left unended, such as a prompt.
  std::size_t from = 0;
  for (std::size_t end; (end = first.find('\n', from)) != std::string::npos; from = end + 1) {
    add(first.substr(from, end - from));
  }
  for (const std::string& line :
       {first.substr(from) + kScreenBanner, std::string(), std::string(kScreenAnnounce)}) {
    add(line);
  }
  for (std::string& row : rows_at(kScreenQuestion + reply, width)) rows.push_back(std::move(row));
  return rows;
}

// The screen, `width` by `height`, shows the bottom of that layout and nothing else (so no
// row of the question twice), with the cursor (when read) at `position` in the reply, and the label
// row at the bottom while `labels` holds.
::testing::AssertionResult shows_layout(const std::string& screen, std::optional<Cursor> at,
                                        int width, int height, const std::string& reply,
                                        std::size_t position, bool labels, const std::string& first,
                                        Earlier earlier = {}) {
  std::vector<std::string> shown = rows_of(screen);
  if (labels) {
    if (shown.size() != static_cast<std::size_t>(height) || !shown.back().starts_with("1 ") ||
        !shown.back().ends_with("10")) {
      return ::testing::AssertionFailure() << "no label row at the bottom";
    }
    shown.pop_back();
  }
  while (!shown.empty() && shown.back().empty()) shown.pop_back();
  // Not yet drawn: an empty screen would pass for the bottom of anything.
  if (shown.empty()) return ::testing::AssertionFailure() << "nothing shown";
  const std::vector<std::string> all = layout(width, reply, first, earlier);
  // Above the whole run, empty rows that the terminal brings back from its scrollback.
  std::size_t above = 0;
  while (above < shown.size() && shown[above].empty()) ++above;
  if (shown.size() - above == all.size()) {
    shown.erase(shown.begin(), shown.begin() + static_cast<long>(above));
  } else {
    above = 0;
  }
  const std::size_t line_rows = rows_at(kScreenQuestion + reply, width).size();
  const std::size_t hidden = all.size() - std::min(shown.size(), all.size());
  // A row before the line, kept: as printed, or cut to no less than the narrowest width.
  const auto same = [&](const std::string& row, std::size_t index) {
    const std::string& expected = all[index];
    if (row == expected) return true;
    if (earlier.printed_at == 0 || index >= all.size() - line_rows) return false;
    std::string least = cut(expected, earlier.narrowest);
    while (least.ends_with(' ')) least.pop_back();
    return expected.starts_with(row) && row.starts_with(least);
  };
  bool bottom = shown.size() <= all.size();
  for (std::size_t i = 0; bottom && i < shown.size(); ++i) bottom = same(shown[i], hidden + i);
  if (!bottom) {
    return ::testing::AssertionFailure() << "not the bottom of the run at " << width << " columns";
  }
  const std::size_t end = kQuestionCells + position;
  const auto w = static_cast<std::size_t>(width);
  const Cursor expected{static_cast<int>(above + all.size() - line_rows + end / w - hidden) + 1,
                        static_cast<int>(end % w) + 1};
  // Or still in the last column of the row before, holding back its wrap.
  const Cursor held{expected.row - 1, width + 1};
  if (at && *at != expected && !(end % w == 0 && position == reply.size() && *at == held)) {
    return ::testing::AssertionFailure() << "the cursor is not at " << expected;
  }
  return ::testing::AssertionSuccess();
}

enum class Kind { kTmux, kScreen, kVte, kXterm };

struct ResizeCase {
  const char* label;
  std::string reply;
  bool labels;                             // shown with Ctrl-T after the reply
  std::vector<std::pair<int, int>> sizes;  // columns and rows, the first one at the start
  std::string first = {};                  // what the shell prints before the program
  bool home = false;                       // the cursor moved to the reply's start
  bool drag = false;  // each size reached as a window drag does, through five between
};

// Five sizes between `from` and `to`, 20 ms apart, then `to`, as a window dragged sends them.
void drag(RewrappingTerminal& terminal, std::pair<int, int> from, std::pair<int, int> to) {
  constexpr int kSteps = 6;
  std::vector<std::pair<int, int>> sizes;
  for (int step = 1; step <= kSteps; ++step) {
    sizes.emplace_back(from.first + (to.first - from.first) * step / kSteps,
                       from.second + (to.second - from.second) * step / kSteps);
  }
  terminal.drag(sizes);
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kTmux:
      return "tmux";
    case Kind::kScreen:
      return "screen";
    case Kind::kVte:
      return "vte";
    case Kind::kXterm:
      break;
  }
  return "xterm";
}

class RewrapTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    const std::string name = GetParam() == Kind::kTmux     ? "tmux"
                             : GetParam() == Kind::kScreen ? "screen"
                                                           : "Xvfb";
    found = find_executable(name);
    if (!found) GTEST_SKIP() << name << " is not installed";
    for (const char* const tool : {"xterm", "xdotool"}) {
      if (GetParam() == Kind::kXterm && !find_executable(tool)) {
        GTEST_SKIP() << tool << " is not installed";
      }
    }
  }

  [[nodiscard]] std::unique_ptr<RewrappingTerminal> open(const ScratchDir& dir, int columns,
                                                         int rows, const std::string& first) const {
    switch (GetParam()) {
      case Kind::kTmux:
        return std::make_unique<Tmux>(*found, dir, columns, rows, first);
      case Kind::kScreen:
        return std::make_unique<GnuScreen>(*found, dir, columns, rows, first);
      case Kind::kVte:
        return std::make_unique<Vte>(*found, dir, columns, rows, first);
      case Kind::kXterm:
        break;
    }
    return std::make_unique<Xterm>(*found, dir, columns, rows, first);
  }

  // Each size in turn, the window drawn for before the next, then the question answered yes.
  void run(const ResizeCase& c) const {
    OldBackupDir dir;
    // Plain names, not a structured binding: clang 14 cannot capture one in a lambda.
    const int columns = c.sizes.front().first;
    const int rows = c.sizes.front().second;
    std::unique_ptr<RewrappingTerminal> terminal = open(dir, columns, rows, c.first);  // ends first
    ASSERT_TRUE(terminal->started());
    // Rows that the terminal keeps stay as printed at the first width, cut by narrower ones.
    Earlier earlier;
    if (!terminal->rewraps()) earlier = {columns, columns};
    ASSERT_TRUE(terminal->settles([&](const std::string& s, std::optional<Cursor> at) {
      return shows_layout(s, at, columns, rows, "", 0, false, c.first, earlier);
    }));
    terminal->send(c.reply + (c.home ? "\x0b" : "") + (c.labels ? "\x14" : ""));
    const std::size_t position = c.home ? 0 : c.reply.size();
    // Typed and drawn before the window changes: a redraw still on its way to the terminal
    // when it takes a new size lands at that size, whatever the program does.
    ASSERT_TRUE(terminal->settles([&](const std::string& s, std::optional<Cursor> at) {
      return shows_layout(s, at, columns, rows, c.reply, position, c.labels, c.first, earlier);
    }));
    std::pair<int, int> last = c.sizes.front();
    for (const auto& size : c.sizes) {
      const int width = size.first;
      const int height = size.second;
      SCOPED_TRACE(::testing::Message() << width << " by " << height);
      if (size != last && c.drag) {
        drag(*terminal, last, size);
      } else if (size != last) {
        terminal->resize(width, height);
      }
      last = size;
      if (!terminal->rewraps()) earlier.narrowest = std::min(earlier.narrowest, width);
      ASSERT_TRUE(terminal->settles([&](const std::string& s, std::optional<Cursor> at) {
        return shows_layout(s, at, width, height, c.reply, position, c.labels, c.first, earlier);
      }));
    }
    // Editing goes on: emptied, answered yes.
    terminal->send("\x15j\r");
    ASSERT_TRUE(terminal->settles([](const std::string& s, std::optional<Cursor>) {
      return s.find("[exit 0]") != std::string::npos ? ::testing::AssertionSuccess()
                                                     : ::testing::AssertionFailure();
    }));
    EXPECT_TRUE(dir.backup_replaced());
  }

  std::optional<std::filesystem::path> found;
};

// The question and the reply stand once, laid out at the new width, whichever column the
// cursor's cell falls in, and whatever the terminal moved into its scrollback and back.
TEST_P(RewrapTest, EveryResizeLeavesTheQuestionOnceAtTheNewWidth) {
  std::string long_reply;
  while (long_reply.size() < 200) long_reply += "abcdefghi ";
  const std::vector<ResizeCase> cases = {
      {"the reply ending in the last column", std::string(24, 'n'), false, {{80, 25}, {40, 25}}},
      {"the cursor in column 7 of the second row",
       std::string(30, 'n'),
       false,
       {{80, 25}, {40, 25}}},
      {"the same with the label row", std::string(30, 'n'), true, {{80, 25}, {40, 25}}},
      {"smaller, then larger than at the start", "nein", false, {{80, 24}, {50, 16}, {100, 30}}},
      {"a reply taller than the screen for a while",
       long_reply,
       false,
       {{80, 8}, {80, 5}, {40, 5}, {80, 24}}},
      // The question's "? " ends in the last column: the terminal holds back its wrap.
      {"the wrap held back at the last column", "", false, {{56, 25}, {40, 25}, {70, 25}}},
      {"the same behind a shell's row", "", false, {{56, 25}, {28, 25}}, "$ tastpatch\n"},
      {.label = "behind a shell's output and its prompt",
       .reply = std::string(30, 'n'),
       .labels = false,
       .sizes = {{80, 25}, {40, 25}},
       .first = "1\n2\n3\n4\n5\nprompt$ "},
      {.label = "the cursor at Home on a low window, its start pushed above the top",
       .reply = long_reply.substr(0, 120),
       .labels = false,
       .sizes = {{80, 7}, {45, 7}, {100, 7}, {33, 7}, {80, 7}},
       .home = true},
      {.label = "the cursor at Home, narrower and wider",
       .reply = long_reply.substr(0, 120),
       .labels = false,
       .sizes = {{80, 25}, {45, 25}, {100, 25}, {33, 25}, {80, 25}},
       .home = true},
  };
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(c.label);
    run(c);
  }
}

// A window dragged sends a size every few milliseconds; the screen ends as the last asks.
TEST_P(RewrapTest, EveryDragLeavesTheQuestionOnceAtTheLastSize) {
  std::string long_reply;
  while (long_reply.size() < 200) long_reply += "abcdefghi ";
  const std::vector<ResizeCase> cases = {
      {.label = "a reply of 70, to 40 columns",
       .reply = long_reply.substr(0, 70),
       .labels = false,
       .sizes = {{80, 25}, {40, 25}},
       .drag = true},
      {.label = "a reply of 30, to 30 by 20",
       .reply = long_reply.substr(0, 30),
       .labels = false,
       .sizes = {{80, 25}, {30, 20}},
       .drag = true},
      {.label = "a reply of 150, narrower, then wider",
       .reply = long_reply.substr(0, 150),
       .labels = false,
       .sizes = {{80, 25}, {45, 25}, {100, 25}},
       .drag = true},
      {.label = "behind a shell's output, narrower, then wider",
       .reply = long_reply.substr(0, 30),
       .labels = false,
       .sizes = {{80, 25}, {40, 25}, {90, 25}},
       .first = "1\n2\n3\n4\n5\nprompt$ ",
       .drag = true},
      // On the way from 33 columns to 80 the size rests at 56, where the question fills its
      // row: the reply's first byte must wrap there by itself, or the rows stay apart at 80.
      {.label = "the cursor at Home, to 33 columns, then 80",
       .reply = long_reply.substr(0, 120),
       .labels = false,
       .sizes = {{80, 25}, {45, 25}, {33, 25}, {80, 25}},
       .home = true,
       .drag = true},
      // GNU screen, its rows shrinking, pushes the line's head into its history as rows of
      // their own and brings them back when they grow: they are drawn over from the top.
      {.label = "with the label row, smaller and larger",
       .reply = long_reply.substr(0, 60),
       .labels = true,
       .sizes = {{80, 24}, {50, 16}, {100, 30}},
       .drag = true},
  };
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(c.label);
    run(c);
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, RewrapTest,
                         ::testing::Values(Kind::kTmux, Kind::kScreen, Kind::kVte, Kind::kXterm),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return kind_name(info.param);
                         });

}  // namespace
}  // namespace tastpatch::testing
