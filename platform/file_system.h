// The system's file services as the file channels use them: resolve a name, open, create,
// close, read, write, move the file pointer, flush, search, rename and delete.
// Every call is one request; a refusal comes back as a SystemError, never thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_error.h"

namespace tastpatch::platform {

// A handle of an open file, as the system hands it out.
struct Handle {
  int value = -1;
  friend bool operator==(const Handle&, const Handle&) = default;
};

// What identifies a file whatever name it is reached by.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

enum class Access { kReadWrite, kWriteOnly, kReadOnly };

enum class Origin { kStart, kCurrent, kEnd };

// Whether an open may reach the file through a symbolic link of that name.
enum class Links { kFollow, kRefuse };

// Whether an open keeps others away from the file while the handle is open.
// kExclusive: a second kExclusive open of the file, by this process or another, is
// refused with kAccessDenied and ExtendedError::kSharingViolation; on MS-DOS (with SHARE)
// so is any other open for writing. Opens that ask for kShared are not kept out on POSIX.
enum class Sharing { kShared, kExclusive };

// What a rename may find under the name it gives, and replace.
enum class Replace { kAny, kNone, kFile };

// One file found by a directory search.
struct DirectoryMatch {
  std::string path;  // full path, ready for remove()
  FileId id;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The full path that `name` stands for, resolved against the current
  // directory. Components that exist are spelled as on the disk; letter case
  // in `name` does not matter. Refused when the current directory is unknown
  // or a directory on the way cannot be looked through.
  [[nodiscard]] virtual Result<std::string> full_path(std::string_view name) = 0;

  // Opens an existing ordinary file. A file that nobody may write (the
  // read-only mark) and anything but an ordinary file refuse write access with
  // kAccessDenied; a directory refuses every access, and so does a symbolic
  // link when `links` is kRefuse. Whether the mark is set must be known: a
  // failed look at the file is a refusal, not a pass. See Sharing for `sharing`.
  [[nodiscard]] virtual Result<Handle> open(const std::string& path, Access access, Links links,
                                            Sharing sharing) = 0;
  [[nodiscard]] Result<Handle> open(const std::string& path, Access access, Links links) {
    return open(path, access, links, Sharing::kShared);
  }
  [[nodiscard]] Result<Handle> open(const std::string& path, Access access) {
    return open(path, access, Links::kFollow, Sharing::kShared);
  }

  // Creates the file empty and opens it for reading and writing. A name that
  // exists already, a symbolic link included, is refused with kAccessDenied:
  // nothing is ever created or truncated through a name that is there. With kExclusive
  // the new file is held as by such an open until it is renamed or removed, also after
  // its handle is closed, or until the process ends.
  [[nodiscard]] virtual Result<Handle> create(const std::string& path, Sharing sharing) = 0;
  [[nodiscard]] Result<Handle> create(const std::string& path) {
    return create(path, Sharing::kShared);
  }

  // Hands the handle back; it is released even when the close is refused.
  // What flush() would make durable is flushed first: when this succeeds, the
  // file written through the handle is on stable storage.
  [[nodiscard]] virtual Status close(Handle handle) = 0;

  // Puts what was written through the handle on stable storage. The entry of a
  // file that create() made is durable, as a rename is, only after
  // flush_directory(). The handle stays open; a close after it has nothing left
  // to flush.
  [[nodiscard]] virtual Status flush(Handle handle) = 0;

  // One transfer at the file pointer. The count is what was moved: a read
  // gives fewer bytes at the end of the file; a write moves all bytes unless
  // the system stops taking them (a full disk, a size limit). Any other
  // failure is a refusal, which may come after part of the bytes moved.
  [[nodiscard]] virtual Result<std::size_t> read(Handle handle, std::span<std::byte> into) = 0;
  [[nodiscard]] virtual Result<std::size_t> write(Handle handle,
                                                  std::span<const std::byte> bytes) = 0;

  // Moves the file pointer and answers its new place, counted from 0.
  [[nodiscard]] virtual Result<std::int64_t> seek(Handle handle, std::int64_t offset,
                                                  Origin origin) = 0;

  [[nodiscard]] virtual Result<FileId> identify(Handle handle) = 0;
  // The same for the file that `path` names, reached through a symbolic link too.
  [[nodiscard]] virtual Result<FileId> identify(const std::string& path) = 0;

  // The ordinary files that `pattern` names, in the system's order. A last
  // component with * or ? matches every name it fits regardless of letter
  // case; without them, `pattern` names at most the one file that full_path()
  // resolves it to. No match is an empty list, not a refusal.
  [[nodiscard]] virtual Result<std::vector<DirectoryMatch>> search(const std::string& pattern) = 0;

  // Deletes one file. A file with the read-only mark refuses with kAccessDenied,
  // and so does one whose mark cannot be looked at. A symbolic link is deleted as
  // the link, also one that leads nowhere.
  [[nodiscard]] virtual Status remove(const std::string& path) = 0;
  // Deletes what a run that was killed left under a name of this program's own: a file
  // whatever its read-only mark, a symbolic link as the link. A file that create() or a
  // kExclusive open holds, in this process or another, is kept: kAccessDenied with
  // ExtendedError::kSharingViolation.
  [[nodiscard]] virtual Status remove_leftover(const std::string& path) = 0;

  // Gives the ordinary file `from` the name `to` in the same directory. What `to` may
  // name is what `replace` says: kAny, whatever file; kNone, nothing; kFile, the ordinary
  // file `replaced` without the read-only mark. Anything else there is kept and the rename
  // refused with kAccessDenied; so is a `from` that create() made when that name no longer
  // leads to it. POSIX does it in one step: `to` names the old file or the new one, never
  // nothing. MS-DOS cannot rename over a file, so there the old `to` is deleted first
  // (read-only: kAccessDenied, nothing done), and until the rename the new file stands
  // complete under `from`. A symbolic link as `from` or `to` is renamed or replaced, never
  // followed. Durable only after flush_directory() of that directory.
  [[nodiscard]] virtual Status rename(const std::string& from, const std::string& to,
                                      Replace replace, FileId replaced) = 0;
  [[nodiscard]] Status rename(const std::string& from, const std::string& to) {
    return rename(from, to, Replace::kAny, {});
  }

  // Puts the entries of the directory that holds `path` (names made, renamed
  // and removed in it) on stable storage. A file system that cannot flush a
  // directory by itself is no refusal.
  [[nodiscard]] virtual Status flush_directory(const std::string& path) = 0;
};

}  // namespace tastpatch::platform
