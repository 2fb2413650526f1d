/*
 * Keeps an undo log of writes and directory changes, and plays it backwards to build the disks a
 * crash could leave. The bytes and entries about to be replaced are noted before each change, and
 * a flush drops the notes of what it made durable. for_each combines a number of kept changes for
 * each directory with one version of each file that has writes pending, and visits every
 * combination. Undoing starts from the disk passed in, so that must be the one the notes were
 * taken from, with the noted changes made.
 */
#include "platform/sim/sim_crash_states.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace tastpatch::platform::sim {
namespace {

constexpr std::int64_t kSector = 512;

// The sectors a crash may have written, as a sample of the subsets of `m`: none, all, all
// but the first, the middle or the last, only the first or the last, and every other one.
std::set<std::vector<bool>> sector_subsets(std::size_t m) {
  std::set<std::vector<bool>> subsets;
  const auto only = [&](std::size_t i, bool value) {
    std::vector<bool> subset(m, !value);
    subset[i] = value;
    return subset;
  };
  subsets.insert(std::vector<bool>(m, false));
  subsets.insert(std::vector<bool>(m, true));
  for (const std::size_t i : {std::size_t{0}, m / 2, m - 1}) subsets.insert(only(i, false));
  subsets.insert(only(0, true));
  subsets.insert(only(m - 1, true));
  for (const std::size_t parity : {0U, 1U}) {
    std::vector<bool> subset(m);
    for (std::size_t i = 0; i < m; ++i) subset[i] = i % 2 == parity;
    subsets.insert(subset);
  }
  return subsets;
}

// Steps `choice` to the next combination, each place below its count; false after the last.
bool next_choice(std::vector<std::size_t>& choice, const std::vector<std::size_t>& counts) {
  for (std::size_t at = 0; at < choice.size(); ++at) {
    if (++choice[at] < counts[at]) return true;
    choice[at] = 0;
  }
  return false;
}

}  // namespace

CrashStates::CrashStates() {
  pending_writes_.reserve(4096);
  pending_changes_.reserve(64);
  saved_bytes_.reserve(std::size_t{64} << 10);
}

void CrashStates::note_write(std::uint64_t inode, const Disk::File& file, std::int64_t at,
                             std::size_t count) {
  // Only bytes inside the file as it stands are written over: 50 bytes at 80 in a file of 100 save
  // 20, and a write starting at or past the end saves none.
  const auto over = static_cast<std::size_t>(
      std::clamp<std::int64_t>(file.length - at, 0, static_cast<std::int64_t>(count)));
  pending_writes_.push_back(PendingWrite{inode, at, count, file.length, saved_bytes_.size()});
  const std::size_t saved = saved_bytes_.size();
  saved_bytes_.resize(saved + over);
  copy_out(file, at, saved_bytes_.data() + saved, over);
}

void CrashStates::note_change(const Disk& disk, NamesAfter after) {
  PendingChange& change = pending_changes_.emplace_back();
  // The whole change is filed under the first name's directory, so `after` must not be empty; it
  // holds two names at most, the size of `before`.
  change.directory = parent_of(after.begin()->first);
  for (const auto& [path, entry] : after) {
    const auto found = disk.entries.find(path);
    change.before.at(change.names++) =
        Replaced{path, found == disk.entries.end() ? std::nullopt : std::optional(found->second)};
  }
}

void CrashStates::flush_file(std::uint64_t inode) {
  std::erase_if(pending_writes_, [&](const PendingWrite& w) { return w.inode == inode; });
  // The writes left point into saved_bytes_ by position, so it can't be closed up while one of
  // them is pending.
  if (pending_writes_.empty()) saved_bytes_.clear();
}

void CrashStates::flush_directory(const std::string& directory) {
  std::erase_if(pending_changes_, [&](const PendingChange& c) { return c.directory == directory; });
}

void CrashStates::settle() {
  pending_writes_.clear();
  saved_bytes_.clear();
  pending_changes_.clear();
}

// Each write saved the bytes as they were just before it, so where writes overlap only undoing the
// last one first brings back the right ones. With `kept` 0 the file is as at its last flush.
std::string CrashStates::kept_bytes(const Disk& disk, std::uint64_t inode, std::size_t kept) const {
  std::string bytes = bytes_of(disk.files.at(inode));
  std::vector<const PendingWrite*> writes;
  for (const PendingWrite& w : pending_writes_) {
    if (w.inode == inode) writes.push_back(&w);
  }
  // Nothing to undo, and writes[kept] below would not exist.
  if (kept >= writes.size()) return bytes;
  // Undone from the last: a write never shortens a file, so each lies inside `bytes`.
  for (std::size_t n = writes.size(); n-- > kept;) {
    const PendingWrite& w = *writes[n];
    const auto over = static_cast<std::size_t>(
        std::clamp<std::int64_t>(w.length_before - w.offset, 0, static_cast<std::int64_t>(w.size)));
    saved_bytes_.copy(bytes.data() + w.offset, over, w.saved);
  }
  // What the undone writes added past the old end was not saved and is cut off here: the write of
  // 50 at 80 above restores 20 bytes, and the other 30 go.
  bytes.resize(static_cast<std::size_t>(writes[kept]->length_before));
  return bytes;
}

// Lists the directories by their first pending change; the place of each is also its place in
// `choice`.
CrashStates::ChangeCounts CrashStates::pending_change_counts() const {
  ChangeCounts directories;
  for (const PendingChange& change : pending_changes_) {
    const auto found = std::find_if(directories.begin(), directories.end(),
                                    [&](const auto& d) { return d.first == change.directory; });
    if (found == directories.end()) {
      directories.emplace_back(change.directory, 1);
    } else {
      ++found->second;
    }
  }
  return directories;
}

std::map<std::uint64_t, std::vector<std::string>> CrashStates::crash_versions(
    const Disk& disk, CrashMode mode) const {
  std::map<std::uint64_t, WrittenRanges> written;
  for (const PendingWrite& w : pending_writes_) {
    written[w.inode].emplace_back(w.offset, w.offset + static_cast<std::int64_t>(w.size));
  }
  std::map<std::uint64_t, std::vector<std::string>> versions;
  for (const auto& [inode, ranges] : written) {
    std::vector<std::string>& kept = versions[inode];
    if (mode == CrashMode::kPrefix) {
      const std::size_t n = ranges.size();
      // The set drops repeats: 10 writes give the prefixes 0, 1, 5, 9 and 10, a single write just
      // 0 and 1.
      for (const std::size_t prefix : std::set<std::size_t>{0, 1, n / 2, n - 1, n}) {
        kept.push_back(kept_bytes(disk, inode, prefix));
      }
    } else {
      kept = torn_versions(disk, inode, ranges);
    }
  }
  return versions;
}

std::vector<std::string> CrashStates::torn_versions(const Disk& disk, std::uint64_t inode,
                                                    const WrittenRanges& ranges) const {
  const std::string now = bytes_of(disk.files.at(inode));
  std::string before = kept_bytes(disk, inode, 0);
  // A sector of the new length that was not written reads as zeros where the file had no bytes
  // before.
  before.resize(now.size(), '\0');
  std::set<std::int64_t> touched;
  for (const auto& [from, to] : ranges) {
    // `to` is exclusive, hence the - 1: bytes 500 to 1030 touch sectors 0 to 2, but 0 to 512 only
    // sector 0.
    for (std::int64_t sector = from / kSector; sector <= (to - 1) / kSector; ++sector) {
      touched.insert(sector);
    }
  }
  const std::vector<std::int64_t> sectors(touched.begin(), touched.end());
  const std::set<std::vector<bool>> subsets = sector_subsets(sectors.size());
  std::vector<std::string> kept;
  kept.reserve(subsets.size());
  for (const std::vector<bool>& subset : subsets) {
    std::string bytes = before;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
      if (!subset[i]) continue;
      const auto from = static_cast<std::size_t>(sectors[i] * kSector);
      // The file may end inside its last sector: at 700 bytes, sector 1 has 188.
      const std::size_t size = std::min<std::size_t>(kSector, now.size() - from);
      now.copy(bytes.data() + from, size, from);
    }
    kept.push_back(std::move(bytes));
  }
  return kept;
}

std::map<std::string, Disk::Entry> CrashStates::entries_keeping(
    const Disk& disk, const ChangeCounts& directories,
    const std::vector<std::size_t>& choice) const {
  std::map<std::string, Disk::Entry> entries = disk.entries;
  for (std::size_t d = 0; d < directories.size(); ++d) {
    // Undone from the last change of the directory down to the first one lost.
    std::size_t number = directories[d].second;  // of the change, from 1
    for (auto change = pending_changes_.rbegin(); change != pending_changes_.rend(); ++change) {
      if (change->directory != directories[d].first) continue;
      // With 3 changes and a choice of 1, numbers 3 and 2 are undone and number 1 stops the loop.
      if (number-- <= choice[d]) break;
      // Both names of a rename are put back in the same step, so no state shows half of one.
      for (std::size_t name = change->names; name-- > 0;) {
        const auto& [path, entry] = change->before.at(name);
        if (entry) {
          entries[path] = *entry;
        } else {
          // The name did not exist before the change.
          entries.erase(path);
        }
      }
    }
  }
  return entries;
}

void CrashStates::for_each(const Disk& disk, CrashMode mode,
                           const std::function<void(const CrashState&)>& visit) const {
  // The choices: for each directory with changes pending, how many of them are kept, and for
  // each file with writes pending, which of its versions.
  const ChangeCounts directories = pending_change_counts();
  const std::map<std::uint64_t, std::vector<std::string>> versions = crash_versions(disk, mode);
  std::vector<std::size_t> counts;
  counts.reserve(directories.size() + versions.size());
  // Of n changes 0 to n may be kept, one choice more than there are changes. The counts multiply:
  // directories with 1 and 2 changes and a file with 4 versions give 2 * 3 * 4 = 24 visits.
  for (const auto& directory : directories) counts.push_back(directory.second + 1);
  for (const auto& file : versions) counts.push_back(file.second.size());
  std::map<std::uint64_t, std::string> settled;  // files with nothing pending, as they are

  std::vector<std::size_t> choice(counts.size(), 0);
  // The body runs before the first step, so with nothing pending the disk is still visited once,
  // as it stands.
  do {
    CrashState state;
    for (const auto& [path, entry] : entries_keeping(disk, directories, choice)) {
      if (entry.directory) continue;
      if (const auto pending = versions.find(entry.inode); pending != versions.end()) {
        const auto at = static_cast<std::size_t>(std::distance(versions.begin(), pending));
        // The files' choices follow those of the directories, in the order of `versions`: with 2
        // directories, the second file's is choice[3].
        state[path] = pending->second[choice[directories.size() + at]];
      } else {
        auto found = settled.find(entry.inode);
        if (found == settled.end()) {
          // Copied once for each inode and used again in later states. A map's nodes stay put as
          // it grows, so the views already in `state` hold. An entry brought back by an undone
          // delete needs its file still in disk.files, or at() throws.
          found = settled.emplace(entry.inode, bytes_of(disk.files.at(entry.inode))).first;
        }
        state[path] = found->second;
      }
    }
    visit(state);
  } while (next_choice(choice, counts));
}

}  // namespace tastpatch::platform::sim
