#include "tests/support/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "tests/support/expected_texts.h"

namespace tastpatch::testing {
namespace fs = std::filesystem;

namespace {

// Reads errno itself, so call it directly after the failed call, before anything else can change
// errno.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec removes both original ends at execve; the copies that dup2 makes on 0, 1 and 2
    // do not inherit the flag and stay open.
    if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
    read_end = fds[0];
    write_end = fds[1];
  }
};

// Leaves -1 behind, so a second call does nothing and the sign of a descriptor tells whether it is
// still open.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "tastpatch-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `pattern` holds the real name only after this
  // call.
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Tests leave read-only files and directories behind; make them removable.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a directory when it is incremented, so the rights added here come in
    // time for it to be read.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

// A file that cannot be opened gives nullopt, an empty one an empty string.
std::optional<std::string> ScratchDir::read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ScratchDir::names() const {
  std::vector<std::string> result;
  for (const auto& entry : fs::directory_iterator(path_)) result.push_back(entry.path().filename());
  std::sort(result.begin(), result.end());
  return result;
}

namespace {

// The program's command line and environment as execve takes them. Built before the fork:
// the child only makes system calls.
struct Command {
  // These pointers borrow from the RunOptions, which must stay alive and unchanged until execve.
  std::vector<char*> argv;
  std::vector<char*> envp;
};

[[nodiscard]] Command command_for(const RunOptions& options) {
  Command command;
  std::vector<char*>& envp = command.envp;
  for (const std::string& entry : options.env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::vector<char*>& argv = command.argv;
  // With a wrapper, argv[0] is the wrapper's path and the program follows the wrapper's own
  // options; without one, argv[0] is the program.
  for (const std::string& word : options.wrapper) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(const_cast<char*>(TASTPATCH_BINARY));
  for (const std::string& word : options.arguments) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  return command;
}

void limit(int resource, const std::optional<std::uint64_t>& value) {
  if (!value) return;
  // Soft and hard limit are set alike, so an unprivileged program cannot raise its limit again.
  const rlimit bound = {static_cast<rlim_t>(*value), static_cast<rlim_t>(*value)};
  if (setrlimit(resource, &bound) != 0) _exit(125);
}

// The child's part: the pipes become 0, 1 and 2, the limits are set, the program replaces it.
[[noreturn]] void exec_program(const fs::path& dir, const RunOptions& options,
                               const Command& command, const Pipe& in, const Pipe& out,
                               const Pipe& err) {
  if (chdir(dir.c_str()) != 0) _exit(126);
  dup2(in.read_end, 0);
  dup2(out.write_end, 1);
  dup2(err.write_end, 2);
  // An ignored signal stays ignored across execve, so the default is restored for a program that
  // writes to a pipe without a reader.
  signal(SIGPIPE, SIG_DFL);
  // Whatever the test process inherited stays out: the program sees 0, 1 and 2 only,
  // so that a limit on open files means the same on every machine.
  if (close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
  }
  // Closing comes after dup2, which would reopen these numbers. The limits come last because dup2
  // onto 2 fails once the open-file limit is 2 or less.
  for (const int fd : options.closed) close(fd);
  limit(RLIMIT_FSIZE, options.file_size_limit);
  limit(RLIMIT_NOFILE, options.open_file_limit);
  limit(RLIMIT_DATA, options.data_limit);
  execve(command.argv[0], command.argv.data(), command.envp.data());
  _exit(127);
}

// Feeds standard input and drains both outputs together, so that neither side
// can block the other whatever the sizes.
void exchange(const std::string& input, Pipe& in, Pipe& out, Pipe& err, RunResult& result) {
  std::size_t fed = 0;
  // With nothing to send, closing at once gives the program its end of file.
  if (input.empty())
    close_fd(in.write_end);
  else
    fcntl(in.write_end, F_SETFL, O_NONBLOCK);
  struct sigaction ignore_pipe = {};
  // With SIGPIPE ignored, writing to a program that no longer reads fails with EPIPE instead of
  // killing the test process.
  ignore_pipe.sa_handler = SIG_IGN;
  struct sigaction old_pipe = {};
  sigaction(SIGPIPE, &ignore_pipe, &old_pipe);
  while (in.write_end >= 0 || out.read_end >= 0 || err.read_end >= 0) {
    // poll skips negative descriptors and leaves their revents at 0, so closed pipes can keep
    // their places in the array.
    pollfd fds[3] = {
        {in.write_end, POLLOUT, 0}, {out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (fds[0].revents != 0) {
      const ssize_t n = write(in.write_end, input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN) fed = input.size();  // the program stopped reading
      if (fed == input.size()) close_fd(in.write_end);
    }
    for (int i = 1; i < 3; ++i) {
      if (fds[i].revents == 0) continue;
      int& fd = i == 1 ? out.read_end : err.read_end;
      std::string& sink = i == 1 ? result.output : result.errors;
      char chunk[65536];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n > 0)
        sink.append(chunk, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        close_fd(fd);
    }
  }
  sigaction(SIGPIPE, &old_pipe, nullptr);
}

void wait_for(pid_t pid, RunResult& result) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  // A program killed by a signal keeps exit_code at -1, and one that exits keeps signal at 0.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

RunResult run_program(const fs::path& dir, const RunOptions& options) {
  const Command command = command_for(options);
  Pipe in, out, err;
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) exec_program(dir, options, command, in, out, err);
  close_fd(in.read_end);
  close_fd(out.write_end);
  close_fd(err.write_end);
  if (options.close_output) close_fd(out.read_end);

  RunResult result;
  exchange(options.input, in, out, err, result);
  wait_for(pid, result);
  return result;
}

std::optional<fs::path> find_executable(const std::string& name) {
  const char* const path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path directory(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // Empty and relative entries are passed over: of "bin::/usr/bin" just /usr/bin is searched.
    if (directory.empty() || !directory.is_absolute()) continue;
    const fs::path candidate = directory / name;
    // Directories usually pass the X_OK test too, hence the second check.
    if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
  }
  return std::nullopt;
}

StraceProbe probe_strace(const std::string& purpose) {
  const std::optional<fs::path> strace = find_executable("strace");
  if (!strace) return {std::nullopt, "strace is not installed; " + purpose};
  // Without QBX.EXE the program only reports; a failure here is strace's own.
  ScratchDir dir;
  RunOptions options;
  // The trace goes to /dev/null, so probe.errors holds strace's own complaints and what the
  // program writes to standard error.
  options.wrapper = {strace->string(), "-f", "-qq", "-o", "/dev/null", "-etrace=none"};
  options.env = kUntraceable;
  const RunResult probe = run_program(dir.path(), options);
  if (probe.exit_code != 0) {
    return {std::nullopt, "strace cannot trace here (is ptrace permitted?): " + probe.errors};
  }
  return {strace, ""};
}

std::vector<char*> exec_words(const std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> quiet_strace(const fs::path& strace, std::vector<std::string> options,
                                      const fs::path& path) {
  std::vector<std::string> words = {strace.string(), "-f", "-qq", "-o", "/dev/null"};
  words.insert(words.end(), std::make_move_iterator(options.begin()),
               std::make_move_iterator(options.end()));
  words.push_back("-P");
  words.push_back(path.string());
  return words;
}

std::string synthetic_exe(std::size_t size, std::uint32_t value) {
  std::string bytes(size, '\0');
  std::uint32_t state = 0x2545F491;  // xorshift: every byte value occurs, nothing repeats soon
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xFF);
  }
  // The bound cuts the value off at the end of a short file: for kUnpatched and a size of 175504,
  // bytes 0x90 and 0x71 are stored and the upper two are dropped.
  for (std::size_t i = 0; i < 4 && kValueOffset + i < size; ++i) {
    bytes[kValueOffset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return bytes;
}

OldBackupDir::OldBackupDir(std::size_t size) : original_(synthetic_exe(size, kUnpatched)) {
  write("QBX.EXE", original_);
  write("QBX.BAK", kOldBackup);
}

::testing::AssertionResult OldBackupDir::files(bool replaced) const {
  // read gives nullopt for a missing file, which equals no string, so a vanished file counts as a
  // mismatch.
  if (read("QBX.EXE") != (replaced ? patched(original_) : original_)) {
    return ::testing::AssertionFailure()
           << "QBX.EXE is not " << (replaced ? "patched" : "as it was");
  }
  if (read("QBX.BAK") != (replaced ? original_ : kOldBackup)) {
    return ::testing::AssertionFailure()
           << "QBX.BAK is not " << (replaced ? "a copy" : "as it was");
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tastpatch::testing
