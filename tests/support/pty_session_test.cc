// The pseudo-terminal harness against ordinary system programs: typed lines, terminal modes,
// the ways a program ends, big transfers, redirected streams, stops and cursor answers.
#include "tests/support/pty_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tastpatch::testing {
namespace {
namespace fs = std::filesystem;

// Runs short shell scripts on a pseudo-terminal and compares what comes back with literal
// expectations. A test turns a script into options with shell(), adjusts them where needed and
// constructs a PtySession, then types, signals or resizes. Where timing matters, the script prints
// something the test waits for before it acts. Complete outputs, files and final modes are
// compared after wait_exit(), which has by then collected what was left. The mode_difference table
// works on termios values alone, without a session. The environment set here is the whole one, so
// nothing of the caller's own reaches a script.
PtyOptions shell(std::string script) {
  PtyOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", std::move(script)};
  options.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  return options;
}

// A directory for the files of one test, removed with them.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "pty-session-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; `pattern`
    // then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    // With an error_code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the directory while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }
  void write(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a program is started.
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  [[nodiscard]] std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  fs::path path_;
};

TEST(PtySession, EditsATypedLineOnASaneTerminalOfTheGivenSize) {
  PtySession session(shell("stty size; read x; echo \"got:$x\"; stty size"));
  EXPECT_EQ(mode_difference(sane_modes(), session.start_modes()), "");
  // The first size must be seen before the resize, or the first stty could already print the new
  // one.
  ASSERT_TRUE(session.read_until("25 80\r\n"));
  session.resize(30, 100);
  // 0x7F takes back a byte, Ctrl-W a word; CR is read as the line's end.
  session.send("helo\x7flo wrold\x17world\r");
  // "helo" loses its "o" and becomes "hello wrold"; Ctrl-W then leaves "hello ", and "world"
  // completes it. The echo of the editing comes earlier in the output and is skipped by the
  // search.
  ASSERT_TRUE(session.read_until("got:hello world\r\n30 100\r\n"));
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited(0));
  EXPECT_EQ(mode_difference(sane_modes(), session.terminal_modes()), "");
}

TEST(ModeDifference, NamesEveryFieldThatDiffers) {
  struct Case {
    const char* label;
    std::function<void(termios&)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing", [](termios&) {}, ""},
      {"line mode and echo off", [](termios& t) { t.c_lflag &= ~(ICANON | ECHO); },
       "c_lflag: -ICANON -ECHO\n"},
      {"output processing off", [](termios& t) { t.c_oflag &= ~OPOST; }, "c_oflag: -OPOST\n"},
      {"one flag off, one on", [](termios& t) { t.c_iflag = (t.c_iflag & ~ICRNL) | IXOFF; },
       "c_iflag: -ICRNL +IXOFF\n"},
      {"seven bits", [](termios& t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS7; },
       "c_cflag: CSIZE 0x30 -> 0x20\n"},
      {"interrupt key", [](termios& t) { t.c_cc[VINTR] = 0x0B; }, "c_cc[VINTR]: 0x03 -> 0x0b\n"},
      {"signals off and no minimum",
       [](termios& t) {
         // Changes in two fields give two lines, the flag words before the c_cc slots.
         t.c_lflag &= ~ISIG;
         t.c_cc[VMIN] = 0;
       },
       "c_lflag: -ISIG\nc_cc[VMIN]: 0x01 -> 0x00\n"},
      {"speeds",
       [](termios& t) {
         // On Linux the speed is also kept in the CBAUD bits of c_cflag, so this one change is
         // expected on three lines.
         cfsetispeed(&t, B9600);
         cfsetospeed(&t, B9600);
       },
       "c_cflag: CBAUD 0xf -> 0xd\nispeed: 38400 -> 9600\nospeed: 38400 -> 9600\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh copy for each case keeps one change from showing up in the next.
    termios changed = sane_modes();
    c.change(changed);
    EXPECT_EQ(mode_difference(sane_modes(), changed), c.expected);
  }
}

TEST(PtySession, SeesTheModesAProgramLeavesBehind) {
  struct Case {
    const char* command;
    std::vector<std::string> differences;  // each a part of the report; none: no report
  };
  const std::vector<Case> cases = {
      {"true", {}},
      {"stty raw -echo", {"-ICRNL", "-OPOST", "-ISIG", "-ICANON", "-ECHO"}},
      {"stty erase ^H", {"c_cc[VERASE]: 0x7f -> 0x08\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    PtySession session(shell(c.command));
    // The modes may be compared only once the script has ended, since stty may not have run before
    // that.
    ASSERT_EQ(session.wait_exit(), ExitStatus::exited(0));
    const std::string difference = mode_difference(session.start_modes(), session.terminal_modes());
    // An empty list would let the loop below pass without checking anything, so "no difference" is
    // checked here.
    if (c.differences.empty()) {
      EXPECT_EQ(difference, "");
    }
    for (const std::string& part : c.differences) {
      // A search rather than equality, because `stty raw` changes more settings than the case
      // lists.
      EXPECT_NE(difference.find(part), std::string::npos) << difference;
    }
  }
}

TEST(PtySession, ReportsHowTheProgramEnded) {
  struct Case {
    const char* label;
    const char* script;
    // Applied as soon as the session is constructed, with no marker to wait for: an early signal
    // ends the shell just as it would end cat or sleep, and an early Ctrl-D stays in the terminal
    // until cat reads. `exec` makes the status that of the command itself.
    std::function<void(PtySession&)> act;
    ExitStatus expected;
  };
  const std::vector<Case> cases = {
      {"exit code", "exit 3", [](PtySession&) {}, ExitStatus::exited(3)},
      {"Ctrl-D typed", "exec cat", [](PtySession& s) { s.send("\x04"); }, ExitStatus::exited(0)},
      {"Ctrl-C typed", "exec cat", [](PtySession& s) { s.send("\x03"); },
       ExitStatus::killed(SIGINT)},
      {"SIGTERM", "exec cat", [](PtySession& s) { s.signal(SIGTERM); },
       ExitStatus::killed(SIGTERM)},
      {"SIGHUP", "exec cat", [](PtySession& s) { s.signal(SIGHUP); }, ExitStatus::killed(SIGHUP)},
      // Not reading: a job that reads may see the end of its input before the SIGHUP.
      {"hangup", "exec sleep 1000", [](PtySession& s) { s.hang_up(); }, ExitStatus::killed(SIGHUP)},
  };
  for (const Launch launch : {Launch::kSessionLeader, Launch::kForegroundJob}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) +
                   (launch == Launch::kSessionLeader ? ", session leader" : ", foreground job"));
      PtyOptions options = shell(c.script);
      options.launch = launch;
      PtySession session(options);
      c.act(session);
      EXPECT_EQ(session.wait_exit(), c.expected);
    }
  }
}

TEST(PtySession, BigTransfersInEitherDirectionDoNotBlock) {
  struct Case {
    const char* label;
    const char* script;
    std::string typed;  // after "ready"
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a megabyte drawn", "head -c 1000000 /dev/zero | tr '\\0' x; echo; echo done", "",
       std::string(1000000, 'x') + "\r\ndone\r\n"},
      {"300 kilobytes typed", "stty raw -echo; echo ready; head -c 300000 | tr a b; echo done",
       std::string(300000, 'a'), "ready\n" + std::string(300000, 'b') + "done\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PtySession session(shell(c.script));
    if (!c.typed.empty()) {
      // Bytes typed before `stty raw -echo` has taken effect would be echoed into the output and
      // go through line editing. Raw mode also leaves LF as it is, hence "ready\n" without CR.
      ASSERT_TRUE(session.read_until("ready\n"));
      session.send(c.typed);
    }
    EXPECT_EQ(session.wait_exit(), ExitStatus::exited(0));
    EXPECT_EQ(session.output().size(), c.expected.size());
    // EXPECT_TRUE on the comparison keeps a mismatch from printing both huge strings; the size
    // check above gives a readable number, 1000008 for the first case.
    EXPECT_TRUE(session.output() == c.expected);
  }
}

TEST(PtySession, RedirectedStreamsLeaveTheTerminalInControl) {
  using Kind = Stream::Kind;
  struct Case {
    const char* label;
    Kind input, output, errors;
    std::string terminal;     // everything drawn on it
    std::string output_text;  // from standard output's file or pipe
    std::string error_text;
  };
  // Only the terminal turns LF into CR LF, so the same line ends in "\n" alone when it goes to a
  // file or pipe.
  const std::string all = "out:abc\r\nerr:abc\r\ntty:abc\r\n";
  const std::vector<Case> cases = {
      {"all on the terminal", Kind::kTerminal, Kind::kTerminal, Kind::kTerminal, "abc\r\n" + all,
       "", ""},
      {"output to a file", Kind::kTerminal, Kind::kFile, Kind::kTerminal,
       "abc\r\nerr:abc\r\ntty:abc\r\n", "out:abc\n", ""},
      {"output to a pipe", Kind::kTerminal, Kind::kPipe, Kind::kTerminal,
       "abc\r\nerr:abc\r\ntty:abc\r\n", "out:abc\n", ""},
      {"input from a file, errors to a pipe", Kind::kFile, Kind::kTerminal, Kind::kPipe,
       "out:abc\r\ntty:abc\r\n", "", "err:abc\n"},
      {"input from a pipe, errors to a file", Kind::kPipe, Kind::kTerminal, Kind::kFile,
       "out:abc\r\ntty:abc\r\n", "", "err:abc\n"},
  };
  // The name matters only for a file; being relative, it is looked up in the working directory,
  // which is the case's TempDir.
  const auto stream = [](Kind kind, const char* name) {
    return kind == Kind::kFile ? Stream::file(name) : Stream{kind, {}};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.write("in", "abc\n");
    PtyOptions options =
        shell("read x; echo \"out:$x\"; echo \"err:$x\" >&2; echo \"tty:$x\" > /dev/tty");
    options.working_dir = dir.path();
    options.streams = {stream(c.input, "in"), stream(c.output, "out"), stream(c.errors, "err")};
    PtySession session(options);
    // The echo of this line is the leading "abc\r\n" in the expected terminal text. It precedes
    // the script's own lines because they are written only after the read; input from a file or
    // pipe has no echo.
    if (c.input == Kind::kTerminal) session.send("abc\r");
    if (c.input == Kind::kPipe) {
      session.send_input("abc\n");
      session.close_input();
    }
    EXPECT_EQ(session.wait_exit(), ExitStatus::exited(0));
    EXPECT_EQ(session.output(), c.terminal);
    // Fetches the text from wherever the stream went. A stream left on the terminal gives an empty
    // string, which matches the empty text in its case.
    const auto captured = [&](Kind kind, int fd, const char* name) {
      if (kind == Kind::kFile) return dir.read(name);
      return kind == Kind::kPipe ? session.piped_output(fd) : std::string();
    };
    EXPECT_EQ(captured(c.output, 1, "out"), c.output_text);
    EXPECT_EQ(captured(c.errors, 2, "err"), c.error_text);
  }
}

TEST(PtySession, SuspendStopsOnlyAProgramThatIsNotTheSessionLeader) {
  struct Case {
    const char* label;
    Launch launch;
    int sig;
    bool stops;
  };
  const std::vector<Case> cases = {
      {"SIGTSTP to a foreground job", Launch::kForegroundJob, SIGTSTP, true},
      {"SIGSTOP to a session leader", Launch::kSessionLeader, SIGSTOP, true},
      // Its process group is orphaned: the kernel drops the signal.
      {"SIGTSTP to a session leader", Launch::kSessionLeader, SIGTSTP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PtyOptions options = shell("echo ready; read x; echo \"got:$x\"");
    options.launch = c.launch;
    PtySession session(options);
    ASSERT_TRUE(session.read_until("ready\r\n"));
    session.signal(c.sig);
    if (c.stops) {
      // Without this wait the line below could be read before the stop takes effect.
      ASSERT_TRUE(session.wait_stopped());
    }
    // A stopped program leaves this line in the terminal's input and reads it after SIGCONT. Where
    // no stop is expected, no SIGCONT follows, so a program that did stop would fail the next
    // read_until by timeout.
    session.send("abc\r");
    if (c.stops) session.signal(SIGCONT);
    ASSERT_TRUE(session.read_until("got:abc\r\n"));
    EXPECT_EQ(session.wait_exit(), ExitStatus::exited(0));
  }
}

TEST(PtySession, AnswersTheCursorPositionRequestAtOnceOrWhenTold) {
  struct Case {
    CursorReport report;
    // For row 12, column 34 the answer is ESC [ 1 2 ; 3 4 R, eight bytes from 1b to 52; "xy" adds
    // 78 79. The order of the two parts tells the cases apart.
    std::string read;  // the ten bytes the program reads, in hex
  };
  const std::vector<Case> cases = {
      {CursorReport::kAnswer, " 1b 5b 31 32 3b 33 34 52 78 79\n"},
      {CursorReport::kHold, " 78 79 1b 5b 31 32 3b 33 34 52\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    // Raw mode lets dd take bytes without waiting for a line end, and without echo neither the
    // answer nor "xy" appears in the output. dd ends after exactly ten bytes.
    PtyOptions options =
        shell("stty raw -echo; printf '\\033[6n'; dd bs=1 count=10 2>/dev/null | od -An -tx1");
    options.cursor_report = c.report;
    options.cursor_row = 12;
    options.cursor_column = 34;
    PtySession session(options);
    // Once the request has been counted, kAnswer has its answer queued ahead of "xy", while kHold
    // still has it outstanding.
    ASSERT_TRUE(session.read_until([&] { return session.cursor_requests() == 1; }));
    session.send("xy");
    // Sends the held answer after "xy"; under kAnswer no request is left to answer, so the ten
    // bytes stay as they were.
    session.answer_cursor_requests();
    ASSERT_TRUE(session.read_until(c.read));
    EXPECT_EQ(session.wait_exit(), ExitStatus::exited(0));
    EXPECT_EQ(session.cursor_requests(), 1);
  }
}

}  // namespace
}  // namespace tastpatch::testing
