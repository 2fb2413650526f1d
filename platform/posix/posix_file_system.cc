// Byte positions past 2 GiB on 32-bit systems too; must come before any system header.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "platform/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/dos_names.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/retry.h"

namespace tastpatch::platform::posix {
namespace {

constexpr SystemError kAccessDenied{Refusal::kAccessDenied};

// MS-DOS's read-only attribute: write access granted to nobody at all.
[[nodiscard]] bool has_read_only_mark(mode_t mode) { return (mode & 0222) == 0; }

[[nodiscard]] std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

[[nodiscard]] bool is_directory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The refusal for the errno of a failed call on `path`. A missing name is "path not
// found" rather than "file not found" when its directory is missing too.
[[nodiscard]] SystemError refusal_for(const std::string& path, Request request) {
  const int error = errno;
  SystemError refusal = system_error_from_errno(error, request);
  if (error == ENOENT && !is_directory(parent_of(path))) refusal.refusal = Refusal::kPathNotFound;
  return refusal;
}

[[nodiscard]] FileId id_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

[[nodiscard]] std::optional<std::string> current_directory() {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  return buffer;
}

// How `component` is spelled in `directory`: exactly as given when that entry exists,
// else as the one entry equal to it ignoring case; as given when none or several are.
[[nodiscard]] std::string spelling_in(const std::string& directory, const std::string& component) {
  const std::string joined = directory == "/" ? "/" + component : directory + "/" + component;
  struct stat status {};
  if (::lstat(joined.c_str(), &status) == 0) return component;
  DIR* const stream = ::opendir(directory.c_str());
  if (stream == nullptr) return component;
  std::string found;
  int candidates = 0;
  while (const dirent* entry = ::readdir(stream)) {
    if (equal_ignoring_case(entry->d_name, component)) {
      found = entry->d_name;
      ++candidates;
    }
  }
  ::closedir(stream);
  return candidates == 1 ? found : component;
}

// Closes `fd` without letting the close disturb errno, and answers `refusal`.
[[nodiscard]] SystemError release(int fd, SystemError refusal) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return refusal;
}

// Opens `path` when it is an ordinary file. O_NONBLOCK keeps a FIFO from hanging the
// open before the file type is known; it is cleared again for the file.
[[nodiscard]] Result<int> open_ordinary_file(const std::string& path, int flags, Request request) {
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0) {
    if (!S_ISREG(before.st_mode)) return kAccessDenied;
    // The superuser could open it for writing; the mark holds for everyone.
    if (writes && has_read_only_mark(before.st_mode)) return kAccessDenied;
  }
  const int fd = retry_on_eintr(
      [&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666); });
  if (fd == -1) return refusal_for(path, request);

  // Again on what was opened: the name may have been replaced meanwhile. A file this
  // create has just made may carry the mark from the umask; it is still ours to write.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return release(fd, system_error_from_errno(errno, request));
  if (!S_ISREG(opened.st_mode)) return release(fd, kAccessDenied);
  if (request == Request::kOpen && writes && has_read_only_mark(opened.st_mode)) {
    return release(fd, kAccessDenied);
  }
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags == -1 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) == -1) {
    return release(fd, system_error_from_errno(errno, Request::kOther));
  }
  return fd;
}

// Makes the written file durable, and its directory entry when the entry is new.
[[nodiscard]] std::optional<SystemError> flush(int fd, const std::string& path, bool new_entry) {
  if (retry_on_eintr([&] { return ::fsync(fd); }) != 0) {
    return system_error_from_errno(errno, Request::kOther);
  }
  if (!new_entry) return std::nullopt;
  // A directory we may not open is not ours to flush; the file's own data is safe.
  const int directory = retry_on_eintr(
      [&] { return ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (directory == -1) return std::nullopt;
  std::optional<SystemError> failure;
  // Some file systems cannot flush a directory (EINVAL); nothing more can be done there.
  if (retry_on_eintr([&] { return ::fsync(directory); }) != 0 && errno != EINVAL) {
    failure = system_error_from_errno(errno, Request::kOther);
  }
  ::close(directory);
  return failure;
}

}  // namespace

PosixFileSystem::~PosixFileSystem() {
  for (const auto& [fd, file] : open_files_) ::close(fd);
}

Result<std::string> PosixFileSystem::full_path(std::string_view name) {
  std::string resolved;  // without a trailing "/": empty for the root
  if (!name.starts_with('/')) {
    auto directory = current_directory();
    if (!directory) {
      return SystemError{Refusal::kOther, ExtendedError::kNone, DeviceReport::kUnknownUnit};
    }
    resolved = std::move(*directory);
    if (resolved == "/") resolved.clear();
  }
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string component(name.substr(0, slash));
    name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
    if (component.empty()) continue;
    const bool relative = component == "." || component == "..";
    const std::string spelled =
        relative ? component : spelling_in(resolved.empty() ? "/" : resolved, component);
    resolved += '/';
    resolved += spelled;
  }
  if (resolved.empty()) resolved.push_back('/');  // "= \"/\"" trips GCC 12's -Wrestrict at -O3
  return resolved;
}

Result<Handle> PosixFileSystem::open(const std::string& path, Access access) {
  int flags = O_RDONLY;
  if (access == Access::kReadWrite) flags = O_RDWR;
  if (access == Access::kWriteOnly) flags = O_WRONLY;
  auto fd = open_ordinary_file(path, flags, Request::kOpen);
  if (!fd.ok()) return fd.error();
  open_files_[fd.value()] = OpenFile{path, false};
  return Handle{fd.value()};
}

Result<Handle> PosixFileSystem::create(const std::string& path) {
  // No O_TRUNC: an existing file keeps its contents.
  auto fd = open_ordinary_file(path, O_WRONLY | O_CREAT, Request::kCreate);
  if (!fd.ok()) return fd.error();
  open_files_[fd.value()] = OpenFile{path, false};
  created_.insert(path);
  return Handle{fd.value()};
}

Status PosixFileSystem::close(Handle handle) {
  std::optional<SystemError> failure;
  if (const auto file = open_files_.find(handle.value); file != open_files_.end()) {
    if (file->second.written) {
      failure = flush(handle.value, file->second.path, created_.contains(file->second.path));
    }
    open_files_.erase(file);
  }
  // Never repeated: Linux releases the descriptor even when close reports a failure,
  // and an interrupted close has nothing left to lose after the flush.
  if (::close(handle.value) != 0 && errno != EINTR && !failure) {
    failure = system_error_from_errno(errno, Request::kOther);
  }
  if (failure) return *failure;
  return {};
}

Result<std::size_t> PosixFileSystem::read(Handle handle, std::span<std::byte> into) {
  const auto count = retry_on_eintr([&] { return ::read(handle.value, into.data(), into.size()); });
  if (count == -1) return system_error_from_errno(errno, Request::kOther);
  return static_cast<std::size_t>(count);
}

Result<std::size_t> PosixFileSystem::write(Handle handle, std::span<const std::byte> bytes) {
  const auto count =
      retry_on_eintr([&] { return ::write(handle.value, bytes.data(), bytes.size()); });
  if (count == -1) {
    const int error = errno;
    if (write_stopped_by_full_disk(error)) return std::size_t{0};
    return system_error_from_errno(error, Request::kWrite);
  }
  if (count > 0) {
    if (const auto file = open_files_.find(handle.value); file != open_files_.end()) {
      file->second.written = true;
    }
  }
  return static_cast<std::size_t>(count);
}

Result<std::int64_t> PosixFileSystem::seek(Handle handle, std::int64_t offset, Origin origin) {
  int whence = SEEK_SET;
  if (origin == Origin::kCurrent) whence = SEEK_CUR;
  if (origin == Origin::kEnd) whence = SEEK_END;
  const off_t place = ::lseek(handle.value, static_cast<off_t>(offset), whence);
  if (place == -1) return system_error_from_errno(errno, Request::kOther);
  return static_cast<std::int64_t>(place);
}

Result<FileId> PosixFileSystem::identify(Handle handle) {
  struct stat status {};
  if (::fstat(handle.value, &status) != 0) return system_error_from_errno(errno, Request::kOther);
  return id_of(status);
}

Result<std::vector<DirectoryMatch>> PosixFileSystem::search(const std::string& pattern) {
  std::vector<DirectoryMatch> matches;
  const auto slash = pattern.rfind('/');
  const std::string prefix = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  const std::string last = pattern.substr(prefix.size());

  if (!has_wildcards(last)) {
    // Exactly the file named: another spelling of it is another file.
    struct stat status {};
    if (::stat(pattern.c_str(), &status) != 0) {
      const SystemError refusal = refusal_for(pattern, Request::kOther);
      if (refusal.refusal == Refusal::kFileNotFound) return matches;
      return refusal;
    }
    if (S_ISREG(status.st_mode)) matches.push_back({pattern, id_of(status)});
    return matches;
  }

  DIR* const stream = ::opendir(parent_of(pattern).c_str());
  if (stream == nullptr) return refusal_for(pattern, Request::kOther);
  for (;;) {
    errno = 0;
    const dirent* const entry = ::readdir(stream);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !wildcard_matches(last, name)) continue;
    std::string path = prefix + std::string(name);
    struct stat status {};
    // Only ordinary files: a symbolic link counts as what it leads to.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    matches.push_back({std::move(path), id_of(status)});
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return system_error_from_errno(error, Request::kOther);
  return matches;
}

Status PosixFileSystem::remove(const std::string& path) {
  // Checked first: the directory's write permission alone would let unlink through.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && has_read_only_mark(status.st_mode)) {
    return kAccessDenied;
  }
  if (::unlink(path.c_str()) != 0) return refusal_for(path, Request::kOther);
  return {};
}

}  // namespace tastpatch::platform::posix
