// FileSystem on POSIX calls: names resolve regardless of ASCII letter case, the read-only
// mark is a file nobody may write, a short write is continued at its own place, and an
// exclusive open and a create hold an open-file-description lock on the whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace tastpatch::platform::posix {

class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem() = default;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;
  // Releases the handles still open, without flushing them.
  ~PosixFileSystem() override;

  [[nodiscard]] Result<std::string> full_path(std::string_view name) override;
  using FileSystem::open;
  [[nodiscard]] Result<Handle> open(const std::string& path, Access access, Links links,
                                    Sharing sharing) override;
  using FileSystem::create;
  [[nodiscard]] Result<Handle> create(const std::string& path, Sharing sharing) override;
  [[nodiscard]] Status close(Handle handle) override;
  [[nodiscard]] Status flush(Handle handle) override;
  [[nodiscard]] Result<std::size_t> read(Handle handle, std::span<std::byte> into) override;
  [[nodiscard]] Result<std::size_t> write(Handle handle, std::span<const std::byte> bytes) override;
  [[nodiscard]] Result<std::int64_t> seek(Handle handle, std::int64_t offset,
                                          Origin origin) override;
  [[nodiscard]] Result<FileId> identify(Handle handle) override;
  [[nodiscard]] Result<FileId> identify(const std::string& path) override;
  [[nodiscard]] Result<std::vector<DirectoryMatch>> search(const std::string& pattern) override;
  [[nodiscard]] Status remove(const std::string& path) override;
  [[nodiscard]] Status remove_leftover(const std::string& path) override;
  using FileSystem::rename;
  [[nodiscard]] Status rename(const std::string& from, const std::string& to, Replace replace,
                              FileId replaced) override;
  [[nodiscard]] Status flush_directory(const std::string& path) override;

 private:
  struct OpenFile {
    std::optional<FileId> id;   // once known
    bool written = false;       // not flushed since the last write
    std::int64_t position = 0;  // where the next transfer goes
    bool placed = true;         // the system's file pointer stands at `position`
  };

  // A created file held against other runs until it is renamed or removed.
  struct Held {
    int fd = -1;  // the descriptor that holds its lock: the handle's own, open past its close
    FileId id;    // what it is
  };

  // Enters `fd` into the table, or closes it when the table has no room; `held`, for a
  // file created to be held, makes `fd` the holder of its lock as well.
  [[nodiscard]] Handle keep(int fd, std::optional<FileId> id, const std::string& path, bool held);
  // Drops the hold of `path`, if any; its descriptor closes with its handle's close.
  void release_hold(const std::string& path);
  // `path`, made by this object, is renamed or removed: its hold goes, and it is no
  // longer the run's own.
  void let_go(const std::string& path);
  // Whether `fd` holds the lock of a created file.
  [[nodiscard]] bool holds_lock(int fd) const;
  using KeptFile = std::pair<int, OpenFile>;
  // The entry of `fd`; null for a descriptor the table does not hold.
  [[nodiscard]] OpenFile* kept(int fd);
  // The rest of a write to `handle` (kept as `file`, or null) from `start`, whose first
  // call answered `count` and did not take all `bytes`.
  [[nodiscard]] Result<std::size_t> finish_write(Handle handle, OpenFile* file,
                                                 std::span<const std::byte> bytes,
                                                 std::int64_t start, std::int64_t count);
  // Sets the system's file pointer to the kept position.
  [[nodiscard]] std::optional<SystemError> place_pointer(Handle handle, OpenFile& file);

  // A handful at most, so a list: looked through for every transfer.
  std::vector<KeptFile> open_files_;
  std::map<std::string, Held> held_;              // created files, by path
  std::optional<std::string> current_directory_;  // once asked for
};

}  // namespace tastpatch::platform::posix
