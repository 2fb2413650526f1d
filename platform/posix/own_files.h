// The files the run has made and not yet put in place (the scratch copy), process-wide for
// the signal handlers: an ending signal while there are any is only posted, and the run's
// next step removes them and then ends the process by that signal.
#pragma once

#include <atomic>
#include <string>

#include "platform/file_system.h"

namespace tastpatch::platform::posix::own_files {

// Before a create: from here an ending signal is held until the create is settled.
void expect();
// After it: `path` made, or nothing made.
void made(const std::string& path);
void none_made();
// What the file `path` is, once its handle was looked at: only a file known so is removed.
void identified(const std::string& path, FileId id);
// `path` renamed or removed; a signal posted meanwhile ends the process when none is left.
void given_up(const std::string& path);

// From a signal handler: true when the signal is posted for the run to end by; false when
// the run has no file of its own on the disk and the handler is to end it now.
[[nodiscard]] bool post(int signal_number);
namespace detail {
// The ending signal posted, 0 for none; whoever exchanges it to 0 ends the process by it.
extern std::atomic<int> posted;
// The rare path of end_if_posted: `signal_number` was posted.
[[gnu::cold]] void take_posted(int signal_number);
}  // namespace detail

// At a step of the run: after a posted signal, removes the run's own files (each only if
// the name still leads to it) and ends the process by that signal. Every transfer asks, so
// the question is a load, made where it is asked.
inline void end_if_posted() {
  if (const int signal_number = detail::posted.load(); signal_number != 0) [[unlikely]] {
    detail::take_posted(signal_number);
  }
}

}  // namespace tastpatch::platform::posix::own_files
