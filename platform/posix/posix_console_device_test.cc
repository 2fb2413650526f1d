/*
 * Checks the console device against the system's own objects: named locales for the glyphs, pipes
 * and a pseudo-terminal for the console test, width and writes. Small owner classes hold the
 * descriptors and the signal setting, so that a test which stops early still gives them back. The
 * device is handed bare descriptor numbers, and each owner is declared before the device that uses
 * it and outlives it. Tests that change the environment, signal handling or the timer change it
 * for the whole process and put it back before they end.
 */
#include "platform/posix/posix_console_device.h"

#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace tastpatch::platform::posix {
namespace {

constexpr char kUtf8Locale[] = "C.UTF-8";

// Builds the locale only to learn whether the system has it, then frees it; the process's current
// locale stays as it was.
bool locale_exists(const char* name) {
  const locale_t locale = newlocale(LC_CTYPE_MASK, name, locale_t{});
  if (locale == locale_t{}) return false;
  freelocale(locale);
  return true;
}

// Owns both ends of a pipe, -1 standing for an end that is closed or was never opened. A test may
// close one end early; the destructor then closes just the other.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read_fd_ = fds[0];
      write_fd_ = fds[1];
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }

  [[nodiscard]] bool ok() const { return read_fd_ >= 0; }
  [[nodiscard]] int read_fd() const { return read_fd_; }
  [[nodiscard]] int write_fd() const { return write_fd_; }
  void close_read() { close_fd(read_fd_); }
  void close_write() { close_fd(write_fd_); }

  // Everything in the pipe now, without waiting for more.
  [[nodiscard]] std::string drain() const {
    // The write end may still be open here, and a blocking read of an empty pipe would then wait
    // forever. With O_NONBLOCK the read gives -1 once the pipe is empty, or 0 when no writer is
    // left, and either ends the loop. The flag stays set afterwards.
    fcntl(read_fd_, F_SETFL, fcntl(read_fd_, F_GETFL) | O_NONBLOCK);
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = read(read_fd_, buffer, sizeof buffer)) > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
  }

 private:
  // Takes the field by reference to set it to -1, so a second call closes nothing, not even an
  // unrelated descriptor that has been given the same number since.
  static void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  int read_fd_ = -1;
  int write_fd_ = -1;
};

// A pseudo-terminal's two ends: the device under test uses the terminal end.
class Terminal {
 public:
  // Any step that fails leaves terminal_ at -1, which ok() reports, and the destructor still
  // closes a master end already opened. O_NOCTTY keeps the pseudo-terminal from becoming the test
  // process's controlling terminal.
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name != nullptr) terminal_ = open(name, O_RDWR | O_NOCTTY);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    if (terminal_ >= 0) close(terminal_);
    if (master_ >= 0) close(master_);
  }

  [[nodiscard]] bool ok() const { return terminal_ >= 0; }
  [[nodiscard]] int fd() const { return terminal_; }
  [[nodiscard]] bool set_columns(unsigned short columns) const {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = columns;
    return ioctl(terminal_, TIOCSWINSZ, &size) == 0;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
};

// Writing to a pipe nobody reads must give EPIPE, not end the test process.
class IgnoreBrokenPipe {
 public:
  // The setting holds for the whole process, so the handler found here is kept for the destructor
  // to restore.
  IgnoreBrokenPipe() { previous_ = signal(SIGPIPE, SIG_IGN); }
  IgnoreBrokenPipe(const IgnoreBrokenPipe&) = delete;
  IgnoreBrokenPipe& operator=(const IgnoreBrokenPipe&) = delete;
  ~IgnoreBrokenPipe() { signal(SIGPIPE, previous_); }

 private:
  void (*previous_)(int) = SIG_DFL;
};

// --- Glyphs --------------------------------------------------------------------------------------

TEST(PosixConsoleGlyphTest, Utf8TerminalGetsTheCharacterInUtf8) {
  if (!locale_exists(kUtf8Locale)) GTEST_SKIP() << "no " << kUtf8Locale << " locale";
  PosixConsoleDevice device({.locale = kUtf8Locale});
  EXPECT_EQ(device.charset(), "UTF-8");
  struct Case {
    char32_t code_point;
    std::string glyph;
  };
  // Printable characters come back as their UTF-8 bytes: U+00FC is 3 * 64 + 60, giving C3 and BC.
  // Control characters, a surrogate and the first value past U+10FFFF come back as "?".
  const std::vector<Case> cases = {
      {U'A', "A"},
      {U' ', " "},
      {U'\u00FC', "\xC3\xBC"},
      {U'\u00A0', "\xC2\xA0"},
      {U'\u263A', "\xE2\x98\xBA"},
      {U'\u2302', "\xE2\x8C\x82"},
      {U'\U0001F600', "\xF0\x9F\x98\x80"},
      {U'\x1B', "?"},  // would start a terminal sequence
      {U'\r', "?"},
      {U'\x7F', "?"},
      {U'\u0085', "?"},  // a control character of the upper half
      {static_cast<char32_t>(0xD800), "?"},
      {static_cast<char32_t>(0x110000), "?"},
  };
  for (const Case& c : cases) {
    // The unary plus turns the char32_t into a plain integer, which the stream prints as a
    // hexadecimal number.
    EXPECT_EQ(device.screen_glyph(c.code_point), c.glyph) << "U+" << std::hex << +c.code_point;
  }
}

TEST(PosixConsoleGlyphTest, AsciiTerminalGetsOnePrintableByteEach) {
  PosixConsoleDevice device({.locale = "C"});
  EXPECT_NE(device.charset(), "UTF-8");
  EXPECT_EQ(device.screen_glyph(U'A'), "A");
  EXPECT_EQ(device.screen_glyph(U'~'), "~");
  EXPECT_EQ(device.screen_glyph(U'\x1B'), "?");
  const std::string u_umlaut = device.screen_glyph(U'\u00FC');
  // Either answer is accepted, since the transliteration belongs to the C library and differs
  // between systems.
  EXPECT_TRUE(u_umlaut == "u" || u_umlaut == "?") << u_umlaut;
  // Each glyph must keep to one column, whatever the nearest character is.
  for (const char32_t code_point : {U'\u00FC', U'\u00DF', U'\u00BD', U'\u203C', U'\u2500',
                                    U'\u2554', U'\u263A', U'\u00A0', U'\u03C0', U'\u2302'}) {
    const std::string glyph = device.screen_glyph(code_point);
    ASSERT_EQ(glyph.size(), 1u) << "U+" << std::hex << +code_point << ": " << glyph;
    // Where char is signed, a byte above 0x7F is negative and fails this lower bound; where it is
    // unsigned, it fails the upper one.
    EXPECT_GE(glyph[0], 0x20) << "U+" << std::hex << +code_point;
    EXPECT_LE(glyph[0], 0x7E) << "U+" << std::hex << +code_point;
  }
}

TEST(PosixConsoleGlyphTest, AsciiTerminalUsesTheNearestCharacter) {
  PosixConsoleDevice device({.locale = "C"});
  // The C library's transliteration knows a box line as a dash.
  EXPECT_EQ(device.screen_glyph(U'\u2500'), "-");
  // "!!" would take two columns for one byte.
  EXPECT_EQ(device.screen_glyph(U'\u203C'), "?");
}

// Code page 437 text as the terminal shows it: only the umlauts and ß change, and only
// where the character set lacks them.
TEST(PosixConsoleGlyphTest, UmlautsAreSpelledOutWithoutThem) {
  // The literal is split after \xE1 because a hexadecimal escape takes every hex digit that
  // follows, and the "e" would become part of it.
  const std::string text =
      "Gr\x81\xE1"
      "e \x8E\x99\x9A\x84\x94 ?\xAB";
  std::string spelled;
  std::string_view shown = text;
  PosixConsoleDevice ascii({.locale = "C"});
  ascii.show_text(shown, spelled);
  EXPECT_EQ(shown, "Gruesse AeOeUeaeoe ?\xAB");
  // The first call changed the view itself, so it is set back to the original text before the
  // second device gets it.
  shown = text;
  PosixConsoleDevice utf8({.locale = kUtf8Locale});
  utf8.show_text(shown, spelled);
  EXPECT_EQ(shown, text);
}

TEST(PosixConsoleGlyphTest, UnknownLocaleCountsAsC) {
  const PosixConsoleDevice plain({.locale = "C"});
  const PosixConsoleDevice unknown({.locale = "xx_NOWHERE.NOCHARSET"});
  EXPECT_EQ(unknown.charset(), plain.charset());
}

TEST(PosixConsoleGlyphTest, EnvironmentChoosesTheCharset) {
  if (!locale_exists(kUtf8Locale)) GTEST_SKIP() << "no " << kUtf8Locale << " locale";
  struct Case {
    const char* lc_all;
    bool utf8;
  };
  const char* outer = getenv("LC_ALL");
  // Copied because setenv may invalidate what getenv returned. After the loop the old pointer
  // serves only to tell a variable that was unset from one that was empty.
  const std::string saved = outer != nullptr ? outer : "";
  for (const Case c : {Case{kUtf8Locale, true}, Case{"C", false}}) {
    ASSERT_EQ(setenv("LC_ALL", c.lc_all, 1), 0);
    // A new device for each round: the character set is made on first use and then kept, so an
    // earlier device would not see the changed variable.
    PosixConsoleDevice device;
    EXPECT_EQ(device.charset() == "UTF-8", c.utf8) << c.lc_all;
    EXPECT_EQ(device.screen_glyph(U'\u00FC') == "\xC3\xBC", c.utf8) << c.lc_all;
  }
  if (outer != nullptr) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
}

// --- Console test and width ----------------------------------------------------------------------

TEST(PosixConsoleDeviceTest, PipesAreNotTheConsole) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  PosixConsoleDevice device({.input_fd = pipe.read_fd(), .output_fd = pipe.write_fd()});
  EXPECT_FALSE(device.is_console(StandardHandle::kInput));
  EXPECT_FALSE(device.is_console(StandardHandle::kOutput));
  EXPECT_EQ(device.screen_columns(), 0);
}

TEST(PosixConsoleDeviceTest, TerminalIsTheConsoleWithItsWidth) {
  Terminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal";
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  PosixConsoleDevice device({.input_fd = pipe.read_fd(), .output_fd = terminal.fd()});
  EXPECT_TRUE(device.is_console(StandardHandle::kOutput));
  EXPECT_FALSE(device.is_console(StandardHandle::kInput)) << "each handle is asked for itself";
  // One device answers for all three widths, so a width remembered from an earlier call would
  // fail. A terminal that reports 0 columns gives 0, just as a pipe does.
  for (const unsigned short columns : {132, 40, 0}) {
    ASSERT_TRUE(terminal.set_columns(columns));
    EXPECT_EQ(device.screen_columns(), columns);
  }
}

// --- Writing -------------------------------------------------------------------------------------

TEST(PosixConsoleDeviceTest, WriteDeliversEveryByteInOrder) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  PosixConsoleDevice device({.output_fd = pipe.write_fd()});
  std::string bytes;
  // Covers every byte value, zero and control bytes included. Nothing reads until the writes have
  // returned, so the pipe must hold all 4011 bytes (11 and 4000), or the write would block for
  // good.
  for (int i = 0; i < 4000; ++i) bytes += static_cast<char>(i % 256);
  device.write_output("Gr\x81\xE1 Gott\r\n");
  device.write_output(bytes);
  device.write_output("");
  EXPECT_EQ(pipe.drain(), "Gr\x81\xE1 Gott\r\n" + bytes);
}

TEST(PosixConsoleDeviceTest, ClosedPipeIsIgnoredAndLaterWritesGoThrough) {
  const IgnoreBrokenPipe ignore;
  Pipe broken;
  Pipe working;
  ASSERT_TRUE(broken.ok() && working.ok());
  // A descriptor of the test's own, which dup2 can later point at the other pipe while both Pipe
  // objects keep their ends. No Pipe owns it, so the test closes it by hand.
  const int fd = dup(broken.write_fd());
  ASSERT_GE(fd, 0);
  PosixConsoleDevice device({.output_fd = fd});
  broken.close_read();
  device.write_output("lost");
  // The same handle, now leading somewhere that reads: no failure is remembered.
  ASSERT_EQ(dup2(working.write_fd(), fd), fd);
  device.write_output("after");
  close(fd);
  EXPECT_EQ(working.drain(), "after");
}

TEST(PosixConsoleDeviceTest, FullPipeEndsTheWriteWithTheBytesSoFarInOrder) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  // Makes a full pipe answer EAGAIN; a blocking write would wait forever, as nothing reads until
  // it returns.
  ASSERT_EQ(fcntl(pipe.write_fd(), F_SETFL, O_NONBLOCK), 0);
  PosixConsoleDevice device({.output_fd = pipe.write_fd()});
  std::string bytes;
  // The pattern repeats every 251 bytes, which does not divide a page: losing 4096 bytes would
  // shift what follows by 80 and show in the comparison.
  for (int i = 0; i < 1 << 20; ++i) bytes += static_cast<char>(i % 251);
  device.write_output(bytes);  // must return although the pipe takes only part
  const std::string delivered = pipe.drain();
  ASSERT_FALSE(delivered.empty());
  ASSERT_LT(delivered.size(), bytes.size());
  EXPECT_EQ(delivered, bytes.substr(0, delivered.size()));
}

// Does nothing, but has to be a real handler: an ignored signal would not interrupt the write, and
// the default action would end the process.
extern "C" void on_alarm(int) {}

// A pipe write that a signal cuts short returns what it moved; the rest must follow.
// Signals arrive every 100 microseconds while a slow reader empties the pipe, so that
// the write is cut short many times over; every byte must come out once, in order.
TEST(PosixConsoleDeviceTest, AWriteCutShortBySignalsIsContinuedToTheEnd) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  std::string bytes;
  for (int i = 0; i < 4 << 20; ++i) bytes += static_cast<char>(i % 253);

  struct sigaction alarm_action = {};
  alarm_action.sa_handler = on_alarm;  // no SA_RESTART: the write returns short
  sigemptyset(&alarm_action.sa_mask);
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGALRM, &alarm_action, &previous), 0);
  // Only this thread takes the signal; the reader is started with it blocked.
  sigset_t alarm_only, old_mask;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  // A new thread inherits the mask of the one that starts it, so the signal is blocked before the
  // reader starts and unblocked here only afterwards.
  pthread_sigmask(SIG_BLOCK, &alarm_only, &old_mask);
  std::string received;
  std::thread reader([&] {
    char chunk[512];
    ssize_t n = 0;
    // Only 0, the end of the pipe, stops the reader; a failed read is simply tried again.
    while ((n = read(pipe.read_fd(), chunk, sizeof chunk)) != 0) {
      if (n > 0) received.append(chunk, static_cast<std::size_t>(n));
    }
  });
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  // The first pair is the interval, the second the time to the first signal. Both must be set: a
  // zero second pair, as in the stop value below, turns the timer off.
  const itimerval every = {{0, 100}, {0, 100}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
  PosixConsoleDevice device({.output_fd = pipe.write_fd()});
  device.write_output(bytes);
  const itimerval stop = {};
  setitimer(ITIMER_REAL, &stop, nullptr);
  // The reader sees the end only when the last write end is closed; joining before this would
  // never return.
  pipe.close_write();
  reader.join();
  // Restored only after the timer is stopped, since an alarm meeting the default action would end
  // the process.
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(received.size(), bytes.size());
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 4 MiB.
  EXPECT_TRUE(received == bytes) << "bytes lost or repeated";
}

}  // namespace
}  // namespace tastpatch::platform::posix
