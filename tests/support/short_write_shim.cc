// Loaded with LD_PRELOAD into the program: its first write of more than 512 bytes into an
// ordinary file moves only 500 of them, as a system may cut any write short. Every other
// write is passed on as it is.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>

namespace {

constexpr std::size_t kLarge = 512;
constexpr std::size_t kCutTo = 500;
std::atomic<bool> g_cut{false};

// The count to pass on: cut once, for the first large write into an ordinary file.
std::size_t count_for(int fd, std::size_t count) {
  if (count <= kLarge || g_cut.load()) return count;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return count;
  return g_cut.exchange(true) ? count : kCutTo;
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
