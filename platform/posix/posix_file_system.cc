// Byte positions past 2 GiB on 32-bit systems too; must come before any system header.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "platform/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/dos_names.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/own_files.h"
#include "platform/posix/retry.h"

namespace tastpatch::platform::posix {
namespace {

constexpr SystemError kAccessDenied{Refusal::kAccessDenied};
constexpr SystemError kHeld{Refusal::kAccessDenied, ExtendedError::kSharingViolation};

// Locks that stay with the open file description, so that no other descriptor, of this
// process or another, can take one while it is open.
#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kGetLock = F_OFD_GETLK;
#else
constexpr int kSetLock = F_SETLK;
constexpr int kGetLock = F_GETLK;
#endif

// MS-DOS's read-only attribute: write access granted to nobody at all.
[[nodiscard]] bool has_read_only_mark(mode_t mode) { return (mode & 0222) == 0; }

[[nodiscard]] std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

[[nodiscard]] std::string joined(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// stat(2), or lstat(2) when a link is to be seen as itself.
[[nodiscard]] int look_at(const std::string& path, struct stat& status, Links links) {
  return retry_on_eintr([&] {
    return links == Links::kFollow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  });
}

[[nodiscard]] bool is_directory(const std::string& path) {
  struct stat status {};
  return look_at(path, status, Links::kFollow) == 0 && S_ISDIR(status.st_mode);
}

// The refusal for the errno of a failed call on `path`. A missing name is "path not
// found" rather than "file not found" when its directory is missing too.
[[nodiscard]] SystemError refusal_for(const std::string& path, Request request) {
  const int error = errno;
  SystemError refusal = system_error_from_errno(error, request);
  if (error == ENOENT && !is_directory(parent_of(path))) refusal.refusal = Refusal::kPathNotFound;
  return refusal;
}

[[nodiscard]] SystemError refusal_from_errno() {
  return system_error_from_errno(errno, Request::kOther);
}

// Errors that say the name is not there, or cannot be there, rather than that the
// system failed to look: the request that follows gives its own answer for them.
[[nodiscard]] bool name_is_missing(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == ELOOP;
}

[[nodiscard]] FileId id_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

[[nodiscard]] std::optional<std::string> current_directory() {
  std::string buffer(256, '\0');
  while (retry_on_eintr([&] { return ::getcwd(buffer.data(), buffer.size()); }) == nullptr) {
    if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  return buffer;
}

// One entry of an open directory stream; null at its end, or on a failure with errno set.
[[nodiscard]] const dirent* next_entry(DIR* stream) {
  return retry_on_eintr([&] {
    errno = 0;
    return ::readdir(stream);
  });
}

// Calls `each` with every name in `directory`; answers 0, or the errno of the failed call.
// On Linux the names come straight from getdents64, which spares opendir's status call: a
// name looked up costs a call fewer.
template <typename Each>
[[nodiscard]] int for_each_name(const std::string& directory, Each each) {
#ifdef __linux__
  const int fd = retry_on_eintr(
      [&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC); });
  if (fd == -1) return errno;
  // One page: a folder of a hundred names in one call, and no deeper stack to fault in,
  // page by page, at every look (the stack's guard probes each page of a frame).
  alignas(dirent64) char buffer[4096];
  for (;;) {
    const ssize_t count = retry_on_eintr([&] { return ::getdents64(fd, buffer, sizeof buffer); });
    if (count <= 0) {
      const int error = count == 0 ? 0 : errno;
      ::close(fd);
      return error;
    }
    for (ssize_t at = 0; at < count;) {
      const auto* const entry = reinterpret_cast<const dirent64*>(buffer + at);
      each(static_cast<const char*>(entry->d_name));
      at += entry->d_reclen;
    }
  }
#else
  DIR* const stream = retry_on_eintr([&] { return ::opendir(directory.c_str()); });
  if (stream == nullptr) return errno;
  const dirent* entry = nullptr;
  while ((entry = next_entry(stream)) != nullptr) each(static_cast<const char*>(entry->d_name));
  const int error = errno;
  ::closedir(stream);
  return error;
#endif
}

// How `component` is spelled in `directory`: exactly as given when that entry exists,
// else as the one entry equal to it ignoring case; as given when none or several are,
// or when the directory is not there. A directory that cannot be looked through is a
// refusal: guessing there could put a second file beside one that differs in case.
[[nodiscard]] Result<std::string> spelling_in(const std::string& directory,
                                              const std::string& component) {
  struct stat status {};
  if (look_at(joined(directory, component), status, Links::kRefuse) == 0) return component;
  if (!name_is_missing(errno)) return refusal_from_errno();
  std::string found;
  int candidates = 0;
  const int error = for_each_name(directory, [&](const char* name) {
    if (equal_ignoring_case(name, component)) {
      found = name;
      ++candidates;
    }
  });
  if (error != 0) {
    if (name_is_missing(error)) return component;
    return system_error_from_errno(error, Request::kOther);
  }
  return candidates == 1 ? found : component;
}

// Closes `fd` without letting the close disturb errno, and answers `refusal`.
[[nodiscard]] SystemError release(int fd, SystemError refusal) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return refusal;
}

// Opens the existing `path` when it is an ordinary file. O_NONBLOCK keeps a FIFO from
// hanging the open before the file type is known; it is cleared again for the file.
struct Opened {
  int fd = -1;
  FileId id;
};

[[nodiscard]] Result<Opened> open_ordinary_file(const std::string& path, int flags, Links links) {
  const bool writes = (flags & O_ACCMODE) != O_RDONLY;
  struct stat before {};
  if (look_at(path, before, links) == 0) {
    if (!S_ISREG(before.st_mode)) return kAccessDenied;  // a link too, when refused
    // The superuser could open it for writing; the mark holds for everyone.
    if (writes && has_read_only_mark(before.st_mode)) return kAccessDenied;
  } else {
    // A missing name is missing for the open too; for anything else the mark must be known
    // before anything is opened.
    return refusal_for(path, Request::kOpen);
  }
  const int no_link = links == Links::kRefuse ? O_NOFOLLOW : 0;
  const int fd = retry_on_eintr(
      [&] { return ::open(path.c_str(), flags | no_link | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
  if (fd == -1) {
    // A link put there since the look.
    if (errno == ELOOP && links == Links::kRefuse) return kAccessDenied;
    return refusal_for(path, Request::kOpen);
  }

  // Again on what was opened: the name may have been replaced meanwhile.
  struct stat opened {};
  if (retry_on_eintr([&] { return ::fstat(fd, &opened); }) != 0) {
    return release(fd, refusal_from_errno());
  }
  if (!S_ISREG(opened.st_mode)) return release(fd, kAccessDenied);
  if (writes && has_read_only_mark(opened.st_mode)) return release(fd, kAccessDenied);
  // F_SETFL takes only the status flags; of those, the open set none but O_NONBLOCK.
  if (retry_on_eintr([&] { return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); }) == -1) {
    return release(fd, refusal_from_errno());
  }
  return Opened{fd, id_of(opened)};
}

// Makes the directory that holds `path` durable. Some file systems cannot flush a
// directory at all (EINVAL); nothing more can be done there.
[[nodiscard]] std::optional<SystemError> flush_parent(const std::string& path) {
  const int directory = retry_on_eintr(
      [&] { return ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (directory == -1) return refusal_from_errno();
  std::optional<SystemError> failure;
  if (retry_on_eintr([&] { return ::fsync(directory); }) != 0 && errno != EINVAL) {
    failure = refusal_from_errno();
  }
  ::close(directory);
  return failure;
}

// Makes what was written through `fd` durable; a new entry waits for its directory's flush.
[[nodiscard]] std::optional<SystemError> flush(int fd) {
  if (retry_on_eintr([&] { return ::fsync(fd); }) != 0) return refusal_from_errno();
  return std::nullopt;
}

// A lock of the whole file (see kSetLock). A descriptor that only reads can hold a read
// lock only; it still keeps out every write lock. A file system that keeps no locks is
// left to the checks of the run, as MS-DOS without SHARE.
[[nodiscard]] std::optional<SystemError> lock_whole_file(int fd, bool writes) {
  struct flock whole {};
  whole.l_type = writes ? F_WRLCK : F_RDLCK;
  whole.l_whence = SEEK_SET;
  if (retry_on_eintr([&] { return ::fcntl(fd, kSetLock, &whole); }) == 0) return std::nullopt;
  if (errno == EAGAIN || errno == EACCES) return kHeld;
  if (keeps_no_locks(errno)) return std::nullopt;
  return refusal_from_errno();
}

[[nodiscard]] int open_to_look(const std::string& path) {
  return retry_on_eintr([&] {
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  });
}

// Whether another open of the ordinary file `path`, described by `status`, holds a lock on
// it. A name that leads elsewhere by now is no file to judge: access denied.
[[nodiscard]] Result<bool> locked_elsewhere(const std::string& path, const struct stat& status) {
  int fd = open_to_look(path);
  // A mode that lets nobody read, as a umask of 0777 gives: the file is the program's own.
  if (fd == -1 && errno == EACCES && ::chmod(path.c_str(), S_IRUSR) == 0) fd = open_to_look(path);
  if (fd == -1) return refusal_for(path, Request::kOther);
  struct stat opened {};
  if (retry_on_eintr([&] { return ::fstat(fd, &opened); }) != 0) {
    return release(fd, refusal_from_errno());
  }
  if (id_of(opened) != id_of(status)) return release(fd, kAccessDenied);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  const int looked = retry_on_eintr([&] { return ::fcntl(fd, kGetLock, &whole); });
  const int error = errno;
  ::close(fd);
  if (looked == 0) return whole.l_type != F_UNLCK;
  if (keeps_no_locks(error)) return false;
  return system_error_from_errno(error, Request::kOther);
}

// Whether `path` is the ordinary file `id`, and one that may be written.
[[nodiscard]] bool is_writable_file(const std::string& path, const FileId& id) {
  struct stat status {};
  return look_at(path, status, Links::kRefuse) == 0 && S_ISREG(status.st_mode) &&
         id_of(status) == id && !has_read_only_mark(status.st_mode);
}

[[nodiscard]] std::optional<SystemError> plain_rename(const std::string& from,
                                                      const std::string& to) {
  // rename(2) replaces `to` in one step and takes links as the names they are.
  if (retry_on_eintr([&] { return ::rename(from.c_str(), to.c_str()); }) != 0) {
    return refusal_for(from, Request::kOther);
  }
  return std::nullopt;
}

// renameat2(2) with `flags`: 0 when done, else -1 with errno set; ENOSYS where there is none.
[[nodiscard]] int rename_with(const std::string& from, const std::string& to,
                              [[maybe_unused]] unsigned flags) {
#if defined(RENAME_NOREPLACE) && defined(RENAME_EXCHANGE)
  return retry_on_eintr(
      [&] { return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags); });
#else
  errno = ENOSYS;
  return -1;
#endif
}

#if !defined(RENAME_NOREPLACE) || !defined(RENAME_EXCHANGE)
constexpr unsigned RENAME_NOREPLACE = 1;
constexpr unsigned RENAME_EXCHANGE = 2;
#endif

// `to` must name nothing: the system refuses for us where it can, else it is looked at
// just before.
[[nodiscard]] std::optional<SystemError> rename_over_nothing(const std::string& from,
                                                             const std::string& to) {
  if (rename_with(from, to, RENAME_NOREPLACE) == 0) return std::nullopt;
  if (errno == EEXIST) return kAccessDenied;
  if (!flags_not_supported(errno)) return refusal_for(from, Request::kOther);
  struct stat there {};
  if (look_at(to, there, Links::kRefuse) == 0) return kAccessDenied;
  if (errno != ENOENT) return refusal_for(to, Request::kOther);
  return plain_rename(from, to);
}

// `to` must be the writable file `replaced`: the two are swapped, and what went out,
// now under `from`, is deleted if it is that file, else swapped back. Where the system
// cannot swap, `to` is looked at just before.
[[nodiscard]] std::optional<SystemError> rename_over(const std::string& from, const std::string& to,
                                                     const FileId& replaced) {
  if (rename_with(from, to, RENAME_EXCHANGE) == 0) {
    if (!is_writable_file(from, replaced)) {
      (void)rename_with(from, to, RENAME_EXCHANGE);
      return kAccessDenied;
    }
    if (retry_on_eintr([&] { return ::unlink(from.c_str()); }) == 0) return std::nullopt;
    const SystemError refusal = refusal_for(from, Request::kOther);
    (void)rename_with(from, to, RENAME_EXCHANGE);
    return refusal;
  }
  if (errno == ENOENT) return kAccessDenied;  // the file checked is gone
  if (!flags_not_supported(errno)) return refusal_for(from, Request::kOther);
  if (!is_writable_file(to, replaced)) return kAccessDenied;
  return plain_rename(from, to);
}

}  // namespace

PosixFileSystem::~PosixFileSystem() {
  for (const auto& [fd, file] : open_files_) ::close(fd);
  for (const auto& [path, hold] : held_) {
    if (kept(hold.fd) == nullptr) ::close(hold.fd);
  }
}

bool PosixFileSystem::holds_lock(int fd) const {
  return std::ranges::any_of(held_, [fd](const auto& entry) { return entry.second.fd == fd; });
}

PosixFileSystem::OpenFile* PosixFileSystem::kept(int fd) {
  const auto found = std::ranges::find(open_files_, fd, &KeptFile::first);
  return found != open_files_.end() ? &found->second : nullptr;
}

Result<std::string> PosixFileSystem::full_path(std::string_view name) {
  own_files::end_if_posted();
  std::string resolved;  // without a trailing "/": empty for the root
  if (!name.starts_with('/')) {
    // Asked for once: the program never changes it, so every name of a run resolves in
    // the one folder it was started in.
    if (!current_directory_) current_directory_ = current_directory();
    if (!current_directory_) {
      return SystemError{Refusal::kOther, ExtendedError::kNone, DeviceReport::kUnknownUnit};
    }
    resolved = *current_directory_;
    if (resolved == "/") resolved.clear();
  }
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string component(name.substr(0, slash));
    name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
    if (component.empty()) continue;
    std::string spelled = component;
    if (component != "." && component != "..") {
      auto found = spelling_in(resolved.empty() ? "/" : resolved, component);
      if (!found.ok()) return found.error();
      spelled = std::move(found).value();
    }
    resolved += '/';
    resolved += spelled;
  }
  if (resolved.empty()) resolved.push_back('/');  // "= \"/\"" trips GCC 12's -Wrestrict at -O3
  return resolved;
}

Handle PosixFileSystem::keep(int fd, std::optional<FileId> id, const std::string& path, bool held) {
  // The descriptor must not outlive a table that has no room for it.
  try {
    if (held) release_hold(path);
    if (OpenFile* const known = kept(fd)) {
      *known = OpenFile{.id = id};
    } else {
      open_files_.emplace_back(fd, OpenFile{.id = id});
    }
    if (held) held_.emplace(path, Held{fd, id.value_or(FileId{})});
  } catch (...) {
    std::erase_if(open_files_, [fd](const KeptFile& file) { return file.first == fd; });
    ::close(fd);
    throw;
  }
  return Handle{fd};
}

void PosixFileSystem::release_hold(const std::string& path) {
  if (const auto held = held_.find(path); held != held_.end()) {
    const int fd = held->second.fd;
    held_.erase(held);
    if (kept(fd) == nullptr) ::close(fd);  // else still a handle's, which its close closes
  }
}

void PosixFileSystem::let_go(const std::string& path) {
  release_hold(path);
  own_files::given_up(path);
}

Result<Handle> PosixFileSystem::open(const std::string& path, Access access, Links links,
                                     Sharing sharing) {
  own_files::end_if_posted();
  int flags = O_RDONLY;
  if (access == Access::kReadWrite) flags = O_RDWR;
  if (access == Access::kWriteOnly) flags = O_WRONLY;
  auto opened = open_ordinary_file(path, flags, links);
  if (!opened.ok()) return opened.error();
  const int fd = opened.value().fd;
  if (sharing == Sharing::kExclusive) {
    if (const auto refused = lock_whole_file(fd, access != Access::kReadOnly)) {
      return release(fd, *refused);
    }
  }
  return keep(fd, opened.value().id, path, false);
}

Result<Handle> PosixFileSystem::create(const std::string& path, Sharing sharing) {
  own_files::end_if_posted();
  // The file is the run's own until it is renamed or removed: a signal to end the run
  // meanwhile removes it first.
  own_files::expect();
  // O_EXCL refuses any name that is there, a dangling link included, so nothing is
  // ever made at a link's target or truncated.
  const int fd = retry_on_eintr([&] {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  0666);
  });
  if (fd == -1) {
    const int error = errno;
    own_files::none_made();
    if (error == EEXIST) return kAccessDenied;
    errno = error;
    return refusal_for(path, Request::kCreate);
  }
  own_files::made(path);
  // What it is, known from here on: a signal removes the name only while it leads to it.
  struct stat made {};
  std::optional<SystemError> refused;
  if (retry_on_eintr([&] { return ::fstat(fd, &made); }) != 0) refused = refusal_from_errno();
  const FileId id = id_of(made);
  if (!refused) own_files::identified(path, id);
  const bool held = sharing == Sharing::kExclusive;
  // Held until the rename, so that no other run takes it for a leftover: the handle's
  // descriptor stays open past its close, since closing it would drop the lock.
  if (!refused && held) refused = lock_whole_file(fd, true);
  if (refused) {
    ::unlink(path.c_str());  // just made, and empty
    own_files::given_up(path);
    return release(fd, *refused);
  }
  const Handle handle = keep(fd, id, path, held);
  own_files::end_if_posted();
  return handle;
}

Status PosixFileSystem::close(Handle handle) {
  own_files::end_if_posted();
  std::optional<SystemError> failure;
  if (const auto file = std::ranges::find(open_files_, handle.value, &KeptFile::first);
      file != open_files_.end()) {
    if (file->second.written) failure = posix::flush(handle.value);
    open_files_.erase(file);
    // Its bytes are flushed; the descriptor goes with the hold, at the rename or removal.
    if (holds_lock(handle.value)) {
      if (failure) return *failure;
      return {};
    }
  }
  // The one call never repeated: Linux releases the descriptor even when close reports
  // a failure, so a second close could only fail or hit a descriptor reused meanwhile.
  if (::close(handle.value) != 0 && errno != EINTR && !failure) failure = refusal_from_errno();
  if (failure) return *failure;
  return {};
}

Status PosixFileSystem::flush(Handle handle) {
  own_files::end_if_posted();
  OpenFile* const file = kept(handle.value);
  if (file == nullptr) return SystemError{Refusal::kOther};
  if (const auto failure = posix::flush(handle.value)) return *failure;
  file->written = false;
  return {};
}

Result<std::size_t> PosixFileSystem::read(Handle handle, std::span<std::byte> into) {
  own_files::end_if_posted();
  OpenFile* const file = kept(handle.value);
  if (file != nullptr && !file->placed) {
    if (const auto refused = place_pointer(handle, *file)) return *refused;
  }
  const auto count = retry_on_eintr([&] { return ::read(handle.value, into.data(), into.size()); });
  if (count == -1) return refusal_from_errno();
  if (file != nullptr) file->position += count;
  return static_cast<std::size_t>(count);
}

Result<std::size_t> PosixFileSystem::write(Handle handle, std::span<const std::byte> bytes) {
  own_files::end_if_posted();
  // The rest of a write the system cut short goes where it belongs, from the place the
  // write began: after a count that was not true the file pointer is no guide. That place
  // is the one the table keeps, so a write that takes all its bytes at once costs one call.
  OpenFile* const file = kept(handle.value);
  if (file != nullptr && !file->placed) {
    if (const auto refused = place_pointer(handle, *file)) return *refused;
  }
  const off_t start = file != nullptr
                          ? file->position
                          : retry_on_eintr([&] { return ::lseek(handle.value, 0, SEEK_CUR); });
  if (start == -1) return refusal_from_errno();
  if (bytes.empty()) return std::size_t{0};  // nothing asked, nothing moved
  const auto count =
      retry_on_eintr([&] { return ::write(handle.value, bytes.data(), bytes.size()); });
  // Taken whole at once: the pointer stands at the end of the bytes.
  if (static_cast<std::size_t>(count) == bytes.size()) {
    if (file != nullptr) {
      file->written = true;
      file->position = start + count;
    }
    return bytes.size();
  }
  return finish_write(handle, file, bytes, start, count);
}

Result<std::size_t> PosixFileSystem::finish_write(Handle handle, OpenFile* file,
                                                  std::span<const std::byte> bytes,
                                                  std::int64_t start, std::int64_t count) {
  // Continued with the rest until it is all written or a call fails: a size limit inside
  // the bytes, say, or a signal after some of them.
  std::size_t done = 0;
  std::optional<SystemError> refused;
  for (;;) {
    if (count == -1) {
      if (!write_stopped_by_full_disk(errno)) {
        refused = system_error_from_errno(errno, Request::kWrite);
      }
      break;
    }
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
    if (done >= bytes.size()) break;
    count = retry_on_eintr([&] {
      return ::pwrite(handle.value, bytes.data() + done, bytes.size() - done,
                      static_cast<off_t>(start) + static_cast<off_t>(done));
    });
  }
  // The pointer may stand where an untrue count said, and pwrite does not move it: it is
  // set once, before the next transfer.
  const auto end = static_cast<off_t>(start) + static_cast<off_t>(done);
  if (file != nullptr) {
    if (done > 0) file->written = true;
    file->position = end;
    file->placed = false;
  } else if (retry_on_eintr([&] { return ::lseek(handle.value, end, SEEK_SET); }) == -1 &&
             !refused) {
    refused = refusal_from_errno();
  }
  if (refused) return *refused;
  return done;
}

std::optional<SystemError> PosixFileSystem::place_pointer(Handle handle, OpenFile& file) {
  const auto place = static_cast<off_t>(file.position);
  if (retry_on_eintr([&] { return ::lseek(handle.value, place, SEEK_SET); }) == -1) {
    return refusal_from_errno();
  }
  file.placed = true;
  return std::nullopt;
}

Result<std::int64_t> PosixFileSystem::seek(Handle handle, std::int64_t offset, Origin origin) {
  own_files::end_if_posted();
  // A place counted from the start or from the kept position needs no call: the pointer is
  // set there before the next transfer. The end is the system's to tell.
  OpenFile* const file = kept(handle.value);
  if (file != nullptr && origin != Origin::kEnd) {
    const std::int64_t base = origin == Origin::kCurrent ? file->position : 0;
    if (offset < 0 && offset < -base) return system_error_from_errno(EINVAL, Request::kOther);
    const std::int64_t place = base + offset;
    if (place != file->position) file->placed = false;
    file->position = place;
    return place;
  }
  int whence = SEEK_SET;
  if (origin == Origin::kCurrent) whence = SEEK_CUR;
  if (origin == Origin::kEnd) whence = SEEK_END;
  const off_t place =
      retry_on_eintr([&] { return ::lseek(handle.value, static_cast<off_t>(offset), whence); });
  if (place == -1) return refusal_from_errno();
  if (file != nullptr) {
    file->position = place;
    file->placed = true;
  }
  return static_cast<std::int64_t>(place);
}

Result<FileId> PosixFileSystem::identify(Handle handle) {
  own_files::end_if_posted();
  // An open file stays the file it is: what the open saw of it, or one look, is kept.
  OpenFile* const file = kept(handle.value);
  if (file != nullptr && file->id) return *file->id;
  struct stat status {};
  if (retry_on_eintr([&] { return ::fstat(handle.value, &status); }) != 0) {
    return refusal_from_errno();
  }
  if (file != nullptr) file->id = id_of(status);
  return id_of(status);
}

Result<FileId> PosixFileSystem::identify(const std::string& path) {
  struct stat status {};
  if (look_at(path, status, Links::kFollow) != 0) return refusal_for(path, Request::kOther);
  return id_of(status);
}

Result<std::vector<DirectoryMatch>> PosixFileSystem::search(const std::string& pattern) {
  own_files::end_if_posted();
  std::vector<DirectoryMatch> matches;
  const auto slash = pattern.rfind('/');
  const std::string prefix = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  const std::string last = pattern.substr(prefix.size());

  if (!has_wildcards(last)) {
    // Exactly the file named: another spelling of it is another file.
    struct stat status {};
    if (look_at(pattern, status, Links::kFollow) != 0) {
      const SystemError refusal = refusal_for(pattern, Request::kOther);
      if (refusal.refusal == Refusal::kFileNotFound) return matches;
      return refusal;
    }
    if (S_ISREG(status.st_mode)) matches.push_back({pattern, id_of(status)});
    return matches;
  }

  DIR* const stream = retry_on_eintr([&] { return ::opendir(parent_of(pattern).c_str()); });
  if (stream == nullptr) return refusal_for(pattern, Request::kOther);
  int error = 0;
  for (;;) {
    const dirent* const entry = next_entry(stream);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !wildcard_matches(last, name)) continue;
    std::string path = prefix + std::string(name);
    struct stat status {};
    // Only ordinary files: a symbolic link counts as what it leads to. A name gone
    // meanwhile is passed over; a file that cannot be looked at fails the search.
    if (look_at(path, status, Links::kFollow) != 0) {
      if (errno == ENOENT) continue;
      error = errno;
      break;
    }
    if (!S_ISREG(status.st_mode)) continue;
    matches.push_back({std::move(path), id_of(status)});
  }
  ::closedir(stream);
  if (error != 0) return system_error_from_errno(error, Request::kOther);
  return matches;
}

Status PosixFileSystem::remove(const std::string& path) {
  own_files::end_if_posted();
  // Checked first: the directory's write permission alone would let unlink through. A link
  // goes as the name it is: the mark of what it leads to does not keep it.
  struct stat status {};
  if (look_at(path, status, Links::kRefuse) != 0) return refusal_for(path, Request::kOther);
  if (!S_ISLNK(status.st_mode) && has_read_only_mark(status.st_mode)) return kAccessDenied;
  if (retry_on_eintr([&] { return ::unlink(path.c_str()); }) != 0) {
    return refusal_for(path, Request::kOther);
  }
  let_go(path);
  return {};
}

Status PosixFileSystem::remove_leftover(const std::string& path) {
  own_files::end_if_posted();
  struct stat status {};
  if (look_at(path, status, Links::kRefuse) != 0) return refusal_for(path, Request::kOther);
  if (S_ISREG(status.st_mode) && !held_.contains(path)) {
    const auto locked = locked_elsewhere(path, status);
    if (!locked.ok()) return locked.error();
    if (locked.value()) return kHeld;
  }
  if (retry_on_eintr([&] { return ::unlink(path.c_str()); }) != 0) {
    return refusal_for(path, Request::kOther);
  }
  let_go(path);
  return {};
}

Status PosixFileSystem::rename(const std::string& from, const std::string& to, Replace replace,
                               FileId replaced) {
  own_files::end_if_posted();
  // A file this object made moves only while its name still leads to it.
  if (const auto held = held_.find(from); held != held_.end()) {
    struct stat there {};
    if (look_at(from, there, Links::kRefuse) != 0) return refusal_for(from, Request::kOther);
    if (id_of(there) != held->second.id) return kAccessDenied;
  }
  std::optional<SystemError> refused;
  switch (replace) {
    case Replace::kAny:
      refused = plain_rename(from, to);
      break;
    case Replace::kNone:
      refused = rename_over_nothing(from, to);
      break;
    case Replace::kFile:
      refused = rename_over(from, to, replaced);
      break;
  }
  if (refused) return *refused;
  let_go(from);
  return {};
}

Status PosixFileSystem::flush_directory(const std::string& path) {
  own_files::end_if_posted();
  if (const auto failure = flush_parent(path)) return *failure;
  return {};
}

}  // namespace tastpatch::platform::posix
