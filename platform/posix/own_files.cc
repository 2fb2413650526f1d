#include "platform/posix/own_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "platform/posix/posix_terminal.h"
#include "platform/posix/retry.h"

namespace tastpatch::platform::posix::own_files {
namespace {

// Files made or about to be made; a handler reads only this count.
std::atomic<int> g_count{0};
// The ending signal posted, 0 for none; whoever exchanges it to 0 ends the process by it.
std::atomic<int> g_posted{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Read and changed only by the run itself, never by a handler.
std::vector<std::pair<std::string, FileId>> g_files;

// One fewer: with none left, a signal posted meanwhile ends the process now.
void settle_one() {
  if (g_count.fetch_sub(1) != 1) return;
  if (const int signal_number = g_posted.exchange(0); signal_number != 0) {
    terminal::end_by_signal(signal_number);
  }
}

}  // namespace

void expect() { g_count.fetch_add(1); }

void made(const std::string& path, FileId id) { g_files.emplace_back(path, id); }

void none_made() { settle_one(); }

void given_up(const std::string& path) {
  const auto found = std::ranges::find(g_files, path, &std::pair<std::string, FileId>::first);
  if (found == g_files.end()) return;
  g_files.erase(found);
  settle_one();
}

bool post(int signal_number) {
  int none = 0;
  (void)g_posted.compare_exchange_strong(none, signal_number);
  // The run cannot have taken it yet: it takes a signal only with files left.
  if (g_count.load() != 0) return true;
  return g_posted.exchange(0) == 0;
}

void end_if_posted() {
  const int signal_number = g_posted.load();
  if (signal_number == 0 || g_count.load() == 0) return;
  for (const auto& [path, id] : g_files) {
    struct stat status {};
    if (retry_on_eintr([&] { return ::lstat(path.c_str(), &status); }) != 0) continue;
    if (status.st_dev != id.device || status.st_ino != id.inode) continue;
    (void)retry_on_eintr([&] { return ::unlink(path.c_str()); });
  }
  g_posted.store(0);
  terminal::end_by_signal(signal_number);
}

}  // namespace tastpatch::platform::posix::own_files
