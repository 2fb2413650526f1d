#include "tests/support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tastpatch::testing {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the error from errno, so await_start and flush, which hold an earlier error in a variable,
// store it back there before calling.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) fail("fcntl O_NONBLOCK");
}

// Descriptors that only the child needs; closed here once it has them.
struct ChildFds {
  // The destructor covers the case that start throws half way. On the normal path start has
  // already closed these and left -1 in each, so nothing is closed twice.
  std::vector<int> fds;
  ChildFds() = default;
  ChildFds(const ChildFds&) = delete;
  ChildFds& operator=(const ChildFds&) = delete;
  ~ChildFds() {
    for (int& fd : fds) close_fd(fd);
  }
};

// What a child that could not start the program tells the parent.
struct ChildFailure {
  // Plain data of fixed size, sent through a pipe by a single small write, so it does not arrive
  // mixed with another one.
  int error = 0;
  char step[28] = {};
};

// Everything the child needs, ready before fork: after it only async-signal-safe calls.
struct ExecPlan {
  // The pointers here and in the two vectors borrow from the PtyOptions, which must outlive the
  // fork. A null `dir` leaves the child in the current directory.
  const char* path = nullptr;
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* dir = nullptr;
  std::array<int, 3> fds = {-1, -1, -1};
  int slave = -1;
  int failures = -1;               // write end of the pipe for a ChildFailure; closed by exec
  int reports = -1;                // kForegroundJob: write end for the leader's reports
  std::vector<int> leader_closes;  // everything the stand-in leader must not hold
};

[[noreturn]] void child_fail(int fd, const char* step) {
  ChildFailure failure;
  // errno is saved first, before the write can change it. The copy below stops at 27 characters,
  // so the zeroed array always keeps a terminator. Exit code 127 means the failure was passed on,
  // 126 that even this was impossible.
  failure.error = errno;
  for (std::size_t i = 0; i + 1 < sizeof failure.step && step[i] != '\0'; ++i) {
    failure.step[i] = step[i];
  }
  if (write(fd, &failure, sizeof failure) < 0) _exit(126);
  _exit(127);
}

[[noreturn]] void exec_program(const ExecPlan& plan) {
  for (int i = 0; i < 3; ++i) {
    // The copies on 0, 1 and 2 lack the close-on-exec flag and survive execve, while the
    // descriptors they were made from disappear.
    if (dup2(plan.fds[i], i) < 0) child_fail(plan.failures, "dup2");
  }
  // This comes before execve, so a relative program path is looked up from the new directory.
  if (plan.dir != nullptr && chdir(plan.dir) != 0) child_fail(plan.failures, "chdir");
  // The program starts as a shell would start it, whatever this test process has set.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  // SIGKILL and SIGSTOP cannot be changed; sigaction merely fails for them, which is why its
  // result is not looked at.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  // The signal mask survives execve. Without this the program would start with SIGCHLD, SIGHUP and
  // SIGTTOU blocked by run_leader.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.path, plan.argv.data(), plan.envp.data());
  child_fail(plan.failures, "execve");
}

void take_terminal(const ExecPlan& plan) {
  // setsid has to come first: a controlling terminal can be taken only by a session leader that
  // has none yet.
  if (setsid() < 0) child_fail(plan.failures, "setsid");
  if (ioctl(plan.slave, TIOCSCTTY, 0) < 0) child_fail(plan.failures, "TIOCSCTTY");
}

void report(int fd, int value) {
  // Each report is one int, first the program's process id and then its wait statuses. The reading
  // side splits the stream by that size alone.
  if (write(fd, &value, sizeof value) != sizeof value) _exit(126);
}

// The stand-in for a job-control shell: holds the session, runs the program as the
// foreground process group and reports each of its wait statuses.
[[noreturn]] void run_leader(const ExecPlan& plan) {
  take_terminal(plan);
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGHUP);
  // Blocked before the fork, so the SIGCHLD of a program that ends at once stays pending until
  // sigwait takes it.
  sigprocmask(SIG_BLOCK, &watched, nullptr);
  const pid_t program = fork();
  if (program < 0) child_fail(plan.failures, "fork");
  if (program == 0) {
    if (setpgid(0, 0) != 0) child_fail(plan.failures, "setpgid");
    // A background group may take the terminal only with SIGTTOU held off.
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, nullptr);
    if (tcsetpgrp(plan.slave, getpid()) != 0) child_fail(plan.failures, "tcsetpgrp");
    exec_program(plan);
  }
  // The result is ignored because this call fails harmlessly when the program has already passed
  // its exec.
  setpgid(program, program);  // also here, so neither side races the other
  // This process never calls exec, so close-on-exec does nothing for it. If it kept the write end
  // of the failure pipe, await_start would wait for an end of file that never comes.
  for (int fd : plan.leader_closes) close(fd);
  report(plan.reports, program);
  for (;;) {
    int sig = 0;
    if (sigwait(&watched, &sig) != 0) continue;
    if (sig == SIGHUP) {  // the terminal hung up: pass it on, as a shell does
      kill(-program, SIGHUP);
      // A stopped program cannot act on SIGHUP until it is continued.
      kill(-program, SIGCONT);
      continue;
    }
    int status = 0;
    // Several state changes can merge into one pending SIGCHLD, so statuses are collected until
    // none is left. A stop, for example, is reported and the loop goes on, while an exit or a
    // death by signal is the last report.
    while (waitpid(program, &status, WNOHANG | WUNTRACED | WCONTINUED) > 0) {
      report(plan.reports, status);
      if (WIFEXITED(status) || WIFSIGNALED(status)) _exit(0);
    }
  }
}

void set_cc(termios& t, int index, int value) { t.c_cc[index] = static_cast<cc_t>(value); }

// One bit or one field of a termios flag word with the name to print for it. Names that not every
// system defines are guarded by #ifdef in the tables.
struct Flag {
  tcflag_t mask;
  const char* name;
};

// Single bits read +NAME or -NAME; fields of several bits NAME old -> new.
constexpr Flag kInputFlags[] = {
    {IGNBRK, "IGNBRK"},   {BRKINT, "BRKINT"}, {IGNPAR, "IGNPAR"}, {PARMRK, "PARMRK"},
    {INPCK, "INPCK"},     {ISTRIP, "ISTRIP"}, {INLCR, "INLCR"},   {IGNCR, "IGNCR"},
    {ICRNL, "ICRNL"},     {IXON, "IXON"},     {IXANY, "IXANY"},   {IXOFF, "IXOFF"},
#ifdef IUCLC
    {IUCLC, "IUCLC"},
#endif
#ifdef IMAXBEL
    {IMAXBEL, "IMAXBEL"},
#endif
#ifdef IUTF8
    {IUTF8, "IUTF8"},
#endif
};

constexpr Flag kOutputFlags[] = {
    {OPOST, "OPOST"},
#ifdef OLCUC
    {OLCUC, "OLCUC"},
#endif
    {ONLCR, "ONLCR"},   {OCRNL, "OCRNL"}, {ONOCR, "ONOCR"}, {ONLRET, "ONLRET"},
    {OFILL, "OFILL"},   {OFDEL, "OFDEL"}, {NLDLY, "NLDLY"}, {CRDLY, "CRDLY"},
    {TABDLY, "TABDLY"}, {BSDLY, "BSDLY"}, {VTDLY, "VTDLY"}, {FFDLY, "FFDLY"},
};

// On Linux the CBAUDEX bit lies inside CBAUD, so a change of that bit is shown by both entries.
constexpr Flag kControlFlags[] = {
    {CSIZE, "CSIZE"},     {CSTOPB, "CSTOPB"}, {CREAD, "CREAD"},   {PARENB, "PARENB"},
    {PARODD, "PARODD"},   {HUPCL, "HUPCL"},   {CLOCAL, "CLOCAL"},
#ifdef CBAUD
    {CBAUD, "CBAUD"},
#endif
#ifdef CBAUDEX
    {CBAUDEX, "CBAUDEX"},
#endif
#ifdef CIBAUD
    {CIBAUD, "CIBAUD"},
#endif
#ifdef CMSPAR
    {CMSPAR, "CMSPAR"},
#endif
#ifdef CRTSCTS
    {CRTSCTS, "CRTSCTS"},
#endif
};

constexpr Flag kLocalFlags[] = {
    {ISIG, "ISIG"},       {ICANON, "ICANON"},
#ifdef XCASE
    {XCASE, "XCASE"},
#endif
    {ECHO, "ECHO"},       {ECHOE, "ECHOE"},   {ECHOK, "ECHOK"},
    {ECHONL, "ECHONL"},   {NOFLSH, "NOFLSH"}, {TOSTOP, "TOSTOP"},
#ifdef ECHOCTL
    {ECHOCTL, "ECHOCTL"},
#endif
#ifdef ECHOPRT
    {ECHOPRT, "ECHOPRT"},
#endif
#ifdef ECHOKE
    {ECHOKE, "ECHOKE"},
#endif
#ifdef FLUSHO
    {FLUSHO, "FLUSHO"},
#endif
#ifdef PENDIN
    {PENDIN, "PENDIN"},
#endif
    {IEXTEN, "IEXTEN"},
#ifdef EXTPROC
    {EXTPROC, "EXTPROC"},
#endif
};

// Pairs an index into c_cc with its name. Two names may have the same index on systems where VMIN
// and VTIME share slots with VEOF and VEOL.
struct Slot {
  int index;
  const char* name;
};

constexpr Slot kSlots[] = {
    {VINTR, "VINTR"},       {VQUIT, "VQUIT"}, {VERASE, "VERASE"}, {VKILL, "VKILL"},
    {VEOF, "VEOF"},         {VTIME, "VTIME"}, {VMIN, "VMIN"},     {VSTART, "VSTART"},
    {VSTOP, "VSTOP"},       {VSUSP, "VSUSP"}, {VEOL, "VEOL"},
#ifdef VSWTC
    {VSWTC, "VSWTC"},
#endif
#ifdef VREPRINT
    {VREPRINT, "VREPRINT"},
#endif
#ifdef VDISCARD
    {VDISCARD, "VDISCARD"},
#endif
#ifdef VWERASE
    {VWERASE, "VWERASE"},
#endif
#ifdef VLNEXT
    {VLNEXT, "VLNEXT"},
#endif
#ifdef VEOL2
    {VEOL2, "VEOL2"},
#endif
};

// `digits` is a minimum that pads with zeros: hex(3, 2) gives "0x03", and hex(0x123, 2) still
// gives "0x123".
std::string hex(unsigned long value, int digits = 1) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*lx", digits, value);
  return text;
}

std::string flag_difference(const char* field, tcflag_t before, tcflag_t after,
                            std::span<const Flag> flags) {
  // Equal words give an empty string. Otherwise one line results: going from ICRNL | IXON to IXON
  // gives "c_iflag: -ICRNL".
  if (before == after) return "";
  std::string line = field;
  line += ":";
  tcflag_t named = 0;
  for (const Flag& flag : flags) {
    // Collected before the test for a change, so that `named` ends up covering the whole table and
    // the remainder below holds nothing but unlisted bits.
    named |= flag.mask;
    const tcflag_t old_bits = before & flag.mask;
    const tcflag_t new_bits = after & flag.mask;
    if (old_bits == new_bits) continue;
    // A power of two has no bit in common with itself minus one. ECHO passes as a single bit,
    // while CSIZE has two bits and is shown with its old and new value.
    if ((flag.mask & (flag.mask - 1)) == 0) {
      line += new_bits != 0 ? " +" : " -";
      line += flag.name;
    } else {
      line += std::string(" ") + flag.name + " " + hex(old_bits) + " -> " + hex(new_bits);
    }
  }
  if (((before ^ after) & ~named) != 0) {
    line += " other " + hex(before & ~named) + " -> " + hex(after & ~named);
  }
  return line + "\n";
}

std::string baud(speed_t speed) {
  struct Rate {
    speed_t code;
    long value;
  };
  static constexpr Rate kRates[] = {
      {B0, 0},         {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},
      {B150, 150},     {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},
      {B1800, 1800},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
      {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
  };
  // A speed_t is a code that need not equal the rate, so it is looked up. A speed missing from the
  // table is shown by its code.
  for (const Rate& rate : kRates) {
    if (rate.code == speed) return std::to_string(rate.value);
  }
  return "code " + std::to_string(speed);
}

// Where each of the program's standard streams goes: the terminal, a file opened for it, or a
// pipe whose end on this side goes into `pipes`.
void connect_streams(const PtyOptions& options, ExecPlan& plan, ChildFds& child_fds,
                     std::array<int, 3>& pipes) {
  for (int i = 0; i < 3; ++i) {
    const Stream& stream = options.streams[static_cast<std::size_t>(i)];
    if (stream.kind == Stream::Kind::kTerminal) {
      // The slave belongs to the session and is not added to child_fds, so it stays open on this
      // side.
      plan.fds[i] = plan.slave;
    } else if (stream.kind == Stream::Kind::kFile) {
      fs::path path = stream.path;
      // The file is opened here, before the child changes directory, so a relative path has to be
      // joined to the working directory by hand.
      if (path.is_relative() && !options.working_dir.empty()) path = options.working_dir / path;
      const int flags = i == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
      const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
      if (fd < 0) fail("open " + path.string());
      child_fds.fds.push_back(fd);
      plan.fds[i] = fd;
    } else {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe2");
      // ends[0] is the read end and ends[1] the write end. This side writes to stream 0 and reads
      // streams 1 and 2.
      const int ours = i == 0 ? ends[1] : ends[0];
      child_fds.fds.push_back(i == 0 ? ends[0] : ends[1]);
      pipes[i] = ours;
      // The loops in read_pipe and flush run until EAGAIN; on a blocking descriptor they would
      // hang.
      set_nonblocking(ours);
      // O_NONBLOCK belongs to the open file, not to the descriptor number, so the program finds it
      // set on its standard stream after dup2.
      if (stream.nonblocking) set_nonblocking(child_fds.fds.back());
      plan.fds[i] = child_fds.fds.back();
    }
  }
}

void plan_command(const PtyOptions& options, ExecPlan& plan) {
  plan.path = options.program.c_str();
  plan.argv.push_back(const_cast<char*>(plan.path));
  for (const std::string& arg : options.args) plan.argv.push_back(const_cast<char*>(arg.c_str()));
  plan.argv.push_back(nullptr);
  for (const std::string& entry : options.env) {
    plan.envp.push_back(const_cast<char*>(entry.c_str()));
  }
  plan.envp.push_back(nullptr);
  if (!options.working_dir.empty()) plan.dir = options.working_dir.c_str();
}

constexpr Timeout kSlice{10};  // how often a session leader's wait status is looked at

}  // namespace

termios sane_modes() {
  // Starts from zero, so flags and slots not set below stay 0.
  termios t = {};
  t.c_iflag = BRKINT | ICRNL | IXON;
#ifdef IMAXBEL
  t.c_iflag |= IMAXBEL;
#endif
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK;
#ifdef ECHOCTL
  t.c_lflag |= ECHOCTL;
#endif
#ifdef ECHOKE
  t.c_lflag |= ECHOKE;
#endif
  // VMIN and VTIME first: where they share slots with VEOF and VEOL, the line mode's values win.
  set_cc(t, VMIN, 1);
  set_cc(t, VTIME, 0);
  set_cc(t, VINTR, 0x03);
  set_cc(t, VQUIT, 0x1C);
  set_cc(t, VERASE, 0x7F);
  set_cc(t, VKILL, 0x15);
  set_cc(t, VEOF, 0x04);
  set_cc(t, VEOL, 0);
  set_cc(t, VSTART, 0x11);
  set_cc(t, VSTOP, 0x13);
  set_cc(t, VSUSP, 0x1A);
#ifdef VREPRINT
  set_cc(t, VREPRINT, 0x12);
#endif
#ifdef VDISCARD
  set_cc(t, VDISCARD, 0x0F);
#endif
#ifdef VWERASE
  set_cc(t, VWERASE, 0x17);
#endif
#ifdef VLNEXT
  set_cc(t, VLNEXT, 0x16);
#endif
  // Set after c_cflag has been assigned, because on Linux the speed is also kept in bits of that
  // word and a later assignment would erase it.
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

// An empty result means that the two settings agree. On Linux a changed speed can show up twice,
// in c_cflag and in the speed lines at the end.
std::string mode_difference(const termios& before, const termios& after) {
  std::string result = flag_difference("c_iflag", before.c_iflag, after.c_iflag, kInputFlags);
  result += flag_difference("c_oflag", before.c_oflag, after.c_oflag, kOutputFlags);
  result += flag_difference("c_cflag", before.c_cflag, after.c_cflag, kControlFlags);
  result += flag_difference("c_lflag", before.c_lflag, after.c_lflag, kLocalFlags);
  for (int i = 0; i < NCCS; ++i) {
    if (before.c_cc[i] == after.c_cc[i]) continue;
    std::string name = std::to_string(i);
    for (const Slot& slot : kSlots) {
      // The loop does not stop at a match, so where two names share a slot the later table entry
      // wins, for example VMIN over VEOF. A slot without a name keeps its number.
      if (slot.index == i) name = slot.name;
    }
    result += "c_cc[" + name + "]: " + hex(before.c_cc[i], 2) + " -> " + hex(after.c_cc[i], 2);
    result += "\n";
  }
#if defined(__linux__)
  if (before.c_line != after.c_line) {
    result += "c_line: " + std::to_string(before.c_line) + " -> " + std::to_string(after.c_line);
    result += "\n";
  }
#endif
  if (cfgetispeed(&before) != cfgetispeed(&after)) {
    result += "ispeed: " + baud(cfgetispeed(&before)) + " -> " + baud(cfgetispeed(&after)) + "\n";
  }
  if (cfgetospeed(&before) != cfgetospeed(&after)) {
    result += "ospeed: " + baud(cfgetospeed(&before)) + " -> " + baud(cfgetospeed(&after)) + "\n";
  }
  return result;
}

std::string visible(std::string_view bytes) {
  std::string result;
  for (const char c : bytes) {
    // char may be signed; without the cast a byte such as 0x9A could be negative and come out with
    // a long run of leading f digits.
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '\r':
        result += "\\r";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\t':
        result += "\\t";
        break;
      case 0x1B:
        result += "\\e";
        break;
      // A backslash is doubled, so that a drawn "\n" of two characters differs from a line feed.
      case '\\':
        result += "\\\\";
        break;
      default:
        // Printable ASCII stays as it is. For 0x9A, hex gives "0x9a", and dropping its first two
        // characters leaves "\x9a".
        if (byte >= 0x20 && byte < 0x7F)
          result += c;
        else
          result += "\\x" + hex(byte, 2).substr(2);
    }
  }
  return result;
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.signal != 0) {
    return out << "killed by signal " << status.signal << " (" << strsignal(status.signal) << ")";
  }
  return out << "exit code " << status.exit_code;
}

PtySession::PtySession(const PtyOptions& options)
    : launch_(options.launch),
      cursor_report_(options.cursor_report),
      cursor_row_(options.cursor_row),
      cursor_column_(options.cursor_column),
      locate_(options.locate),
      terminal_kind_(options.terminal_kind) {
  try {
    start(options);
  } catch (...) {
    release();
    throw;
  }
}

PtySession::~PtySession() { release(); }

void PtySession::start(const PtyOptions& options) {
  // The terminal comes first, because connect_streams hands its slave side to the child.
  open_terminal(options);
  ExecPlan plan;
  ChildFds child_fds;
  plan.slave = slave_;
  connect_streams(options, plan, child_fds, pipes_);
  plan_command(options, plan);

  int failures[2];
  // A successful exec closes the child's write end by itself, so end of file reports success and
  // bytes report a failure.
  if (pipe2(failures, O_CLOEXEC) != 0) fail("pipe2");
  child_fds.fds.push_back(failures[1]);
  plan.failures = failures[1];
  if (launch_ == Launch::kForegroundJob) {
    int reports[2] = {-1, -1};
    if (pipe2(reports, O_CLOEXEC) != 0) {
      close(failures[0]);
      fail("pipe2");
    }
    reports_ = reports[0];
    child_fds.fds.push_back(reports[1]);
    plan.reports = reports[1];
    plan.leader_closes = child_fds.fds;
    // The leader writes its reports to this end, so it is taken off the list of what the leader
    // closes.
    std::erase(plan.leader_closes, reports[1]);
    // The fork copies the parent's ends too. A leader that kept the master would prevent the
    // hangup in hang_up, and one that kept the input pipe's write end would withhold end of file
    // after close_input.
    for (const int fd : {master_, slave_, pipes_[0], pipes_[1], pipes_[2], failures[0], reports_}) {
      if (fd >= 0) plan.leader_closes.push_back(fd);
    }
  }

  const pid_t child = fork();
  if (child < 0) {
    close(failures[0]);
    fail("fork");
  }
  if (child == 0) {
    if (launch_ == Launch::kForegroundJob) run_leader(plan);
    take_terminal(plan);
    exec_program(plan);
  }
  if (launch_ == Launch::kForegroundJob)
    leader_ = child;
  else
    pid_ = child;
  // The parent's copy of the failure pipe's write end has to go before await_start, or its read
  // would never see end of file.
  for (int& fd : child_fds.fds) close_fd(fd);
  await_start(child, failures[0], options.program);
}

void PtySession::open_terminal(const PtyOptions& options) {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) fail("openpty");
  for (const int fd : {master_, slave_}) {
    // openpty sets no close-on-exec flag, and the program must not inherit the master of its own
    // terminal.
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) fail("fcntl FD_CLOEXEC");
  }
  set_nonblocking(master_);
  // Set here rather than trusted to the system's defaults for a new terminal.
  const termios modes = options.modes.value_or(sane_modes());
  if (tcsetattr(slave_, TCSANOW, &modes) != 0) fail("tcsetattr");
  // Read back rather than copied from `modes`, since tcsetattr also succeeds when just part of the
  // request was carried out.
  start_modes_ = terminal_modes();
  resize(options.rows, options.columns);
}

void PtySession::await_start(pid_t child, int failures, const fs::path& path) {
  // End of file here means the program has been started: exec closed the last write end.
  ChildFailure failure;
  ssize_t got;
  do {
    got = read(failures, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(failures);
  if (got != 0) {
    // The child has failed and is about to exit, so it is reaped here. With both ids at -1,
    // release has no process left to kill.
    waitpid(child, nullptr, 0);
    leader_ = pid_ = -1;
    // A complete record carries the child's own errno; a failed or short read is reported as
    // EPROTO.
    errno = got == sizeof failure ? failure.error : EPROTO;
    fail("starting " + path.string() + ": " + failure.step);
  }
  if (launch_ == Launch::kForegroundJob) {
    int program = -1;
    do {
      // The first int on this pipe is the process id. The read must block until it is there, so
      // the pipe becomes nonblocking only afterwards.
      got = read(reports_, &program, sizeof program);
    } while (got < 0 && errno == EINTR);
    if (got != sizeof program) throw std::runtime_error("the session leader gave no process id");
    pid_ = program;
    set_nonblocking(reports_);
  }
}

void PtySession::release() {
  // The program leads its own process group in both launch modes, so the negative id reaches its
  // children in that group as well. Once it has ended, the number may have been reused.
  if (pid_ > 0 && !ended_) ::kill(-pid_, SIGKILL);
  if (leader_ > 0) {
    ::kill(leader_, SIGKILL);
    // Only the leader is this process's child in this mode; the program is the leader's child and
    // cannot be waited for here.
    waitpid(leader_, nullptr, 0);
    leader_ = -1;
  } else if (launch_ == Launch::kSessionLeader && pid_ > 0 && !ended_) {
    waitpid(pid_, nullptr, 0);
  }
  close_fd(master_);
  close_fd(slave_);
  for (int& fd : pipes_) close_fd(fd);
  close_fd(reports_);
}

void PtySession::send(std::string_view bytes, Timeout timeout) {
  // Bytes go behind those still queued, which keeps their order. Returning means that the terminal
  // has taken them, not that the program has read them.
  unsent_.append(bytes);
  wait_flushed(timeout);
}

void PtySession::send_input(std::string_view bytes, Timeout timeout) {
  if (pipes_[0] < 0) throw std::logic_error("standard input is not an open pipe");
  unsent_input_.append(bytes);
  wait_flushed(timeout);
}

void PtySession::close_input() { close_fd(pipes_[0]); }

void PtySession::wait_flushed(Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  flush();
  while (!unsent_.empty() || !unsent_input_.empty()) {
    // Rounded up, so that 0.4 ms left becomes a wait of 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<Timeout>(deadline - Clock::now());
    if (left <= Timeout::zero()) {
      throw std::runtime_error(std::to_string(unsent_.size() + unsent_input_.size()) +
                               " bytes not taken within " + std::to_string(timeout.count()) +
                               " ms; " + describe_state());
    }
    // Output is read while input waits. Otherwise a program blocked on a full terminal would never
    // come to read, and both sides would stand still.
    pump(left);
  }
}

::testing::AssertionResult PtySession::read_until(std::string_view needle, Timeout timeout) {
  std::size_t at = std::string::npos;
  ::testing::AssertionResult result = read_until(
      [&] {
        // The search starts behind the previous match, so text found once is not found again by
        // the next call.
        at = output_.find(needle, matched_);
        return at != std::string::npos;
      },
      timeout);
  if (!result) {
    return ::testing::AssertionFailure()
           << "no \"" << visible(needle) << "\" on the terminal: " << result.message();
  }
  // With the needle at offset 15 and 4 bytes long, the next search starts at 19. After a failure
  // matched_ stays put, and the message shows everything since the last match.
  matched_ = at + needle.size();
  return result;
}

::testing::AssertionResult PtySession::read_until(const std::function<bool()>& done,
                                                  Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so a condition that already holds succeeds even with a timeout
    // of zero.
    if (done()) return ::testing::AssertionSuccess();
    if (ended_) {
      // The end can be noticed while output is still waiting to be read, so the condition gets one
      // more test after the rest is in.
      drain();
      if (done()) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "the program ended first; " << describe_state();
    }
    const auto left = std::chrono::ceil<Timeout>(deadline - Clock::now());
    if (left <= Timeout::zero()) {
      return ::testing::AssertionFailure()
             << "not within " << timeout.count() << " ms; " << describe_state();
    }
    pump(left);
  }
}

const std::string& PtySession::piped_output(int stream) const {
  // Stream 0 is the program's input and has nothing to collect.
  if (stream != 1 && stream != 2) throw std::out_of_range("only output streams are collected");
  return piped_[static_cast<std::size_t>(stream)];
}

std::optional<ExitStatus> PtySession::wait_exit(Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!ended_) {
    const auto left = std::chrono::ceil<Timeout>(deadline - Clock::now());
    // On a timeout the program goes on running, and the call can be repeated.
    if (left <= Timeout::zero()) return std::nullopt;
    pump(left);
  }
  // Fetches what was written just before the end, so the output is complete when the status is
  // returned.
  drain();
  return ended_;
}

::testing::AssertionResult PtySession::wait_asleep(std::string_view name, Timeout timeout) {
  const std::string stat_path = "/proc/" + std::to_string(pid_) + "/stat";
  // "pid (name) state ...": a shell that has not started the program yet has another name.
  const std::string asleep = " (" + std::string(name) + ") S ";
  const auto deadline = Clock::now() + timeout;
  // The step between two looks pumps for up to 5 ms, so output keeps being read and the end of the
  // program is noticed.
  for (std::string line;; (void)wait_exit(Timeout{5})) {
    std::ifstream stat(stat_path);
    line.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    if (line.find(asleep) != std::string::npos) return ::testing::AssertionSuccess();
    if (ended_ || Clock::now() > deadline) {
      return ::testing::AssertionFailure()
             << "not asleep: " << line << "; drawn \"" << visible(output_) << "\"";
    }
  }
}

::testing::AssertionResult PtySession::wait_stopped(Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!stopped_) {
    const auto left = std::chrono::ceil<Timeout>(deadline - Clock::now());
    if (ended_ || left <= Timeout::zero()) {
      return ::testing::AssertionFailure()
             << "not stopped within " << timeout.count() << " ms; " << describe_state();
    }
    pump(left);
  }
  return ::testing::AssertionSuccess();
}

void PtySession::signal(int sig) {
  // After the end the number may belong to someone else.
  if (ended_ || pid_ <= 0) return;
  // The negative id addresses the whole process group, as a key such as Ctrl-C would.
  if (::kill(-pid_, sig) != 0) fail("kill");
}

void PtySession::hang_up() {
  // Closing the master is what hangs up the terminal. Queued keys are dropped below because flush
  // would otherwise try to write them to a closed descriptor.
  close_fd(master_);
  master_done_ = true;
  unsent_.clear();
}

void PtySession::resize(unsigned short rows, unsigned short columns) {
  const winsize size = {rows, columns, 0, 0};
  // On Linux a changed size also sends SIGWINCH to the terminal's foreground process group. The
  // two zeros are the sizes in pixels.
  if (ioctl(master_, TIOCSWINSZ, &size) != 0) fail("TIOCSWINSZ");
}

// Asks through the slave side that this object keeps open, so the modes a program left behind can
// be read after it has ended.
termios PtySession::terminal_modes() const {
  termios modes = {};
  if (tcgetattr(slave_, &modes) != 0) fail("tcgetattr");
  return modes;
}

// Affects answers queued from now on; those already in unsent_ keep their old position.
void PtySession::set_cursor_position(int row, int column) {
  cursor_row_ = row;
  cursor_column_ = column;
}

void PtySession::answer_cursor_requests() {
  queue_cursor_answers();
  wait_flushed(kPatience);
}

void PtySession::queue_cursor_answers() {
  // With 3 requests seen and 1 answered, two answers are queued, both with the current position.
  for (; cursor_answered_ < cursor_requests_; ++cursor_answered_) {
    queue_cursor_answer(cursor_row_, cursor_column_);
  }
}

void PtySession::queue_cursor_answer(int row, int column) {
  // Row 5 and column 12 give ESC [ 5 ; 12 R. The answer is just queued, since this also runs in
  // the middle of reading; pump sends it with its closing flush.
  unsent_ += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "R";
}

void PtySession::pump(Timeout wait) {
  // Whatever can be written goes out first, so POLLOUT is requested just for what the other side
  // would not take.
  flush();
  enum Role { kMaster, kInput, kOutput, kErrors, kReports };
  std::array<pollfd, 5> fds = {};
  std::array<Role, 5> roles = {};
  nfds_t count = 0;
  const auto watch = [&](int fd, short events, Role role) {
    // An entry without events is left out altogether, because poll would still report a hangup on
    // it and return at once each time.
    if (fd < 0 || events == 0) return;
    fds[count] = {fd, events, 0};
    roles[count++] = role;
  };
  const short master_events =
      static_cast<short>((master_done_ ? 0 : POLLIN) | (unsent_.empty() ? 0 : POLLOUT));
  watch(master_, master_events, kMaster);
  // A pipe with room is always writable, so watching it with nothing to send would turn the wait
  // into a busy loop.
  watch(pipes_[0], unsent_input_.empty() ? 0 : POLLOUT, kInput);
  watch(pipes_[1], POLLIN, kOutput);
  watch(pipes_[2], POLLIN, kErrors);
  watch(reports_, POLLIN, kReports);
  Timeout slice = wait;
  if (launch_ == Launch::kSessionLeader && !ended_) slice = std::min(slice, kSlice);
  // After an interruption the revents are still 0, and the loop below does nothing.
  if (poll(fds.data(), count, static_cast<int>(slice.count())) < 0 && errno != EINTR) fail("poll");

  for (nfds_t i = 0; i < count; ++i) {
    // Hangups and errors lead to a read as well, because the read is what finds the end and closes
    // or marks the descriptor.
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    switch (roles[i]) {
      case kMaster:
        read_master();
        break;
      case kOutput:
        read_pipe(1);
        break;
      case kErrors:
        read_pipe(2);
        break;
      case kReports:
        read_reports();
        break;
      case kInput:
        break;  // flush() finds out
    }
  }
  // Reading may have queued cursor answers, which leave now instead of in the next round.
  flush();
  check_child();
}

void PtySession::drain() {
  for (;;) {
    // reads_ grows with each read that brought data, so a round that leaves it unchanged found
    // nothing more waiting.
    const std::size_t before = reads_;
    pump(Timeout::zero());
    if (reads_ == before) return;
  }
}

void PtySession::read_master() {
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(master_, chunk, sizeof chunk);
    if (n > 0) {
      take_output(std::string_view(chunk, static_cast<std::size_t>(n)));
      ++reads_;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // With our own slave open only a hangup ends it: EIO from then on.
      if (n == 0 || errno != EAGAIN) master_done_ = true;
      return;
    }
  }
}

void PtySession::read_pipe(int stream) {
  // A reference into pipes_, so closing it also ends this loop and takes the pipe out of later
  // polls.
  int& fd = pipes_[static_cast<std::size_t>(stream)];
  char chunk[65536];
  while (fd >= 0) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      piped_[static_cast<std::size_t>(stream)].append(chunk, static_cast<std::size_t>(n));
      ++reads_;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0 || errno != EAGAIN) close_fd(fd);
      break;
    }
  }
}

void PtySession::read_reports() {
  char chunk[256];
  const ssize_t n = read(reports_, chunk, sizeof chunk);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {  // the leader is gone without a last report: killed from outside
    close_fd(reports_);
    return;
  }
  ++reads_;
  report_bytes_.append(chunk, static_cast<std::size_t>(n));
  // A read may end in the middle of an int. Of 6 bytes with a 4-byte int, one status is handled
  // and 2 bytes wait for the next read.
  while (report_bytes_.size() >= sizeof(int)) {
    int status = 0;
    std::memcpy(&status, report_bytes_.data(), sizeof status);
    report_bytes_.erase(0, sizeof status);
    note_status(status);
  }
  // Reaping the leader here also sets leader_ to -1, so release will not signal a number that may
  // be in use again.
  if (ended_ && leader_ > 0) {  // it leaves right after its last report
    waitpid(leader_, nullptr, 0);
    leader_ = -1;
  }
}

void PtySession::flush() {
  while (!unsent_.empty()) {
    const ssize_t n = write(master_, unsent_.data(), unsent_.size());
    if (n > 0) {
      unsent_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN means that the terminal is full; the rest stays queued for a later round.
      if (errno != EAGAIN) fail("write to the terminal");
      break;
    }
  }
  if (unsent_input_.empty() || pipes_[0] < 0) return;
  // A reader that has gone must not end this process through SIGPIPE.
  sigset_t pipe_signal, old_mask;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  int error = 0;
  while (!unsent_input_.empty()) {
    const ssize_t n = write(pipes_[0], unsent_input_.data(), unsent_input_.size());
    if (n > 0) {
      unsent_input_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (errno != EAGAIN) error = errno;
      break;
    }
  }
  if (error == EPIPE) {
    const timespec now = {0, 0};
    // The failed write left a SIGPIPE pending on this thread. It is taken away without waiting, or
    // it would be delivered as soon as the old mask returns.
    sigtimedwait(&pipe_signal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (error != 0) {
    // The bytes can no longer be delivered; left in the queue, they would make the next flush fail
    // again.
    unsent_input_.clear();
    errno = error;
    fail("write to standard input");
  }
}

void PtySession::take_output(std::string_view bytes) {
  // The one way in for what the program draws; a screen model can be fed from here.
  output_.append(bytes);
  for (;;) {
    const std::size_t at = output_.find(kCursorRequest, scanned_);
    if (at == std::string::npos) break;
    ++cursor_requests_;
    scanned_ = at + kCursorRequest.size();
    const std::size_t kind = kTerminalKindRequest.size();
    if (!terminal_kind_.empty() && at >= kind &&
        std::string_view(output_).substr(at - kind, kind) == kTerminalKindRequest) {
      unsent_ += terminal_kind_;
    }
    if (cursor_report_ == CursorReport::kLocate && locate_) {
      const auto [row, column] = locate_(at);
      queue_cursor_answer(row, column);
      ++cursor_answered_;
    }
  }
  // A request cut in two by the reads is found with the next piece.
  const std::size_t keep = kCursorRequest.size() - 1;
  if (output_.size() > keep) scanned_ = std::max(scanned_, output_.size() - keep);
  if (cursor_report_ == CursorReport::kAnswer) queue_cursor_answers();
}

void PtySession::check_child() {
  if (launch_ != Launch::kSessionLeader || ended_ || pid_ <= 0) return;
  int status = 0;
  // Stops and continuations are collected along with the end, in the order in which waitpid gives
  // them.
  while (!ended_ && waitpid(pid_, &status, WNOHANG | WUNTRACED | WCONTINUED) > 0) {
    note_status(status);
  }
}

void PtySession::note_status(int status) {
  // A status describes one kind of change, so one of these four tests applies. As statuses come in
  // order, stopped_ reflects the latest one, and it is cleared at the end so that a dead program
  // never counts as stopped.
  if (WIFSTOPPED(status)) stopped_ = true;
  if (WIFCONTINUED(status)) stopped_ = false;
  if (WIFEXITED(status)) ended_ = ExitStatus::exited(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) ended_ = ExitStatus::killed(WTERMSIG(status));
  if (ended_) stopped_ = false;
}

std::string PtySession::describe_state() const {
  std::ostringstream text;
  if (ended_)
    text << "the program ended with " << *ended_;
  else if (stopped_)
    text << "the program is stopped";
  else
    text << "the program still runs";
  constexpr std::size_t kShown = 2000;
  const std::string_view rest = std::string_view(output_).substr(matched_);
  text << "; on the terminal since the last match (" << rest.size() << " bytes): \"";
  // The limit counts raw bytes before escaping: of 2500 bytes the last 2000 are shown behind
  // "...", and the text can be longer than that once visible has expanded it.
  if (rest.size() > kShown)
    text << "..." << visible(rest.substr(rest.size() - kShown));
  else
    text << visible(rest);
  text << "\"";
  for (const int stream : {1, 2}) {
    const std::string& piped = piped_[static_cast<std::size_t>(stream)];
    if (!piped.empty()) text << "; on pipe " << stream << ": \"" << visible(piped) << "\"";
  }
  return text.str();
}

}  // namespace tastpatch::testing
