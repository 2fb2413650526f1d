// A FileSystem in memory for tests: names resolve as on POSIX, any call can be refused,
// every call is logged, and what is durable is kept apart from what a crash may lose, so
// that a test can look at each disk a crash at that moment could leave.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tastpatch::platform::sim {

// The kinds of call, for faults and for the log.
enum class Call {
  kFullPath,
  kOpen,
  kCreate,
  kClose,
  kRead,
  kWrite,
  kSeek,
  kIdentify,
  kSearch,
  kRemove,
  kFlush,
  kRename,
  kFlushDirectory,
};

// One call as it was made.
struct LoggedCall {
  Call call = Call::kFullPath;
  std::string path;                    // the name or path given, if any
  std::string to;                      // rename
  Access access = Access::kReadWrite;  // open
  Handle handle;                       // close, read, write, seek, identify
  std::size_t requested = 0;           // bytes asked for by a read or write
  std::size_t moved = 0;               // bytes a read or write moved
  std::int64_t offset = 0;             // seek
  Origin origin = Origin::kStart;      // seek
};

// What a crash keeps of the writes since a file's last flush. Either way a directory
// keeps a prefix of its changes (create, delete, rename) since its last flush.
enum class CrashMode {
  kPrefix,   // a prefix of the file's writes, each whole
  kSectors,  // any subset of the 512-byte sectors written, the file at its new length
};

// A disk as a crash may leave it: every ordinary file by its full path, with its bytes.
// The bytes are valid only while the visit that is given them runs.
using CrashState = std::map<std::string, std::string_view>;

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
  void fail(Call call, SystemError error, int nth = 1);
  // The same for an open asking for exactly `access`.
  void fail_open(Access access, SystemError error, int nth = 1);
  // The nth next write moves at most `bytes` bytes, as on a full disk.
  void short_write(std::size_t bytes, int nth = 1);
  // The nth next write reports every byte written but stores only the first `kept`, as
  // a disk that fails without saying so.
  void lose_write(int nth = 1, std::size_t kept = 0);
  // Without extended errors (as before MS-DOS 3.0) every refusal, faults included,
  // carries ExtendedError::kUnavailable.
  void set_extended_errors(bool available) { extended_errors_ = available; }
  // Open and create refuse with kNoFreeHandle while `limit` handles are open.
  void set_handle_limit(int limit) { handle_limit_ = limit; }
  // Renames as on MS-DOS, which cannot rename over a file: a file of the new name is
  // deleted first (read-only: refused, nothing done), in a change of its own that a crash
  // may keep without the rename; a refused rename (a fault) comes after that delete.
  void set_dos_rename(bool dos) { dos_rename_ = dos; }

  // Observation.
  [[nodiscard]] const std::vector<LoggedCall>& log() const { return log_; }
  [[nodiscard]] int count(Call call) const;
  void clear_log() { log_.clear(); }
  [[nodiscard]] int open_handles() const { return static_cast<int>(handles_.size()); }
  // Where the file pointer of `handle` stands, or nothing when it is not open.
  [[nodiscard]] std::optional<std::int64_t> pointer(Handle handle) const;

  // Crashes. `hook` runs at the start of every call, before it acts: a crash there leaves
  // what the calls before it made durable, and some of what they only wrote.
  void on_each_call(std::function<void(Call)> hook) { call_hook_ = std::move(hook); }
  // Visits disks a crash now may leave: every prefix of each directory's changes, with,
  // for each file written since its flush, none, the first, half, all but the last and
  // all of its writes (kPrefix), or of the sectors written none, all, the first, the
  // last, all but the first, all but the middle one, all but the last, the even and the
  // odd ones (kSectors); every combination of these. Some disks may come more than once.
  void for_each_crash_state(CrashMode mode,
                            const std::function<void(const CrashState&)>& visit) const;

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
  static constexpr std::int64_t kBlock = 4096;

  // File data in blocks; a block never written reads as zeros.
  struct FileData {
    std::map<std::int64_t, std::string> blocks;  // block number -> kBlock bytes
    std::int64_t length = 0;
    bool read_only = false;
  };
  struct Entry {
    bool directory = false;
    std::uint64_t inode = 0;  // files only
  };
  struct OpenHandle {
    std::uint64_t inode = 0;
    Access access = Access::kReadWrite;
    std::int64_t pointer = 0;
    bool exclusive = false;
    std::string path;      // as opened or created
    bool written = false;  // since the last flush
  };
  // A write not yet flushed, with what it wrote over: undone, it gives the file as it
  // was before it.
  struct PendingWrite {
    std::uint64_t inode = 0;
    std::int64_t offset = 0;
    std::size_t size = 0;
    std::int64_t length_before = 0;
    std::size_t saved = 0;  // where the bytes written over start in saved_bytes_
  };
  // A change of a directory not yet flushed: the entries it replaced (nothing: none
  // there), undone together, as a rename is one change of two names.
  struct Replaced {
    std::string path;
    std::optional<Entry> entry;
  };
  struct PendingChange {
    std::string directory;
    std::array<Replaced, 2> before;
    std::size_t names = 0;
  };
  struct Fault {
    Call call = Call::kFullPath;
    std::optional<Access> access;
    std::optional<SystemError> error;  // empty: a short write
    std::size_t short_bytes = 0;
    int remaining = 1;
    bool lost = false;
  };

  [[nodiscard]] std::string absolute(std::string_view name) const;
  [[nodiscard]] std::string resolve(std::string_view name) const;
  [[nodiscard]] const Entry* entry(const std::string& path) const;
  [[nodiscard]] FileData* data_of(std::string_view name);
  [[nodiscard]] const FileData* data_of(std::string_view name) const;
  void make_directories(const std::string& path);
  [[nodiscard]] SystemError missing(const std::string& path) const;
  [[nodiscard]] std::optional<Fault> take_fault(Call call, std::optional<Access> access);
  [[nodiscard]] SystemError refusal(SystemError error) const;
  [[nodiscard]] Result<Handle> grant(std::uint64_t inode, Access access, const std::string& path);
  [[nodiscard]] LoggedCall& record(Call call);
  [[nodiscard]] Status rename_as_dos(const std::string& from, const std::string& to);
  // Sets or removes names in one change of their directory, which it keeps until flushed.
  // Allocates nothing for short names, as the end of a run may find no memory.
  void change_entries(
      std::initializer_list<std::pair<const std::string&, std::optional<Entry>>> after);
  void make_file_durable(std::uint64_t inode);
  void make_directory_durable(const std::string& directory);
  // What flush() makes durable, and close() after a write through `handle`.
  void make_durable(OpenHandle& handle);
  // Makes everything durable as it stands, as after setting up.
  void settle();
  [[nodiscard]] static std::string bytes_of(const FileData& data);
  // `count` bytes of the file from `at`; bytes never written are zeros.
  static void copy_out(const FileData& data, std::int64_t at, char* into, std::size_t count);
  // The bytes of `inode` with its pending writes from the `kept`th on undone.
  [[nodiscard]] std::string kept_bytes(std::uint64_t inode, std::size_t kept) const;
  // The crash states' parts: for each directory with changes pending, how many there are;
  // for each file with writes pending, the versions a crash may leave, and those of one
  // file whose writes may be torn; the entries with each directory's changes from the
  // `choice[d]`th on undone.
  using ChangeCounts = std::vector<std::pair<std::string, std::size_t>>;
  using WrittenRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;  // [from, to)
  [[nodiscard]] ChangeCounts pending_change_counts() const;
  [[nodiscard]] std::map<std::uint64_t, std::vector<std::string>> crash_versions(
      CrashMode mode) const;
  [[nodiscard]] std::vector<std::string> torn_versions(std::uint64_t inode,
                                                       const WrittenRanges& ranges) const;
  [[nodiscard]] std::map<std::string, Entry> entries_keeping(
      const ChangeCounts& directories, const std::vector<std::size_t>& choice) const;

  std::string current_directory_;
  std::map<std::string, Entry> entries_;  // by full path, as spelled
  std::map<std::uint64_t, FileData> files_;
  std::map<int, OpenHandle> handles_;
  std::vector<Fault> faults_;
  std::vector<LoggedCall> log_;
  std::vector<PendingWrite> pending_writes_;  // in the order written
  std::string saved_bytes_;
  std::vector<PendingChange> pending_changes_;  // in the order made
  std::function<void(Call)> call_hook_;
  std::set<std::uint64_t> held_elsewhere_;
  bool locks_ = true;
  std::uint64_t next_inode_ = 1;
  bool extended_errors_ = true;
  bool dos_rename_ = false;
  int handle_limit_ = 20;
};

}  // namespace tastpatch::platform::sim
