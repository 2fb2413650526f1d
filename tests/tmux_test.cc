// The built program in a real terminal: a tmux server of its own (its own socket, no
// configuration), keys sent as bytes, the window resized, the pane read back as text. Every
// tmux call has a timeout, and the test ends only the server it started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/expected_texts.h"
#include "tests/program_runner.h"

namespace tastpatch::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCallTimeout = std::chrono::seconds(10);
constexpr auto kPatience = std::chrono::seconds(10);  // only a guard against a hang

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
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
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

// One tmux server with one window running the program in a scratch directory.
class Tmux {
 public:
  Tmux(const std::filesystem::path& tmux, const ScratchDir& dir, int columns, int rows)
      : tmux_(tmux.string()),
        socket_("tastpatch-" + std::to_string(getpid())),
        env_({"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TMUX_TMPDIR=" + (dir / "tmux").string()}) {
    std::filesystem::create_directory(dir / "tmux");
    started_ = call({"new-session", "-d", "-s", "t", "-x", std::to_string(columns), "-y",
                     std::to_string(rows), "-c", dir.path().string(), "-e", "LANG=C.UTF-8",
                     // A shell around the program shows its exit code, and stays.
                     "/bin/sh", "-c", "\"$0\"; echo \"[exit $?]\"; exec sleep 600",
                     TASTPATCH_BINARY})
                   .ended;
  }
  ~Tmux() { (void)call({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  [[nodiscard]] bool started() const { return started_; }

  // The bytes typed, as hex pairs.
  void send(const std::string& bytes) {
    std::vector<std::string> args = {"send-keys", "-t", "t", "-H"};
    for (const char byte : bytes) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(byte));
      args.emplace_back(hex);
    }
    (void)call(args);
  }
  void resize(int columns, int rows) {
    (void)call({"resize-window", "-t", "t", "-x", std::to_string(columns), "-y",
                std::to_string(rows)});
  }
  // The pane's rows, trailing blanks cut off, each followed by a line feed; from the start
  // of its history, which takes the rows that tmux pushes up when it rewraps them.
  [[nodiscard]] std::string screen() {
    return call({"capture-pane", "-p", "-S", "-", "-t", "t"}).text;
  }
  [[nodiscard]] std::string cursor() {
    return call({"display-message", "-p", "-t", "t", "#{cursor_y},#{cursor_x}"}).text;
  }
  // Waits until `done(screen)` holds; false, with the last screen in `last`, if it never does.
  [[nodiscard]] ::testing::AssertionResult shows(
      const std::function<bool(const std::string&)>& done) {
    const auto deadline = Clock::now() + kPatience;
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
  EXPECT_NE(tmux.screen().find("Abbruch."), std::string::npos);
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
      if (rows[i] == "Datei 'QBX.BAK' existiert bereits. \xc3\x9c" "bers"
          && rows[i + 1] == "chreiben (j/n)? nein") {
        // The question once, the banner above it.
        return s.find(kScreenBanner) != std::string::npos
               && s.find("Datei") == s.rfind("Datei");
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
  EXPECT_NE(tmux.screen().find("Programm erfolgreich gepatcht."), std::string::npos);
  EXPECT_TRUE(dir.backup_replaced());
}

}  // namespace
}  // namespace tastpatch::testing
