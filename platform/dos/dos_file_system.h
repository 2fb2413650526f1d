// FileSystem on MS-DOS (INT 21h): names resolve against the current drive and directory in
// upper case, a FileId stands for one resolved path, and the read-only mark and the kind of
// file are checked here before a request rather than left to MS-DOS.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_calls.h"
#include "platform/file_system.h"

namespace tastpatch::platform::dos {

class DosFileSystem final : public FileSystem {
 public:
  DosFileSystem();
  DosFileSystem(const DosFileSystem&) = delete;
  DosFileSystem& operator=(const DosFileSystem&) = delete;

  [[nodiscard]] Result<std::string> full_path(std::string_view name) override;
  using FileSystem::open;
  // Links do not exist on MS-DOS: `links` changes nothing. kExclusive denies others
  // writing (MS-DOS 3.0 or later, and only while SHARE is loaded).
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
  // SHARE, where it is loaded, keeps a file that another program has open.
  [[nodiscard]] Status remove_leftover(const std::string& path) override;
  using FileSystem::rename;
  [[nodiscard]] Status rename(const std::string& from, const std::string& to, Replace replace,
                              FileId replaced) override;
  // MS-DOS keeps directory sectors with its disk buffers: all of them are written out.
  [[nodiscard]] Status flush_directory(const std::string& path) override;

 private:
  struct OpenFile {
    std::string path;  // resolved; empty: the handle is not ours
    bool written = false;
  };

  // The SystemError of the call that just failed with `error`: its extended error and any
  // critical-error report, read before anything else can change them.
  [[nodiscard]] SystemError refusal(calls::DosError error);
  // full_path; check_drive: first ask the free space (36h), which a drive that is not there
  // refuses.
  [[nodiscard]] Result<std::string> resolve(std::string_view name, bool check_drive);
  // The attributes of an existing file, or why they could not be had.
  [[nodiscard]] Result<std::uint16_t> attributes_of(const std::string& path);
  // Keeps `handle` with its resolved path; refuses and closes a device.
  [[nodiscard]] Result<Handle> keep(calls::RawHandle handle, const std::string& path);
  // The entry of `handle`, or nullptr for one out of the table's range.
  [[nodiscard]] OpenFile* tracked(Handle handle);
  [[nodiscard]] FileId id_of(const std::string& resolved);

  // A process has 20 handles unless it asks MS-DOS for more (67h), which this never does.
  static constexpr std::size_t kHandles = 20;

  bool extended_errors_;                         // MS-DOS 3.0 or later
  bool commits_;                                 // MS-DOS 3.30 or later
  std::array<OpenFile, kHandles> open_files_{};  // by handle
  std::vector<std::string> known_paths_;         // a FileId is an index here
};

}  // namespace tastpatch::platform::dos
