// A FileSystem in memory for tests: names resolve as on POSIX, or rename as on MS-DOS; its
// calls are logged and may be failed (sim_call_log.h), and a crash may lose what is not
// durable yet (sim_crash_states.h). What the disk holds is in sim_disk.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/sim/sim_call_log.h"
#include "platform/sim/sim_crash_states.h"
#include "platform/sim/sim_disk.h"

namespace tastpatch::platform::sim {

class SimFileSystem final : public FileSystem {
 public:
  // `current_directory` is an absolute path; it and its parents exist from the start.
  explicit SimFileSystem(std::string_view current_directory = "/sim");
  SimFileSystem(const SimFileSystem&) = delete;
  SimFileSystem& operator=(const SimFileSystem&) = delete;

  // Setting up and looking at the disk. Names are absolute or relative to the current
  // directory and taken exactly as spelled (no case resolution), so a test can make two
  // names that differ only in case. Missing parent directories are made on the way.
  // What is set up is durable, and so is everything written before it.
  void add_file(std::string_view name, std::string_view bytes, bool read_only = false);
  void add_directory(std::string_view name);
  // A second name for the file `existing` (a hard link): the same FileId.
  void add_link(std::string_view existing, std::string_view name);
  void set_read_only(std::string_view name, bool read_only);
  // The file as another run holds what it creates: remove_leftover() keeps it.
  void hold_elsewhere(std::string_view name);
  // A disk that keeps no locks, as a share without a lock service: kExclusive keeps
  // nobody out, and nothing is held.
  void set_locks(bool kept) { locks_ = kept; }
  // Makes the file `length` bytes long; bytes beyond those written read as zero and
  // take no memory, so a file can be longer than 2 GiB.
  void set_length(std::string_view name, std::int64_t length);
  [[nodiscard]] bool exists(std::string_view name) const;
  [[nodiscard]] bool is_read_only(std::string_view name) const;
  // The bytes of the file, or nothing when `name` is not an ordinary file.
  [[nodiscard]] std::optional<std::string> contents(std::string_view name) const;

  // Faults. The nth next call of that kind (counting only calls that fit) is refused
  // with `error` and has no effect, except that a refused close still releases.
  void fail(Call call, SystemError error, int nth = 1) { log_.fail(call, error, nth); }
  // The same for an open asking for exactly `access`.
  void fail_open(Access access, SystemError error, int nth = 1) {
    log_.fail_open(access, error, nth);
  }
  // The nth next write moves at most `bytes` bytes, as on a full disk.
  void short_write(std::size_t bytes, int nth = 1) { log_.short_write(bytes, nth); }
  // The nth next write reports every byte written but stores only the first `kept`, as
  // a disk that fails without saying so.
  void lose_write(int nth = 1, std::size_t kept = 0) { log_.lose_write(nth, kept); }
  // Without extended errors (as before MS-DOS 3.0) every refusal, faults included,
  // carries ExtendedError::kUnavailable.
  void set_extended_errors(bool available) { log_.set_extended_errors(available); }
  // Open and create refuse with kNoFreeHandle while `limit` handles are open.
  void set_handle_limit(int limit) { handle_limit_ = limit; }
  // Renames as on MS-DOS, which cannot rename over a file: a file of the new name is
  // deleted first (read-only: refused, nothing done), in a change of its own that a crash
  // may keep without the rename; a refused rename (a fault) comes after that delete.
  void set_dos_rename(bool dos) { dos_rename_ = dos; }

  // Observation.
  [[nodiscard]] const std::vector<LoggedCall>& log() const { return log_.calls(); }
  [[nodiscard]] int count(Call call) const { return log_.count(call); }
  void clear_log() { log_.clear(); }
  [[nodiscard]] int open_handles() const { return static_cast<int>(handles_.size()); }
  // Where the file pointer of `handle` stands, or nothing when it is not open.
  [[nodiscard]] std::optional<std::int64_t> pointer(Handle handle) const;

  // Crashes. `hook` runs at the start of every call, before it acts: a crash there leaves
  // what the calls before it made durable, and some of what they only wrote.
  void on_each_call(std::function<void(Call)> hook) { log_.on_each_call(std::move(hook)); }
  // Visits disks a crash now may leave: every prefix of each directory's changes, with,
  // for each file written since its flush, none, the first, half, all but the last and
  // all of its writes (kPrefix), or of the sectors written none, all, the first, the
  // last, all but the first, all but the middle one, all but the last, the even and the
  // odd ones (kSectors); every combination of these. Some disks may come more than once.
  void for_each_crash_state(CrashMode mode,
                            const std::function<void(const CrashState&)>& visit) const {
    crash_states_.for_each(disk_, mode, visit);
  }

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
  // Logged as a kSearch, and failed by its faults.
  [[nodiscard]] Result<FileId> identify(const std::string& path) override;
  [[nodiscard]] Result<std::vector<DirectoryMatch>> search(const std::string& pattern) override;
  [[nodiscard]] Status remove(const std::string& path) override;
  // Logged as a kRemove, and failed by its faults.
  [[nodiscard]] Status remove_leftover(const std::string& path) override;
  using FileSystem::rename;
  [[nodiscard]] Status rename(const std::string& from, const std::string& to, Replace replace,
                              FileId replaced) override;
  [[nodiscard]] Status flush_directory(const std::string& path) override;

 private:
  struct OpenHandle {
    std::uint64_t inode = 0;
    Access access = Access::kReadWrite;
    std::int64_t pointer = 0;
    bool exclusive = false;
    std::string path;      // as opened or created
    bool written = false;  // since the last flush
  };

  [[nodiscard]] std::string absolute(std::string_view name) const;
  [[nodiscard]] std::string resolve(std::string_view name) const;
  [[nodiscard]] const Disk::Entry* entry(const std::string& path) const;
  [[nodiscard]] Disk::File* data_of(std::string_view name);
  [[nodiscard]] const Disk::File* data_of(std::string_view name) const;
  void make_directories(const std::string& path);
  [[nodiscard]] SystemError missing(const std::string& path) const;
  [[nodiscard]] SystemError refusal(SystemError error) const { return log_.refusal(error); }
  [[nodiscard]] Result<Handle> grant(std::uint64_t inode, Access access, const std::string& path);
  [[nodiscard]] Status rename_as_dos(const std::string& from, const std::string& to);
  // Sets or removes names in one change of their directory, which a crash may undo until
  // the directory is flushed. Allocates nothing for short names, as the end of a run may find
  // no memory.
  void change_entries(CrashStates::NamesAfter after);
  // What flush() makes durable, and close() after a write through `handle`.
  void make_durable(OpenHandle& handle);

  std::string current_directory_;
  Disk disk_;
  std::map<int, OpenHandle> handles_;
  CallLog log_;
  CrashStates crash_states_;
  std::set<std::uint64_t> held_elsewhere_;
  bool locks_ = true;
  std::uint64_t next_inode_ = 1;
  bool dos_rename_ = false;
  int handle_limit_ = 20;
};

}  // namespace tastpatch::platform::sim
