// What a crash may take back from the simulated disk: the writes since each file's flush and
// the changes of each directory since its flush, kept apart from what is durable, and every
// disk a crash at this moment could leave.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sim/sim_disk.h"

namespace tastpatch::platform::sim {

// What a crash keeps of the writes since a file's last flush. Either way a directory
// keeps a prefix of its changes (create, delete, rename) since its last flush.
enum class CrashMode {
  kPrefix,   // a prefix of the file's writes, each whole
  kSectors,  // any subset of the 512-byte sectors written, the file at its new length
};

// A disk as a crash may leave it: every ordinary file by its full path, with its bytes.
// The bytes are valid only while the visit that is given them runs.
using CrashState = std::map<std::string, std::string_view>;

class CrashStates {
 public:
  // Room for what a run keeps until it is flushed: noting it allocates nothing, and a test
  // that makes the run's allocations fail sees only the run's own.
  CrashStates();

  // Before `count` bytes are written into `file`, of `inode`, at `at`: what they write over.
  void note_write(std::uint64_t inode, const Disk::File& file, std::int64_t at, std::size_t count);
  // Before names of `disk` are set or removed in one change of their directory: the entries
  // they replace, kept until the directory is flushed. Allocates nothing for short names.
  using NamesAfter =
      std::initializer_list<std::pair<const std::string&, std::optional<Disk::Entry>>>;
  void note_change(const Disk& disk, NamesAfter after);
  void flush_file(std::uint64_t inode);
  void flush_directory(const std::string& directory);
  // Makes everything durable as it stands, as after setting up.
  void settle();

  // Visits the disks a crash now may leave of `disk`, as SimFileSystem's for_each_crash_state
  // says.
  void for_each(const Disk& disk, CrashMode mode,
                const std::function<void(const CrashState&)>& visit) const;

 private:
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
    std::optional<Disk::Entry> entry;
  };
  struct PendingChange {
    std::string directory;
    std::array<Replaced, 2> before;
    std::size_t names = 0;
  };

  // The bytes of `inode` with its pending writes from the `kept`th on undone.
  [[nodiscard]] std::string kept_bytes(const Disk& disk, std::uint64_t inode,
                                       std::size_t kept) const;
  // The crash states' parts: for each directory with changes pending, how many there are;
  // for each file with writes pending, the versions a crash may leave, and those of one
  // file whose writes may be torn; the entries with each directory's changes from the
  // `choice[d]`th on undone.
  using ChangeCounts = std::vector<std::pair<std::string, std::size_t>>;
  using WrittenRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;  // [from, to)
  [[nodiscard]] ChangeCounts pending_change_counts() const;
  [[nodiscard]] std::map<std::uint64_t, std::vector<std::string>> crash_versions(
      const Disk& disk, CrashMode mode) const;
  [[nodiscard]] std::vector<std::string> torn_versions(const Disk& disk, std::uint64_t inode,
                                                       const WrittenRanges& ranges) const;
  [[nodiscard]] std::map<std::string, Disk::Entry> entries_keeping(
      const Disk& disk, const ChangeCounts& directories,
      const std::vector<std::size_t>& choice) const;

  std::vector<PendingWrite> pending_writes_;  // in the order written
  std::string saved_bytes_;
  std::vector<PendingChange> pending_changes_;  // in the order made
};

}  // namespace tastpatch::platform::sim
