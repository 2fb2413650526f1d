#include "platform/posix/posix_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <vector>

#include "platform/posix/own_files.h"
#include "platform/posix/retry.h"
#include "platform/posix/write_all.h"
#include "platform/process.h"

namespace tastpatch::platform::posix::terminal {
namespace {

// The snapshot of the terminal's mode and the screen repair. The handlers read them only
// after seeing the flag that publishes them, so each is stored before its flag, with a
// signal fence between.
struct Snapshot {
  termios saved{};
  termios raw{};
  char repair[kMaxScreenRepair] = {};
  std::size_t repair_length = 0;
  std::atomic<bool> taken{false};  // the terminal is in the run's mode now
  std::atomic<bool> repair_published{false};
  KeyMode mode = KeyMode::kRaw;
  bool installed = false;
  bool input_is_terminal = false;  // as take_over found it
};
Snapshot g_terminal;

// What the wake-up pipe reports; each lock-free, so a handler may set it.
std::atomic<bool> g_break{false};
std::atomic<bool> g_resize{false};
std::atomic<bool> g_continue{false};
int g_wake_read = -1;
int g_wake_write = -1;
static_assert(std::atomic<bool>::is_always_lock_free);

// Async-signal-safe, as everything below that a handler calls.
void wake() {
  if (g_wake_write < 0) return;
  const char byte = 1;
  (void)retry_on_eintr([&] { return write(g_wake_write, &byte, 1); });  // a full pipe wakes already
}

// tcsetattr from a background process group would stop us with SIGTTOU; blocked, the
// change is made.
[[nodiscard]] bool set_mode(int when, const termios& mode) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  (void)retry_on_eintr([&] { return sigprocmask(SIG_BLOCK, &ttou, &old); });
  const int result = retry_on_eintr([&] { return tcsetattr(kFd, when, &mode); });
  (void)retry_on_eintr([&] { return sigprocmask(SIG_SETMASK, &old, nullptr); });
  return result == 0;
}

// The screen first, then the mode it was drawn in.
void restore_now() {
  if (!g_terminal.taken.load()) return;
  if (g_terminal.repair_published.load()) {
    (void)write_all(kFd, {g_terminal.repair, g_terminal.repair_length});
  }
  (void)set_mode(TCSANOW, g_terminal.saved);
}

void raw_again_if_foreground() {
  if (!g_terminal.taken.load()) return;
  const pid_t foreground = retry_on_eintr([] { return tcgetpgrp(kFd); });
  if (foreground == getpgrp()) (void)set_mode(TCSANOW, g_terminal.raw);
}

void install(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTTOU);
  (void)retry_on_eintr([&] { return sigaction(signal_number, &action, nullptr); });
}

// Each handler keeps errno for the code it interrupted.
class SavedErrno {
 public:
  SavedErrno() : value_(errno) {}
  ~SavedErrno() { errno = value_; }
  SavedErrno(const SavedErrno&) = delete;
  SavedErrno& operator=(const SavedErrno&) = delete;

 private:
  int value_;
};

extern "C" void on_break(int) {
  const SavedErrno saved;
  g_break.store(true);
  wake();
}

extern "C" void on_resize(int) {
  const SavedErrno saved;
  g_resize.store(true);
  wake();
}

extern "C" void on_continue(int) {
  const SavedErrno saved;
  raw_again_if_foreground();
  g_continue.store(true);
  wake();
}

// The default action ends the process; the terminal must not stay raw. The handler was
// reset on entry, so raising the signal again ends us as it would have.
extern "C" void on_fatal(int signal_number) {
  const SavedErrno saved;
  restore_now();
  raise(signal_number);
}

// A signal sent to end us: while the run has a file of its own on the disk it is posted,
// and the run's next step removes that file and ends by it.
extern "C" void on_ending(int signal_number) {
  const SavedErrno saved;
  if (!own_files::post(signal_number)) end_by_signal(signal_number);
  wake();  // a wait for a key acts on it too
}

extern "C" void on_stop(int) {
  const SavedErrno saved;
  restore_now();
  install(SIGTSTP, SIG_DFL, 0);
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  (void)retry_on_eintr([&] { return sigprocmask(SIG_UNBLOCK, &tstp, &old); });
  raise(SIGTSTP);  // stopped here until continued
  (void)retry_on_eintr([&] { return sigprocmask(SIG_SETMASK, &old, nullptr); });
  install(SIGTSTP, on_stop, 0);
  raw_again_if_foreground();
  g_continue.store(true);
  wake();
}

// Every signal whose default action ends the process, but SIGINT, which is Ctrl-Break here,
// and SIGPIPE and SIGXFSZ, which the run ignores, in two kinds: those that a fault of the
// program raises, which end it at once, and those sent to end it. The real-time signals
// are sent.
[[nodiscard]] std::vector<int> fault_signals() {
  return {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
}

[[nodiscard]] std::vector<int> sent_signals() {
  std::vector<int> signals = {SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
                              SIGTERM, SIGVTALRM, SIGPROF, SIGIO,   SIGXCPU};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) signals.push_back(number);
  return signals;
}

[[nodiscard]] termios raw_mode(termios mode) {
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | BRKINT);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

// What tcgetattr gives back of a mode: a terminal may take only part of it.
[[nodiscard]] bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME];
}

// The wake-up pipe, away from the standard descriptors whatever is open.
void make_wake_pipe() {
  int ends[2];
  if (retry_on_eintr([&] { return pipe2(ends, O_NONBLOCK | O_CLOEXEC); }) != 0) return;
  for (int& end : ends) {
    if (end > STDERR_FILENO) continue;
    const int moved =
        retry_on_eintr([&] { return fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); });
    (void)close(end);  // never repeated: the descriptor is released even on EINTR
    end = moved;
  }
  if (ends[0] < 0 || ends[1] < 0) {
    for (const int end : ends) {
      if (end >= 0) (void)close(end);
    }
    return;
  }
  g_wake_read = ends[0];
  g_wake_write = ends[1];
}

[[nodiscard]] bool exchange(std::atomic<bool>& flag) { return flag.exchange(false); }

// Takes the terminal raw; false when it refuses, with its mode as it was.
[[nodiscard]] bool take_raw_mode() {
  termios found{};
  if (retry_on_eintr([&] { return tcgetattr(kFd, &found); }) != 0) return false;
  g_terminal.saved = found;
  g_terminal.raw = raw_mode(found);
  std::atomic_signal_fence(std::memory_order_release);
  // Published before the change, so that a signal meanwhile puts the found mode back.
  g_terminal.taken.store(true);
  termios now{};
  const bool set = set_mode(TCSANOW, g_terminal.raw) &&
                   retry_on_eintr([&] { return tcgetattr(kFd, &now); }) == 0 &&
                   same_mode(now, g_terminal.raw);
  if (set) return true;
  (void)set_mode(TCSANOW, g_terminal.saved);
  g_terminal.taken.store(false);
  return false;
}

}  // namespace

void end_by_signal(int signal_number) {
  restore_now();
  install(signal_number, SIG_DFL, 0);
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, signal_number);
  (void)retry_on_eintr([&] { return sigprocmask(SIG_UNBLOCK, &ending, nullptr); });
  raise(signal_number);
  _exit(128 + signal_number);  // a default action that does not end the process: none here
}

void take_over() {
  if (g_terminal.installed) return;
  g_terminal.installed = true;
  make_wake_pipe();
  // What every run needs, a stream's too.
  install(SIGPIPE, SIG_IGN, 0);  // a closed output is ignored, not fatal
  install(SIGXFSZ, SIG_IGN, 0);  // a file-size limit is a short write: "Disk full"
  install(SIGINT, on_break, 0);  // Ctrl-C is the break key, whatever the input is
  g_terminal.input_is_terminal = isatty(kFd) == 1;
  if (!g_terminal.input_is_terminal) {
    // No mode to put back on a stream; the signals most often sent to end a program still
    // take the run's own files with them.
    for (const int signal_number : {SIGHUP, SIGQUIT, SIGTERM}) {
      install(signal_number, on_ending, SA_RESTART);
    }
    return;
  }
  // The rest concerns a terminal whose mode is ours: a resize is drawn for, and every
  // way out puts the mode back, which the system's default actions would not.
  install(SIGWINCH, on_resize, SA_RESTART);
  for (const int signal_number : fault_signals()) {
    install(signal_number, on_fatal, SA_RESETHAND | SA_NODEFER);
  }
  for (const int signal_number : sent_signals()) install(signal_number, on_ending, SA_RESTART);
  install(SIGTSTP, on_stop, 0);
  install(SIGCONT, on_continue, SA_RESTART);
  // TCSANOW keeps what was typed ahead; leaving canonical mode makes it readable.
  if (take_raw_mode()) {
    g_terminal.mode = KeyMode::kRaw;
    return;
  }
  termios found{};
  const bool echoes =
      retry_on_eintr([&] { return tcgetattr(kFd, &found); }) == 0 && (found.c_lflag & ECHO) != 0;
  g_terminal.mode = echoes ? KeyMode::kEchoedLines : KeyMode::kLines;
}

void hand_back() {
  if (!g_terminal.taken.load()) return;
  (void)set_mode(TCSADRAIN, g_terminal.saved);
  g_terminal.taken.store(false);
}

bool set_screen_repair(std::string_view bytes) {
  if (bytes.size() > sizeof g_terminal.repair) return false;
  g_terminal.repair_published.store(false);  // never half a sequence for a handler
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::copy_n(bytes.data(), bytes.size(), g_terminal.repair);
  g_terminal.repair_length = bytes.size();
  std::atomic_signal_fence(std::memory_order_release);
  g_terminal.repair_published.store(!bytes.empty());
  return true;
}

KeyMode key_mode() { return g_terminal.mode; }

bool taken() { return g_terminal.taken.load(); }

bool input_is_terminal() {
  return g_terminal.installed ? g_terminal.input_is_terminal : isatty(kFd) == 1;
}

int wake_fd() { return g_wake_read; }

void drain_wakeups() {
  if (g_wake_read < 0) return;
  char bytes[64];
  while (retry_on_eintr([&] { return read(g_wake_read, bytes, sizeof bytes); }) > 0) {
  }
}

bool take_break() { return exchange(g_break); }

bool take_resize() { return exchange(g_resize); }

bool take_continue() { return exchange(g_continue); }

}  // namespace tastpatch::platform::posix::terminal
