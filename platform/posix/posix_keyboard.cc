/*
 * Hands out input one byte at a time and mixes in what the signal handlers flagged. Reads of
 * standard input and of keys share one loop in read_byte: check the flags, poll the descriptor
 * beside the wake-up pipe, read a byte. Bytes kept by collect_type_ahead leave through read_key
 * before the terminal is read again, so they keep their order only if collected before the first
 * read_key.
 */
#include "platform/posix/posix_keyboard.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/posix/own_files.h"
#include "platform/posix/posix_terminal.h"
#include "platform/posix/retry.h"

namespace tastpatch::platform::posix {
namespace {

// What the signals left to report: Ctrl-Break before all, then a continue, whose repaint
// also takes a new size, then the size.
[[nodiscard]] InputStatus signalled(bool report_screen) {
  // An ending signal that on_ending posted is acted on here; its wake() brings a sleeping poll
  // back to this check.
  own_files::end_if_posted();
  if (terminal::take_break()) return InputStatus::kBreak;
  // A resize or continue stays flagged for a later read_key.
  if (!report_screen) return InputStatus::kByte;
  // Both flags are cleared before either is reported, or the size would be reported again after
  // the continue.
  const bool continued = terminal::take_continue();
  const bool resized = terminal::take_resize();
  if (continued) return InputStatus::kContinued;
  if (resized) return InputStatus::kResized;
  return InputStatus::kByte;
}

}  // namespace

KeyMode PosixKeyboard::key_mode() { return terminal::key_mode(); }

bool PosixKeyboard::take_break() { return terminal::take_break(); }

InputByte PosixKeyboard::read_byte(int fd, int timeout_ms, bool report_screen) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so wake-ups do not lengthen the wait.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (const InputStatus status = signalled(report_screen); status != InputStatus::kByte) {
      return {status, 0};
    }
    int wait = -1;
    if (timeout_ms >= 0) {
      // Rounded up: 0.4 ms left polls for 1 ms, not 0. A passed deadline gives 0, as poll takes a
      // negative wait as endless.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {terminal::wake_fd(), POLLIN, 0}};
    const int ready = retry_on_eintr([&] { return poll(fds, fds[1].fd >= 0 ? 2 : 1, wait); });
    if (ready < 0) return {InputStatus::kEnd, 0};
    // Handlers set their flag before writing to the pipe, so draining first and then checking the
    // flags loses no signal.
    if (fds[1].revents != 0) {
      terminal::drain_wakeups();
      continue;
    }
    if (ready == 0) return {InputStatus::kTimeout, 0};
    unsigned char byte = 0;
    const ssize_t got = retry_on_eintr([&] { return read(fd, &byte, 1); });
    if (got == 1) return {InputStatus::kByte, byte};
    // Non-blocking input that another reader emptied first: wait again.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return {InputStatus::kEnd, 0};
  }
}

InputByte PosixKeyboard::read_input() { return read_byte(STDIN_FILENO, -1, false); }

InputByte PosixKeyboard::read_key(int timeout_ms) {
  if (!typed_ahead_.empty()) {
    const auto byte = static_cast<unsigned char>(typed_ahead_.front());
    typed_ahead_.erase(0, 1);
    return {InputStatus::kByte, byte};
  }
  return read_byte(terminal::kFd, timeout_ms, true);
}

std::uint32_t PosixKeyboard::clock_ms() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Wraps after 2^32 ms, about 49.7 days; unsigned differences stay right across one wrap.
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void PosixKeyboard::collect_type_ahead() {
  if (!terminal::taken()) return;
  int pending = 0;
  // The count keeps the read below from blocking when nothing was typed.
  if (retry_on_eintr([&] { return ioctl(terminal::kFd, FIONREAD, &pending); }) != 0 ||
      pending <= 0) {
    return;
  }
  typed_ahead_.resize(static_cast<std::size_t>(pending));
  const ssize_t got =
      retry_on_eintr([&] { return read(terminal::kFd, typed_ahead_.data(), typed_ahead_.size()); });
  typed_ahead_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  std::replace(typed_ahead_.begin(), typed_ahead_.end(), '\n', '\r');
}

void PosixKeyboard::discard_type_ahead() {
  typed_ahead_.clear();
  (void)terminal::take_break();
  if (isatty(terminal::kFd) == 1) {
    (void)retry_on_eintr([] { return tcflush(terminal::kFd, TCIFLUSH); });
  }
}

void PosixKeyboard::wait_for_key() {
  discard_type_ahead();
  for (;;) {
    const InputByte key = read_byte(terminal::kFd, -1, false);
    if (key.status == InputStatus::kByte) break;
    if (key.status == InputStatus::kBreak || key.status == InputStatus::kEnd) return;
  }
  (void)read_byte(terminal::kFd, kRestOfKeyMs, false);
  // An arrow key may send ESC [ A: ESC ends the wait, the timed read takes the [ and this drops
  // the A.
  discard_type_ahead();
}

}  // namespace tastpatch::platform::posix
