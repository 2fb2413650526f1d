#include "platform/posix/own_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "platform/posix/posix_terminal.h"
#include "platform/posix/retry.h"

namespace tastpatch::platform::posix::own_files {

std::atomic<int> detail::posted{0};

namespace {

// Files made or about to be made; a handler reads only this count.
std::atomic<int> g_count{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Read and changed only by the run itself, never by a handler; no id until it is known.
std::vector<std::pair<std::string, std::optional<FileId>>> g_files;

[[nodiscard]] auto find_file(const std::string& path) {
  return std::ranges::find(g_files, path, &decltype(g_files)::value_type::first);
}

// One fewer: with none left, a signal posted meanwhile ends the process now.
void settle_one() {
  if (g_count.fetch_sub(1) != 1) return;
  if (const int signal_number = detail::posted.exchange(0); signal_number != 0) {
    terminal::end_by_signal(signal_number);
  }
}

}  // namespace

void expect() { g_count.fetch_add(1); }

void made(const std::string& path) { g_files.emplace_back(path, std::nullopt); }

void none_made() { settle_one(); }

void identified(const std::string& path, FileId id) {
  if (const auto found = find_file(path); found != g_files.end() && !found->second) {
    found->second = id;
  }
}

void given_up(const std::string& path) {
  const auto found = find_file(path);
  if (found == g_files.end()) return;
  g_files.erase(found);
  settle_one();
}

bool post(int signal_number) {
  int none = 0;
  (void)detail::posted.compare_exchange_strong(none, signal_number);
  if (g_count.load() != 0) return true;  // the run's next step takes it
  // No file of the run's own: whichever takes the signal back ends the process, this
  // handler or the run, which may have given up its last file since the post.
  return detail::posted.exchange(0) == 0;
}

namespace {

[[gnu::noinline, gnu::cold]] void end_by_posted(int signal_number) {
  for (const auto& file : g_files) {
    const std::string& path = file.first;
    const std::optional<FileId>& id = file.second;
    struct stat status {};
    if (!id || retry_on_eintr([&] { return ::lstat(path.c_str(), &status); }) != 0) continue;
    if (status.st_dev != id->device || status.st_ino != id->inode) continue;
    (void)retry_on_eintr([&] { return ::unlink(path.c_str()); });
  }
  detail::posted.store(0);
  terminal::end_by_signal(signal_number);
}

}  // namespace

void detail::take_posted(int signal_number) {
  if (g_count.load() != 0) end_by_posted(signal_number);
}

}  // namespace tastpatch::platform::posix::own_files
