// The terminal the keys come from and the signals that concern it, kept process-wide
// because the signal handlers reach nothing else: its mode, taken over and handed back on
// every way out, the screen repair, and the wake-ups that end a wait for input.
#pragma once

#include <string_view>

#include "platform/keyboard.h"

namespace tastpatch::platform::posix::terminal {

// Standard input: the terminal whose keys are read and whose mode is taken.
inline constexpr int kFd = 0;

// Installs the handlers every run needs (SIGPIPE, SIGXFSZ, SIGINT) and, when standard input
// is a terminal, those of the terminal and sets it raw. When the terminal refuses that, its
// lines are read as it edits them. Once for the run.
void take_over();
// The terminal's mode as found; harmless when nothing was taken.
void hand_back();
[[nodiscard]] bool set_screen_repair(std::string_view bytes);
[[nodiscard]] KeyMode key_mode();
// Whether the terminal is in the run's raw mode now.
[[nodiscard]] bool taken();
// Whether standard input is a terminal: asked once, at the take-over, which comes first.
[[nodiscard]] bool input_is_terminal();

// Ends the process by `signal_number` as its default action does, the terminal's screen
// and mode put back first. Async-signal-safe.
[[noreturn]] void end_by_signal(int signal_number);

// The wake-ups of a wait for input. Each signal sets its flag and then makes the pipe
// readable. A wait takes (reads and clears) the flags before it polls, and after a
// wake-up drains the pipe and takes them again: a signal after a take leaves the pipe
// readable, so the poll returns at once and no signal is missed.
[[nodiscard]] int wake_fd();  // -1 when the pipe could not be made
void drain_wakeups();
[[nodiscard]] bool take_break();
[[nodiscard]] bool take_resize();
[[nodiscard]] bool take_continue();

}  // namespace tastpatch::platform::posix::terminal
