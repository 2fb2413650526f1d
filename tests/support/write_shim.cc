// Loaded with LD_PRELOAD into the program, it changes the writes of more than 512 bytes into
// an ordinary file as WRITE_SHIM says: "cut", the first moves only 500 bytes, as a system may
// cut any write short; "slow", each waits 20 ms first, so that a test can act during the copy.
// Every other write is passed on as it is.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::size_t kLarge = 512;
constexpr std::size_t kCutTo = 500;
constexpr long kDelayNs = 20'000'000;
std::atomic<bool> g_cut{false};

[[nodiscard]] bool large_file_write(int fd, std::size_t count) {
  if (count <= kLarge) return false;
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// The count to pass on, after the wait of a slow write.
std::size_t count_for(int fd, std::size_t count) {
  const char* const mode = std::getenv("WRITE_SHIM");
  if (mode == nullptr || !large_file_write(fd, count)) return count;
  if (std::string_view(mode) == "slow") {
    const timespec delay{0, kDelayNs};
    (void)nanosleep(&delay, nullptr);
    return count;
  }
  if (std::string_view(mode) != "cut" || g_cut.exchange(true)) return count;
  return kCutTo;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* bytes, std::size_t count) {
  static const auto real = next<ssize_t (*)(int, const void*, std::size_t)>("write");
  return real(fd, bytes, count_for(fd, count));
}

ssize_t pwrite(int fd, const void* bytes, std::size_t count, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite");
  return real(fd, bytes, count_for(fd, count), offset);
}

ssize_t pwrite64(int fd, const void* bytes, std::size_t count, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, std::size_t, off_t)>("pwrite64");
  return real(fd, bytes, count_for(fd, count), offset);
}

}  // extern "C"
