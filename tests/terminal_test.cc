// The built program on a pseudo-terminal: the exact text of each end, the key wait after a
// run-time error report, the signals that reach it there, and the terminal's modes handed
// back as they were found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/pty_session.h"
#include "tests/support/screen_model.h"

namespace tastpatch::testing {
namespace {

const std::string kBannerLines = kScreenBanner + "\r\n\r\n";
const std::string kReport = report("Path/File access error", kAtOpenTarget);
const std::string kPrompt = "\r\n" + kScreenKeyWait;
constexpr std::size_t kSize = 200000;
// A program that does not wait for the key has long ended by then; only a correct one waits
// it out in full.
constexpr Timeout kStillWaiting{300};

PtyOptions program_in(const ScratchDir& dir) {
  PtyOptions options;
  options.program = TASTPATCH_BINARY;
  options.env = {"LANG=C.UTF-8"};
  options.working_dir = dir.path();
  return options;
}

// The program started by a shell that runs `script` with the program's path as $0.
PtyOptions shell_around_program(const ScratchDir& dir, const std::string& script) {
  PtyOptions options = program_in(dir);
  options.program = "/bin/sh";
  options.args = {"-c", script, TASTPATCH_BINARY};
  options.env.push_back("PATH=/usr/bin:/bin");
  return options;
}

// The program started by a shell once it has read one line, on a terminal without echo: what
// is typed after that line is waiting when the program starts.
PtyOptions started_after_a_line(const ScratchDir& dir) {
  PtyOptions options = shell_around_program(dir, "read go; exec \"$0\"");
  termios quiet = sane_modes();
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  options.modes = quiet;
  return options;
}

// A directory where QBX.EXE should be: the first open fails.
void block_target(const ScratchDir& dir) { std::filesystem::create_directory(dir / "QBX.EXE"); }

// `text` as a terminal with output processing (ONLCR) passes it on: every LF after a CR.
std::string drawn(std::string_view text) {
  std::string out;
  for (const char byte : text) {
    if (byte == '\n') out += '\r';
    out += byte;
  }
  return out;
}

// What the program drew, without its requests for the terminal's kind and its cursor's place,
// which the terminal answers rather than shows: it asks them when it starts.
std::string shown(std::string_view output) {
  std::string text(output);
  for (const std::string_view request : {kTerminalKindRequest, kCursorRequest}) {
    for (std::size_t at; (at = text.find(request)) != std::string::npos;) {
      text.erase(at, request.size());
    }
  }
  return text;
}

// Printable text, CRs and LFs only: no escape sequence, no other control byte.
::testing::AssertionResult plain_text(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if ((byte < 0x20 && byte != '\r' && byte != '\n') || byte == 0x7F) {
      return ::testing::AssertionFailure()
             << "control byte at " << i << " of \"" << visible(bytes) << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

// The modes the program reads keys in: every byte as it comes, nothing done by the terminal.
::testing::AssertionResult raw(const termios& modes) {
  struct Bit {
    tcflag_t termios::*field;
    tcflag_t mask;
    const char* name;
  };
  constexpr Bit kOff[] = {
      {&termios::c_lflag, ICANON, "ICANON"}, {&termios::c_lflag, ECHO, "ECHO"},
      {&termios::c_lflag, ISIG, "ISIG"},     {&termios::c_lflag, IEXTEN, "IEXTEN"},
      {&termios::c_iflag, IXON, "IXON"},     {&termios::c_iflag, ICRNL, "ICRNL"},
  };
  std::string on;
  for (const Bit& bit : kOff) {
    if ((modes.*bit.field & bit.mask) != 0) on += std::string(" ") + bit.name;
  }
  if (on.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "still on:" << on;
}

// Waits for the terminal to be raw again; the program sets it after it has been continued.
::testing::AssertionResult becomes_raw(PtySession& session) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!raw(session.terminal_modes())) {
    if (session.exit_status() || std::chrono::steady_clock::now() > deadline) {
      return ::testing::AssertionFailure() << raw(session.terminal_modes()).message();
    }
    (void)session.wait_exit(Timeout{10});
  }
  return ::testing::AssertionSuccess();
}

// Runs into the key wait: the report of the failed open, then the prompt, on a raw terminal,
// with the program waiting in its read.
::testing::AssertionResult reaches_key_wait(PtySession& session) {
  if (::testing::AssertionResult seen = session.read_until(kPrompt); !seen) return seen;
  const std::string text = shown(session.output());
  if (text != drawn(kBannerLines + kReport + kPrompt)) {
    return ::testing::AssertionFailure() << "drawn: \"" << visible(text) << "\"";
  }
  if (::testing::AssertionResult modes = raw(session.terminal_modes()); !modes) return modes;
  return session.wait_asleep("tastpatch");
}

// The end of the key wait once a key came: exit code 255, the line ended after the prompt,
// and `modes` on the terminal again. Returns what the terminal showed.
std::string expect_key_wait_end(PtySession& session, const termios& modes) {
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited(255));
  std::string text = shown(session.output());
  EXPECT_EQ(text, drawn(kBannerLines + kReport + kKeyWait));
  EXPECT_EQ(mode_difference(modes, session.terminal_modes()), "");
  return text;
}

// The program's terminal opened once more, to see what it left unread for the next reader.
class SecondHandle {
 public:
  explicit SecondHandle(pid_t program)
      : fd_(open(("/proc/" + std::to_string(program) + "/fd/0").c_str(),
                 O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~SecondHandle() {
    if (fd_ >= 0) close(fd_);
  }
  SecondHandle(const SecondHandle&) = delete;
  SecondHandle& operator=(const SecondHandle&) = delete;

  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // Sets the terminal's modes, as a shell does for itself while a job is stopped.
  [[nodiscard]] bool set_modes(const termios& modes) const {
    return tcsetattr(fd_, TCSANOW, &modes) == 0;
  }
  // Stops and restarts the terminal's output as ^S and ^Q would; a write waits meanwhile.
  [[nodiscard]] bool hold_output() const { return tcflow(fd_, TCOOFF) == 0; }
  [[nodiscard]] bool release_output() const { return tcflow(fd_, TCOON) == 0; }
  // Waits until `count` typed bytes are ready for a reader in non-canonical mode.
  [[nodiscard]] ::testing::AssertionResult holds_input(int count) const {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int ready = -1;
    while (ioctl(fd_, FIONREAD, &ready) == 0 && ready < count) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ready == count) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ready << " bytes ready, not " << count;
  }
  // Every byte typed and not read, also a partial line; changes the modes to get at it.
  [[nodiscard]] std::string unread() const {
    termios modes = {};
    if (tcgetattr(fd_, &modes) != 0) return "(tcgetattr failed)";
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    if (tcsetattr(fd_, TCSANOW, &modes) != 0) return "(tcsetattr failed)";
    std::string bytes;
    char buffer[64];
    for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
    return bytes;
  }

 private:
  int fd_;
};

// Answers the start-up question where the cursor stands while the terminal holds its output:
// the program has then taken the answer and waits in its first write after it.
::testing::AssertionResult held_after_the_answer(PtySession& session,
                                                 const SecondHandle& terminal) {
  if (auto asked = session.read_until([&] { return session.cursor_requests() == 1; }); !asked) {
    return asked;
  }
  if (!terminal.hold_output()) return ::testing::AssertionFailure() << "tcflow failed";
  session.answer_cursor_requests();
  (void)session.read_until([] { return false; }, Timeout{1});  // the answer goes out
  if (auto taken = session.read_until([&] { return terminal.holds_input(0); }); !taken) {
    return taken;
  }
  return session.wait_asleep("tastpatch");
}

// Typed after the last answer, before the program ends: the shell reads it next, as its own.
TEST(TerminalEnd, KeysTypedAfterTheLastAnswerAreLeftForTheShell) {
  const OldBackupDir dir;
  PtySession session(program_in(dir));
  const SecondHandle terminal(session.pid());
  ASSERT_TRUE(terminal.is_open());
  ASSERT_TRUE(session.read_until(kScreenQuestion));
  session.send("n\r");
  ASSERT_TRUE(session.read_until("(j/n)? "));
  session.send("n\rls -l\r");
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited(0));
  EXPECT_NE(shown(session.output()).find(kScreenCancelled), std::string::npos);
  EXPECT_EQ(visible(terminal.unread()), "ls -l\\r");
  EXPECT_TRUE(dir.untouched());
}

TEST(TerminalEnd, NormalEndsDrawPlainTextAndHandTheModesBack) {
  struct Case {
    const char* label;
    std::optional<std::uint32_t> value;  // of QBX.EXE; none: no file
    std::string expected;                // after the banner and its empty line
  };
  const std::vector<Case> cases = {
      {"no QBX.EXE", std::nullopt, kNotFound},
      {"already patched", kPatched, kAlreadyPatched},
      {"unpatched", kUnpatched, kBackedUp + kPatchedEnd},
  };
  termios unprocessed = sane_modes();
  unprocessed.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  for (const bool processed : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (processed ? "" : ", no output processing"));
      ScratchDir dir;
      if (c.value) dir.write("QBX.EXE", synthetic_exe(kSize, *c.value));
      PtyOptions options = program_in(dir);
      if (!processed) options.modes = unprocessed;
      PtySession session(options);
      EXPECT_EQ(session.wait_exit(), ExitStatus::exited(0));
      const std::string text = kBannerLines + c.expected;
      const std::string seen = shown(session.output());
      EXPECT_EQ(seen, processed ? drawn(text) : text);
      EXPECT_TRUE(plain_text(seen));
      EXPECT_EQ(mode_difference(session.start_modes(), session.terminal_modes()), "");
      if (c.value) {
        const std::optional<std::string> after = dir.read("QBX.EXE");
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->substr(kValueOffset, 4), std::string("\x80\x61\x00\x14", 4));
      }
    }
  }
}

// A terminal in the C locale has no umlauts: the banner writes them as German does then.
TEST(TerminalEnd, WithoutALocaleTheBannerSpellsOutItsUmlaut) {
  ScratchDir dir;
  PtyOptions options = program_in(dir);
  options.env = {"LANG=C"};
  PtySession session(options);
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited(0));
  EXPECT_EQ(shown(session.output()),
            drawn("Tastaturpatch fuer QuickBASIC v7.1\r\n\r\n" + kNotFound));
}

TEST(TerminalKeyWait, OneKeyOfAnyLengthEndsTheWaitAfterTheReport) {
  struct Case {
    const char* label;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"a letter", "x"},
      {"Enter", "\r"},
      {"cursor up", "\x1b[A"},
      {"F5", "\x1b[15~"},
      {"a lone Escape", "\x1b"},
      {"a two-byte character", "\xc3\xbc"},
      // With the terminal raw, Ctrl-C is a byte like any other.
      {"Ctrl-C", "\x03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    block_target(dir);
    PtySession session(program_in(dir));
    const SecondHandle terminal(session.pid());
    ASSERT_TRUE(terminal.is_open());
    ASSERT_TRUE(reaches_key_wait(session));
    ASSERT_EQ(session.wait_exit(kStillWaiting), std::nullopt);
    session.send(c.key);
    EXPECT_TRUE(plain_text(expect_key_wait_end(session, session.start_modes())));
    // The rest of a key that sends several bytes goes with it.
    EXPECT_EQ(visible(terminal.unread()), "");
  }
}

TEST(TerminalKeyWait, KeysTypedBeforeThePromptDoNotEndIt) {
  ScratchDir dir;
  block_target(dir);
  const PtyOptions options = started_after_a_line(dir);
  PtySession session(options);
  const SecondHandle terminal(session.pid());
  ASSERT_TRUE(terminal.is_open());
  // The program then sleeps in its first write, with the terminal already taken over.
  ASSERT_TRUE(terminal.hold_output());
  session.send("\rk");  // k: typed before it starts
  ASSERT_TRUE(session.wait_asleep("tastpatch"));
  session.send("\x1b[Aj");  // typed while it works
  ASSERT_TRUE(terminal.holds_input(4));
  ASSERT_TRUE(terminal.release_output());
  ASSERT_TRUE(reaches_key_wait(session));
  ASSERT_EQ(session.wait_exit(kStillWaiting), std::nullopt);
  session.send("x");
  expect_key_wait_end(session, *options.modes);
  EXPECT_EQ(visible(terminal.unread()), "");
}

// Typed after the start-up answer, while the program writes on its way to the report.
TEST(TerminalKeyWait, KeysTypedAfterTheCursorAnswerDoNotEndIt) {
  ScratchDir dir;
  block_target(dir);
  PtyOptions options = program_in(dir);
  options.cursor_report = CursorReport::kHold;
  PtySession session(options);
  const SecondHandle terminal(session.pid());
  ASSERT_TRUE(terminal.is_open());
  ASSERT_TRUE(held_after_the_answer(session, terminal));
  session.send("x\x1b[A");
  ASSERT_TRUE(terminal.holds_input(4));
  ASSERT_TRUE(terminal.release_output());
  ASSERT_TRUE(reaches_key_wait(session));
  ASSERT_EQ(session.wait_exit(kStillWaiting), std::nullopt);
  session.send("y");
  expect_key_wait_end(session, session.start_modes());
  EXPECT_EQ(visible(terminal.unread()), "");
}

TEST(TerminalKeyWait, NoWaitUnlessBothStandardStreamsAreTheTerminal) {
  struct Case {
    const char* label;
    std::array<Stream, 3> streams;
    std::string file_text;  // out.txt afterwards
    std::string drawn;      // on the terminal
  };
  const std::vector<Case> cases = {
      {"standard output to a file",
       {Stream::terminal(), Stream::file("out.txt"), Stream::terminal()},
       kBanner + kReport,
       ""},
      {"standard input from a file",
       {Stream::file("in.txt"), Stream::terminal(), Stream::terminal()},
       "",
       kBannerLines + kReport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    block_target(dir);
    dir.write("in.txt", "");
    dir.write("out.txt", "");
    PtyOptions options = program_in(dir);
    options.streams = c.streams;
    PtySession session(options);
    EXPECT_EQ(session.wait_exit(), ExitStatus::exited(255));
    EXPECT_EQ(dir.read("out.txt"), c.file_text);
    EXPECT_EQ(shown(session.output()), drawn(c.drawn));
    EXPECT_EQ(mode_difference(session.start_modes(), session.terminal_modes()), "");
  }
}

// Every signal whose default action ends the process, but SIGINT, which is Ctrl-Break here.
TEST(TerminalSignals, EndingSignalsDuringTheKeyWaitHandTheModesBack) {
  struct Case {
    std::string label;
    int sig;
  };
  const std::vector<Case> cases = {
      {"SIGTERM", SIGTERM},     {"SIGHUP", SIGHUP},     {"SIGQUIT", SIGQUIT}, {"SIGUSR1", SIGUSR1},
      {"SIGUSR2", SIGUSR2},     {"SIGALRM", SIGALRM},   {"SIGXCPU", SIGXCPU}, {"SIGPROF", SIGPROF},
      {"SIGVTALRM", SIGVTALRM}, {"SIGIO", SIGIO},       {"SIGSYS", SIGSYS},   {"SIGTRAP", SIGTRAP},
      {"SIGRTMIN", SIGRTMIN},   {"SIGRTMAX", SIGRTMAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    block_target(dir);
    PtySession session(program_in(dir));
    ASSERT_TRUE(reaches_key_wait(session));
    session.signal(c.sig);
    EXPECT_EQ(session.wait_exit(), ExitStatus::killed(c.sig));
    EXPECT_EQ(shown(session.output()), drawn(kBannerLines + kReport + kPrompt));
    EXPECT_EQ(mode_difference(session.start_modes(), session.terminal_modes()), "");
  }
}

// A signal sent to end the run during the copy (slowed down by a preloaded shim): the
// scratch copy goes, the modes are handed back, and the run ends by that same signal. An
// old backup stays as it was.
TEST(TerminalSignals, EndingSignalsDuringTheCopyRemoveTheScratchCopy) {
  struct Case {
    std::string label;
    int sig;
    bool old_backup;
    bool piped = false;  // the standard streams pipes, not the terminal
  };
  const std::vector<Case> cases = {
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
      {"SIGQUIT", SIGQUIT, false},
      {"SIGTERM after a yes to replacing the old backup", SIGTERM, true},
      {"SIGRTMIN", SIGRTMIN, false},
      {"SIGTERM, the streams on pipes", SIGTERM, false, true},
  };
  const std::string original = synthetic_exe(kSize, kUnpatched);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    dir.write("QBX.EXE", original);
    if (c.old_backup) dir.write("QBX.BAK", kOldBackup);
    PtyOptions options = program_in(dir);
    options.env.push_back(std::string("LD_PRELOAD=") + TASTPATCH_WRITE_SHIM);
    options.env.push_back("WRITE_SHIM=slow");
    options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    if (c.piped) options.streams = {Stream::pipe(), Stream::pipe(), Stream::pipe()};
    PtySession session(options);
    if (c.old_backup) {
      ASSERT_TRUE(session.read_until("(j/n)"));
      session.send("j\r");
    }
    // Some pieces of the copy are written, and the rest is to come.
    const std::filesystem::path scratch = dir / "QBXBAK.TMP";
    ASSERT_TRUE(session.read_until([&] {
      std::error_code error;
      return std::filesystem::file_size(scratch, error) >= 3000 && !error;
    }));
    session.signal(c.sig);
    EXPECT_EQ(session.wait_exit(), ExitStatus::killed(c.sig));
    EXPECT_EQ(shown(session.output()).find(kScreenDone), std::string::npos);
    EXPECT_EQ(mode_difference(session.start_modes(), session.terminal_modes()), "");
    EXPECT_EQ(dir.names(), c.old_backup ? (std::vector<std::string>{"QBX.BAK", "QBX.EXE"})
                                        : std::vector<std::string>{"QBX.EXE"});
    EXPECT_TRUE(dir.read("QBX.EXE") == original);
    if (c.old_backup) {
      EXPECT_EQ(dir.read("QBX.BAK"), kOldBackup);
    }
  }
}

// Ctrl-Break (SIGINT) leaves a key: it ends the wait as Ctrl-C does, and the exit code stays.
// A closed output is ignored rather than fatal, so SIGPIPE changes nothing: a key ends it.
TEST(TerminalSignals, CtrlBreakEndsTheKeyWaitAndSigpipeLeavesIt) {
  struct Case {
    const char* label;
    int sig;
    bool ends_the_wait;
  };
  const std::vector<Case> cases = {{"SIGINT", SIGINT, true}, {"SIGPIPE", SIGPIPE, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    block_target(dir);
    PtySession session(program_in(dir));
    ASSERT_TRUE(reaches_key_wait(session));
    session.signal(c.sig);
    if (!c.ends_the_wait) {
      ASSERT_EQ(session.wait_exit(kStillWaiting), std::nullopt);
      EXPECT_TRUE(raw(session.terminal_modes()));
      session.send("x");
    }
    expect_key_wait_end(session, session.start_modes());
  }
}

// Raw again on continue, after SIGTSTP (the program put the modes back itself) and after
// SIGSTOP, which it cannot catch (the shell put back its own modes).
TEST(TerminalSignals, AStoppedKeyWaitIsRawAgainWhenContinued) {
  struct Case {
    const char* label;
    int sig;
    Launch launch;
  };
  const std::vector<Case> cases = {{"SIGTSTP", SIGTSTP, Launch::kForegroundJob},
                                   {"SIGSTOP", SIGSTOP, Launch::kSessionLeader}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    block_target(dir);
    PtyOptions options = program_in(dir);
    options.launch = c.launch;
    PtySession session(options);
    const SecondHandle terminal(session.pid());
    ASSERT_TRUE(terminal.is_open());
    ASSERT_TRUE(reaches_key_wait(session));
    session.signal(c.sig);
    ASSERT_TRUE(session.wait_stopped());
    if (c.sig == SIGTSTP) {
      EXPECT_EQ(mode_difference(session.start_modes(), session.terminal_modes()), "");
    } else {
      ASSERT_TRUE(terminal.set_modes(session.start_modes()));
    }
    session.signal(SIGCONT);
    ASSERT_TRUE(becomes_raw(session));
    ASSERT_TRUE(session.wait_asleep("tastpatch"));
    session.send("x");
    expect_key_wait_end(session, session.start_modes());
  }
}

// Started in the background by a shell with job control, the program takes the terminal over
// and hands it back without being stopped for it (SIGTTOU). The terminal leaves the start-up
// question unanswered, as the program then never reads from it, which would stop it (SIGTTIN).
TEST(TerminalEnd, TakingTheTerminalFromTheBackgroundDoesNotStopTheProgram) {
  ScratchDir dir;
  PtyOptions options = shell_around_program(dir, "set -m; \"$0\" & wait $!; echo \"[exit $?]\"");
  options.cursor_report = CursorReport::kHold;
  PtySession session(options);
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited(0));
  const std::string text = shown(session.output());
  EXPECT_NE(text.find(drawn(kBannerLines + kNotFound + "[exit 0]")), std::string::npos)
      << visible(text);
  EXPECT_EQ(mode_difference(session.start_modes(), session.terminal_modes()), "");
}

// --- Ctrl-Break at a question --------------------------------------------------------------------

// The break end after `reply`, then the key wait, which a key ends; `modes` are handed back.
void expect_break_end(PtySession& session, const OldBackupDir& dir, const std::string& reply,
                      const termios& modes) {
  ASSERT_TRUE(session.read_until(kPrompt));
  EXPECT_NE(shown(session.output()).find(drawn(kScreenQuestion + reply + kBreak + kPrompt)),
            std::string::npos)
      << visible(session.output());
  ASSERT_TRUE(session.wait_asleep("tastpatch"));
  session.send("x");
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited(0));
  EXPECT_EQ(mode_difference(modes, session.terminal_modes()), "");
  EXPECT_TRUE(dir.untouched());
}

// The break comes while the line input draws a key: its write waits on the held output.
TEST(TerminalBreak, ABreakWhileTheReplyIsDrawnIsNotLost) {
  const OldBackupDir dir;
  PtySession session(program_in(dir));
  const SecondHandle terminal(session.pid());
  ASSERT_TRUE(terminal.is_open());
  ASSERT_TRUE(session.read_until(kScreenQuestion));
  ASSERT_TRUE(session.wait_asleep("tastpatch"));
  ASSERT_TRUE(terminal.hold_output());
  session.send("x");
  ASSERT_TRUE(session.wait_asleep("tastpatch"));
  session.signal(SIGINT);
  ASSERT_TRUE(terminal.release_output());
  expect_break_end(session, dir, "x", session.start_modes());
}

// A Ctrl-Break while the program works leaves a key that the next question reads.
TEST(TerminalBreak, ABreakBeforeTheQuestionEndsItAtOnce) {
  const OldBackupDir dir;
  const PtyOptions options = started_after_a_line(dir);
  PtySession session(options);
  const SecondHandle terminal(session.pid());
  ASSERT_TRUE(terminal.is_open());
  ASSERT_TRUE(terminal.hold_output());
  session.send("\r");
  // Held in its first write, before any question.
  ASSERT_TRUE(session.wait_asleep("tastpatch"));
  session.signal(SIGINT);
  ASSERT_TRUE(terminal.release_output());
  expect_break_end(session, dir, "", *options.modes);
}

// After the start-up answer, before the question: no key typed, the question ends at once.
TEST(TerminalBreak, ABreakAfterTheCursorAnswerEndsTheQuestionAtOnce) {
  const OldBackupDir dir;
  PtyOptions options = program_in(dir);
  options.cursor_report = CursorReport::kHold;
  PtySession session(options);
  const SecondHandle terminal(session.pid());
  ASSERT_TRUE(terminal.is_open());
  ASSERT_TRUE(held_after_the_answer(session, terminal));
  session.signal(SIGINT);
  ASSERT_TRUE(terminal.release_output());
  expect_break_end(session, dir, "", session.start_modes());
}

// --- Standard input that does not behave ---------------------------------------------------------

// A parent may leave the pipe non-blocking: a reply that comes a moment later still counts.
TEST(TerminalInput, NonBlockingInputIsWaitedFor) {
  const OldBackupDir dir;
  PtyOptions options = program_in(dir);
  options.streams = {Stream::nonblocking_pipe(), Stream::terminal(), Stream::terminal()};
  PtySession session(options);
  ASSERT_TRUE(session.read_until(kScreenQuestion));
  ASSERT_TRUE(session.wait_asleep("tastpatch"));
  session.send_input("n\r\n");
  ASSERT_TRUE(session.read_until("(j/n)? "));
  ASSERT_TRUE(session.wait_asleep("tastpatch"));
  session.send_input("j\r\n");
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited(0));
  EXPECT_NE(shown(session.output()).find(kScreenPatched), std::string::npos)
      << visible(session.output());
  EXPECT_EQ(dir.read("QBX.EXE"), patched(synthetic_exe(kSize, kUnpatched)));
  EXPECT_EQ(dir.read("QBX.BAK"), kOldBackup);
}

// A read that finds no byte yet, as one of a shared non-blocking input may when another
// reader took the byte first, waits again: it is no end of the input.
TEST(TerminalInput, AReadThatFindsNoByteYetWaitsAgain) {
  const StraceProbe probe = probe_strace("it makes a read find no byte");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  const OldBackupDir dir;
  dir.write("replies", "n\r\nj\r\n");
  PtyOptions options = program_in(dir);
  options.program = *probe.strace;
  options.args = {"-qq",
                  "-o",
                  "/dev/null",
                  "-P",
                  (std::filesystem::canonical(dir.path()) / "replies").string(),
                  "-eread",
                  "-einject=read:error=EAGAIN:when=1",
                  TASTPATCH_BINARY};
  options.env.insert(options.env.end(), kUntraceable.begin(), kUntraceable.end());
  options.streams = {Stream::file("replies"), Stream::terminal(), Stream::terminal()};
  PtySession session(options);
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited(0));
  EXPECT_NE(shown(session.output()).find(kScreenPatched), std::string::npos)
      << visible(session.output());
  EXPECT_TRUE(dir.read("QBX.EXE") == patched(dir.original())) << "QBX.EXE is not patched";
  EXPECT_EQ(dir.read("QBX.BAK"), kOldBackup);
}

// Which of the program's ioctl calls sets the terminal raw, counted from 1 as strace's
// `when` counts them: found by tracing one run on a terminal.
std::optional<int> raw_mode_call(const std::filesystem::path& strace, const ScratchDir& dir) {
  const std::filesystem::path log = dir / "ioctl.log";
  PtyOptions options = program_in(dir);
  options.program = strace;
  options.args = {"-qq", "-o", log.string(), "-eioctl", TASTPATCH_BINARY};
  options.env.insert(options.env.end(), kUntraceable.begin(), kUntraceable.end());
  PtySession session(options);
  if (!session.read_until(kScreenQuestion)) return std::nullopt;
  session.send("n\r");
  if (!session.read_until("(j/n)? ")) return std::nullopt;
  session.send("n\r");
  if (!session.wait_exit()) return std::nullopt;
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("ioctl(") == std::string::npos) continue;
    ++count;
    if (line.find("TCSETS") != std::string::npos) return count;
  }
  return std::nullopt;
}

// When the terminal refuses raw mode, its lines are read as it edits and echoes them; so they
// are when it answers yes but keeps its own mode, as one that takes only part of it does.
TEST(TerminalInput, ATerminalThatRefusesRawModeIsReadLineByLine) {
  const StraceProbe probe = probe_strace("it makes the terminal refuse");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  const std::filesystem::path& strace = *probe.strace;
  const OldBackupDir probe_dir;
  const std::optional<int> call = raw_mode_call(strace, probe_dir);
  if (!call) GTEST_SKIP() << "strace cannot trace here (is ptrace permitted?)";

  struct Case {
    const char* label;
    std::string answer;  // strace's injection for the call that sets the terminal raw
  };
  const std::vector<Case> cases = {
      {"refused", "error=EIO"},
      {"answered yes, not taken", "retval=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const OldBackupDir dir;
    PtyOptions options = program_in(dir);
    options.program = strace;
    options.args = {"-qq",
                    "-o",
                    "/dev/null",
                    "-eioctl",
                    "-einject=ioctl:" + c.answer + ":when=" + std::to_string(*call),
                    TASTPATCH_BINARY};
    options.env.insert(options.env.end(), kUntraceable.begin(), kUntraceable.end());
    PtySession session(options);
    ASSERT_TRUE(session.read_until(kScreenQuestion));
    EXPECT_FALSE(raw(session.terminal_modes()));
    // The terminal's own editing: ab, erased with 0x7F, then n.
    session.send("ab\x7f\x7fn\r");
    ASSERT_TRUE(session.read_until("(j/n)? "));
    session.send("n\r");
    EXPECT_EQ(session.wait_exit(), ExitStatus::exited(0));
    const std::string text = shown(session.output());
    EXPECT_NE(text.find(kScreenQuestion), std::string::npos) << visible(text);
    EXPECT_NE(text.find(kScreenCancelled), std::string::npos) << visible(text);
    // The echoed line end is the only one: no empty row after a reply.
    ScreenModel screen(options.rows, options.columns);
    screen.feed(text);
    std::string rows;
    for (int row = 1; row <= 9; ++row) rows += screen.row_text(row) + '\n';
    EXPECT_EQ(rows, kScreenBanner + "\n\n" + kScreenAnnounce + '\n' + kScreenQuestion + "n\n\n" +
                        kScreenNoBackup + '\n' + kScreenGoOn + "n\n" + kScreenCancelled + "\n\n");
    EXPECT_EQ(mode_difference(session.start_modes(), session.terminal_modes()), "");
    EXPECT_TRUE(dir.untouched());
  }
}

// The undo and the dry run on a terminal: their lines in its own character set, and on a
// failure the report and the key wait, as for the patch.
TEST(TerminalOptions, UndoAndDryRunSpeakTheTerminalsCharacterSet) {
  struct Case {
    const char* option;
    std::uint32_t value;
    bool read_only;
    std::string lines;  // after the banner
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"--undo", kPatched, false,
       "Programm erfolgreich zur\xc3\xbc"
       "ckgesetzt.\r\n",
       0},
      {"--undo", kUnpatched, false, kNotPatchedYet, 0},
      {"--undo", kPatched, true, report("Path/File access error", kAtUndoWrite) + kKeyWait, 255},
      {"--dry-run", kPatched, false,
       "QBX.EXE ist schon gepatcht: ein Lauf w\xc3\xbcrde nichts \xc3\xa4ndern.\r\n", 1},
      {"--dry-run", kUnpatched, false,
       "QBX.EXE ist ungepatcht: ein Lauf w\xc3\xbcrde sie patchen.\r\n"
       "QBX.BAK fehlt: ein Lauf w\xc3\xbcrde sie ohne Frage anlegen.\r\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + (c.read_only ? ", read-only" : ""));
    ScratchDir dir;
    const std::string target = synthetic_exe(kSize, c.value);
    dir.write("QBX.EXE", target);
    if (c.read_only) {
      ASSERT_EQ(chmod((dir / "QBX.EXE").c_str(), 0444), 0);
    }
    PtyOptions options = program_in(dir);
    options.args = {c.option};
    PtySession session(options);
    if (c.exit_code == 255) {
      ASSERT_TRUE(session.read_until(kPrompt));
      ASSERT_TRUE(session.wait_asleep("tastpatch"));
      session.send("x");
    }
    EXPECT_EQ(session.wait_exit(), ExitStatus::exited(c.exit_code));
    EXPECT_EQ(shown(session.output()), drawn(kBannerLines + c.lines));
    if (c.value == kPatched && c.option == std::string("--undo") && !c.read_only) {
      EXPECT_EQ(dir.read("QBX.EXE"), synthetic_exe(kSize, kUnpatched));
    } else {
      EXPECT_EQ(dir.read("QBX.EXE"), target);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"QBX.EXE"});
  }
}

}  // namespace
}  // namespace tastpatch::testing
