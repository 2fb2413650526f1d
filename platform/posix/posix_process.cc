#include "platform/posix/posix_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "platform/posix/retry.h"

extern char** environ;

namespace tastpatch::platform::posix {
namespace {

constexpr int kTerminalFd = 0;
constexpr int kRestOfKeyMs = 50;  // a key's further codes arrive within this

// The snapshot of the terminal's mode. It is process-wide because the signal
// handlers that restore it can reach nothing else; `taken` says whether the
// terminal is in the run's mode now.
struct TerminalSnapshot {
  termios saved{};
  termios raw{};
  volatile std::sig_atomic_t taken = 0;
  char repair[64] = {};
  volatile std::sig_atomic_t repair_length = 0;
};
TerminalSnapshot g_terminal;

// Ctrl-Break: set by SIGINT, taken by the line input.
volatile std::sig_atomic_t g_break_requested = 0;

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// tcsetattr from a background process group would stop us with SIGTTOU;
// blocked, the change is made. Async-signal-safe.
void set_mode(int when, const termios& mode) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  (void)retry_on_eintr([&] { return tcsetattr(kTerminalFd, when, &mode); });
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Async-signal-safe: the screen first, then the mode it was drawn in.
void restore_now() {
  if (!g_terminal.taken) return;
  if (g_terminal.repair_length > 0) {
    (void)!write(kTerminalFd, g_terminal.repair, static_cast<std::size_t>(g_terminal.repair_length));
  }
  set_mode(TCSANOW, g_terminal.saved);
}

void raw_again_if_foreground() {
  if (g_terminal.taken && tcgetpgrp(kTerminalFd) == getpgrp()) set_mode(TCSANOW, g_terminal.raw);
}

void install(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTTOU);
  sigaction(signal_number, &action, nullptr);
}

extern "C" void on_break(int) { g_break_requested = 1; }

// Ends the retries of an interrupted wait for input.
[[nodiscard]] bool break_requested() { return g_break_requested != 0; }

// The default action ends the process; the terminal must not stay raw.
extern "C" void on_fatal(int signal_number) {
  const int saved_errno = errno;
  restore_now();
  raise(signal_number);  // the handler was reset on entry, so this ends us
  errno = saved_errno;
}

extern "C" void on_continue(int) {
  const int saved_errno = errno;
  raw_again_if_foreground();
  errno = saved_errno;
}

extern "C" void on_stop(int) {
  const int saved_errno = errno;
  restore_now();
  signal(SIGTSTP, SIG_DFL);
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, &old);
  raise(SIGTSTP);  // stopped here until continued
  sigprocmask(SIG_SETMASK, &old, nullptr);
  install(SIGTSTP, on_stop, 0);
  raw_again_if_foreground();
  errno = saved_errno;
}

[[nodiscard]] termios raw_mode(termios mode) {
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | BRKINT);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

}  // namespace

PosixProcess::~PosixProcess() { hand_back(); }

SystemVersion PosixProcess::version() { return {5, 0}; }

std::vector<std::string> PosixProcess::environment() {
  std::vector<std::string> strings;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    strings.emplace_back(*entry);
  }
  return strings;
}

void PosixProcess::take_over() {
  signal(SIGPIPE, SIG_IGN);  // a closed output is ignored, not fatal
  signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a short write: "Disk full"
  install(SIGINT, on_break, 0);
  for (const int signal_number : kFatalSignals) {
    install(signal_number, on_fatal, SA_RESETHAND | SA_NODEFER);
  }
  if (g_terminal.taken || !isatty(kTerminalFd) || tcgetattr(kTerminalFd, &g_terminal.saved) != 0) {
    return;
  }
  g_terminal.raw = raw_mode(g_terminal.saved);
  install(SIGTSTP, on_stop, 0);
  install(SIGCONT, on_continue, SA_RESTART);
  // TCSANOW keeps what was typed ahead; leaving canonical mode makes it readable.
  g_terminal.taken = 1;
  set_mode(TCSANOW, g_terminal.raw);

  int pending = 0;
  if (ioctl(kTerminalFd, FIONREAD, &pending) == 0 && pending > 0) {
    typed_ahead_.resize(static_cast<std::size_t>(pending));
    const ssize_t got = retry_on_eintr([&] { return read(kTerminalFd, typed_ahead_.data(), typed_ahead_.size()); });
    typed_ahead_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    std::replace(typed_ahead_.begin(), typed_ahead_.end(), '\n', '\r');
  }
}

void PosixProcess::hand_back() {
  if (!g_terminal.taken) return;
  set_mode(TCSADRAIN, g_terminal.saved);
  g_terminal.taken = 0;
}

void PosixProcess::set_screen_repair(std::string_view bytes) {
  g_terminal.repair_length = 0;  // never half a sequence for a handler
  const std::size_t length = std::min(bytes.size(), sizeof g_terminal.repair - 1);
  std::copy_n(bytes.data(), length, g_terminal.repair);
  g_terminal.repair_length = static_cast<std::sig_atomic_t>(length);
}

void PosixProcess::discard_type_ahead() {
  typed_ahead_.clear();
  if (g_terminal.taken) (void)tcflush(kTerminalFd, TCIFLUSH);
}

void PosixProcess::wait_for_key() {
  discard_type_ahead();
  char key = 0;
  if (retry_on_eintr([&] { return read(kTerminalFd, &key, 1); }) != 1) return;  // the terminal is gone
  pollfd more = {kTerminalFd, POLLIN, 0};
  (void)retry_on_eintr([&] { return poll(&more, 1, kRestOfKeyMs); });
  discard_type_ahead();
}

bool PosixProcess::take_break() {
  const bool requested = g_break_requested != 0;
  g_break_requested = 0;
  return requested;
}

// One byte of `fd`, or the Ctrl-Break that interrupted the wait for it.
InputByte PosixProcess::read_byte(int fd) {
  unsigned char byte = 0;
  const ssize_t got = retry_on_eintr([&] { return read(fd, &byte, 1); }, break_requested);
  if (got == 1) return {InputStatus::kByte, byte};
  if (got < 0 && errno == EINTR && take_break()) return {InputStatus::kBreak, 0};
  return {InputStatus::kEnd, 0};
}

InputByte PosixProcess::read_input() {
  if (take_break()) return {InputStatus::kBreak, 0};
  return read_byte(STDIN_FILENO);
}

InputByte PosixProcess::read_key(int timeout_ms) {
  if (!typed_ahead_.empty()) {
    const auto byte = static_cast<unsigned char>(typed_ahead_.front());
    typed_ahead_.erase(0, 1);
    return {InputStatus::kByte, byte};
  }
  pollfd key = {kTerminalFd, POLLIN, 0};
  const int ready = retry_on_eintr([&] { return poll(&key, 1, timeout_ms); }, break_requested);
  if (ready < 0 && errno == EINTR && take_break()) return {InputStatus::kBreak, 0};
  if (ready == 0) return {InputStatus::kTimeout, 0};
  return read_byte(kTerminalFd);
}

unsigned char PosixProcess::erase_character() {
  return g_terminal.taken ? g_terminal.saved.c_cc[VERASE] : 0x7F;
}

}  // namespace tastpatch::platform::posix
