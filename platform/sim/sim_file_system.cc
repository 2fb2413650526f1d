/*
 * Answers file calls from maps in memory: a path leads to an entry, the entry to an inode and the
 * inode to the bytes; an open handle keeps the inode, so it outlives the name. The calls of the
 * FileSystem interface log themselves first, take a fault that is due, then check and act; close()
 * and the DOS rename do part of their work before the fault. They tell crash_states_ of a change
 * before disk_ takes it. The setup methods skip the log, throw on misuse and change disk_
 * directly.
 */
#include "platform/sim/sim_file_system.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "platform/dos_names.h"

namespace tastpatch::platform::sim {
namespace {

// Returned through refusal(), not as they are, so that the log's setting for extended errors
// applies to them too.
constexpr SystemError kAccessDenied{Refusal::kAccessDenied};
constexpr SystemError kBadHandle{Refusal::kOther};

[[nodiscard]] std::string last_of(const std::string& path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0: the whole string is the last name.
  return path.substr(path.rfind('/') + 1);
}

[[nodiscard]] std::string joined(const std::string& directory, std::string_view name) {
  // The root already ends in its slash. An empty name gives the prefix that the names below a
  // directory share: "/sim" becomes "/sim/", and "/" stays "/".
  return (directory == "/" ? "/" : directory + "/") + std::string(name);
}

// The components of `path`, with "." dropped and ".." taking the one before it.
[[nodiscard]] std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // After the last part the view must be emptied by hand: npos + 1 is 0, so substr would give
    // the same path again and the loop would not end.
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root is dropped, as the root is its own parent: "/a/../../b" comes out as
      // just "b".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return parts;
}

}  // namespace

SimFileSystem::SimFileSystem(std::string_view current_directory) : current_directory_("/") {
  // absolute() reads current_directory_, which is why it starts as "/": the name is normalized
  // against the root before it takes the root's place.
  current_directory_ = absolute(current_directory);
  make_directories(current_directory_);
}

// Setting up ---------------------------------------------------------------------------

std::string SimFileSystem::absolute(std::string_view name) const {
  std::string path = "/";
  const std::string whole =
      name.starts_with('/') ? std::string(name) : joined(current_directory_, name);
  for (const auto& part : components(whole)) path = joined(path, part);
  return path;
}

void SimFileSystem::make_directories(const std::string& path) {
  std::string at = "/";
  // Written on each call, so the root exists even when `path` is "/" and the loop has nothing to
  // do.
  disk_.entries["/"] = Disk::Entry{true, 0};
  for (const auto& part : components(path)) {
    at = joined(at, part);
    const auto found = disk_.entries.find(at);
    if (found == disk_.entries.end()) {
      disk_.entries[at] = Disk::Entry{true, 0};
    } else if (!found->second.directory) {
      // The parents made before this point stay on the disk.
      throw std::invalid_argument("sim: a file stands where a directory is wanted: " + at);
    }
  }
}

void SimFileSystem::add_file(std::string_view name, std::string_view bytes, bool read_only) {
  const std::string path = absolute(name);
  make_directories(parent_of(path));
  auto found = disk_.entries.find(path);
  if (found != disk_.entries.end() && found->second.directory) {
    throw std::invalid_argument("sim: a directory of that name exists: " + path);
  }
  if (found == disk_.entries.end()) {
    // An existing name keeps its inode instead, so its other links and its open handles see the
    // new contents as well.
    found = disk_.entries.emplace(path, Disk::Entry{false, next_inode_++}).first;
  }
  Disk::File data;
  data.read_only = read_only;
  copy_in(data, 0, bytes.data(), bytes.size());
  // Replaces the whole file, so neither old blocks nor an old read-only mark survive. The handles'
  // pointers are left where they were.
  disk_.files[found->second.inode] = std::move(data);
  crash_states_.settle();
}

void SimFileSystem::add_directory(std::string_view name) {
  make_directories(absolute(name));
  crash_states_.settle();
}

void SimFileSystem::add_link(std::string_view existing, std::string_view name) {
  const Disk::Entry* const target = entry(absolute(existing));
  if (target == nullptr || target->directory) {
    throw std::invalid_argument("sim: no file to link to: " + std::string(existing));
  }
  const std::string path = absolute(name);
  make_directories(parent_of(path));
  if (disk_.entries.contains(path)) throw std::invalid_argument("sim: name already taken: " + path);
  // Copies the entry with its inode, so both names lead to one set of bytes and one read-only
  // mark. `target` is still good here, because inserting into a std::map moves no element.
  disk_.entries[path] = *target;
  crash_states_.settle();
}

Disk::File* SimFileSystem::data_of(std::string_view name) {
  const Disk::Entry* const found = entry(absolute(name));
  if (found == nullptr || found->directory) return nullptr;
  // A file entry has its data in disk_.files under its inode, so at() finds it. No method here
  // erases from that map, even when the last name goes.
  return &disk_.files.at(found->inode);
}

const Disk::File* SimFileSystem::data_of(std::string_view name) const {
  const Disk::Entry* const found = entry(absolute(name));
  if (found == nullptr || found->directory) return nullptr;
  return &disk_.files.at(found->inode);
}

void SimFileSystem::hold_elsewhere(std::string_view name) {
  const Disk::Entry* const found = entry(absolute(name));
  if (found == nullptr || found->directory) {
    throw std::invalid_argument("sim: no such file: " + std::string(name));
  }
  // Held by inode, so the hold covers every link to the file, and a file created later under the
  // same name is not held.
  held_elsewhere_.insert(found->inode);
}

void SimFileSystem::set_read_only(std::string_view name, bool read_only) {
  Disk::File* const data = data_of(name);
  if (data == nullptr) throw std::invalid_argument("sim: no such file: " + std::string(name));
  data->read_only = read_only;
  crash_states_.settle();
}

void SimFileSystem::set_length(std::string_view name, std::int64_t length) {
  Disk::File* const data = data_of(name);
  // resize() computes block numbers from the length and does not check for a negative one, so it
  // is turned away here.
  if (data == nullptr || length < 0) {
    throw std::invalid_argument("sim: cannot set the length of " + std::string(name));
  }
  resize(*data, length);
  crash_states_.settle();
}

bool SimFileSystem::exists(std::string_view name) const { return entry(absolute(name)) != nullptr; }

bool SimFileSystem::is_read_only(std::string_view name) const {
  const Disk::File* const data = data_of(name);
  return data != nullptr && data->read_only;
}

std::optional<std::string> SimFileSystem::contents(std::string_view name) const {
  const Disk::File* const data = data_of(name);
  if (data == nullptr) return std::nullopt;
  return bytes_of(*data);
}

// Observation ---------------------------------------------------------------------------

std::optional<std::int64_t> SimFileSystem::pointer(Handle handle) const {
  const auto found = handles_.find(handle.value);
  if (found == handles_.end()) return std::nullopt;
  return found->second.pointer;
}

// The file system -----------------------------------------------------------------------

const Disk::Entry* SimFileSystem::entry(const std::string& path) const {
  const auto found = disk_.entries.find(path);
  return found == disk_.entries.end() ? nullptr : &found->second;
}

// Why `path`, which names nothing, cannot be reached: a missing file in an existing
// directory, or a directory on the way missing.
SystemError SimFileSystem::missing(const std::string& path) const {
  const Disk::Entry* const parent = entry(parent_of(path));
  // A file standing where the directory should be counts as a missing path too. With only "/sim"
  // on the disk, "/sim/x" is kFileNotFound and "/sim/no/x" is kPathNotFound.
  if (parent == nullptr || !parent->directory) return SystemError{Refusal::kPathNotFound};
  return SystemError{Refusal::kFileNotFound};
}

// Each component as spelled on the disk when it exists exactly so or as the one entry
// equal to it ignoring case; as written otherwise.
std::string SimFileSystem::resolve(std::string_view name) const {
  std::string path = "/";
  for (const auto& part : components(absolute(name))) {
    std::string candidate = joined(path, part);
    // The exact spelling wins, so names that differ only in case can each still be reached.
    if (!disk_.entries.contains(candidate)) {
      // The map is sorted by path, so what lies below the directory is one stretch starting at the
      // prefix. It includes deeper levels, which the test for a slash in `child` leaves out.
      const std::string prefix = joined(path, "");
      int variants = 0;
      std::string variant;
      for (auto it = disk_.entries.lower_bound(prefix);
           it != disk_.entries.end() && it->first.starts_with(prefix); ++it) {
        const std::string_view child = std::string_view(it->first).substr(prefix.size());
        if (child.find('/') == std::string_view::npos && equal_ignoring_case(child, part)) {
          variant = it->first;
          ++variants;
        }
      }
      // With two or more variants there is no telling which is meant, so the name stays as
      // written: "Game.dat" beside "GAME.DAT" and "game.dat" matches neither and will be reported
      // as not found.
      if (variants == 1) candidate = variant;
    }
    // The next component is looked up below the spelling found here, so one wrong case early in
    // the path does not hide what lies deeper.
    path = std::move(candidate);
  }
  return path;
}

Result<Handle> SimFileSystem::grant(std::uint64_t inode, Access access, const std::string& path) {
  if (static_cast<int>(handles_.size()) >= handle_limit_) {
    return refusal(SystemError{Refusal::kNoFreeHandle});
  }
  // The lowest free number is taken: with 5 and 7 open the next is 6. A closed number is given out
  // again, so a Handle kept after its close may come to mean another file.
  int value = 5;  // after the standard handles
  while (handles_.contains(value)) ++value;
  // The pointer starts at the first byte and the handle is not exclusive; open() sets that
  // afterwards.
  handles_[value] = OpenHandle{inode, access, 0, false, path, false};
  return Handle{value};
}

Result<std::string> SimFileSystem::full_path(std::string_view name) {
  LoggedCall& call = log_.record(Call::kFullPath);
  call.path = std::string(name);
  // Faults for this call carry an error, so it is read without a test. Only write() can meet a
  // fault without one.
  if (auto fault = log_.take_fault(Call::kFullPath, std::nullopt)) {
    return refusal(*fault->error);
  }
  return resolve(name);
}

// The simulated disk has no symbolic links, so `links` changes nothing.
Result<Handle> SimFileSystem::open(const std::string& path, Access access, Links /*links*/,
                                   Sharing sharing) {
  LoggedCall& call = log_.record(Call::kOpen);
  call.path = path;
  call.access = access;
  if (auto fault = log_.take_fault(Call::kOpen, access)) return refusal(*fault->error);
  const Disk::Entry* const found = entry(path);
  if (found == nullptr) return refusal(missing(path));
  if (found->directory) return refusal(kAccessDenied);
  // The mark is checked only when opening. A handle already open for writing goes on writing after
  // set_read_only().
  if (access != Access::kReadOnly && disk_.files.at(found->inode).read_only) {
    return refusal(kAccessDenied);
  }
  // Only two exclusive opens clash; a handle opened otherwise neither blocks nor is blocked.
  // Comparing inodes catches a second open through another link.
  if (locks_ && sharing == Sharing::kExclusive &&
      std::ranges::any_of(handles_, [&](const auto& open) {
        return open.second.inode == found->inode && open.second.exclusive;
      })) {
    return refusal(SystemError{Refusal::kAccessDenied, ExtendedError::kSharingViolation});
  }
  // grant() comes last, so a full handle table is reported only when nothing else stands in the
  // way. The log entry gets its handle only on success.
  auto handle = grant(found->inode, access, path);
  if (handle.ok()) {
    call.handle = handle.value();
    handles_.at(handle.value().value).exclusive = sharing == Sharing::kExclusive;
  }
  return handle;
}

// Only another run's hold (hold_elsewhere) keeps anything here: `sharing` changes nothing.
Result<Handle> SimFileSystem::create(const std::string& path, Sharing /*sharing*/) {
  LoggedCall& call = log_.record(Call::kCreate);
  call.path = path;
  if (auto fault = log_.take_fault(Call::kCreate, std::nullopt)) return refusal(*fault->error);
  // An existing name is refused, file or directory alike, so create() never empties a file.
  if (entry(path) != nullptr) return refusal(kAccessDenied);
  // As the path names nothing, missing() tells whether its directory exists: kFileNotFound is the
  // good case here, and only kPathNotFound stops the call.
  if (missing(path).refusal == Refusal::kPathNotFound) return refusal(missing(path));
  // grant() makes the same test, but too late for this call: by then the file would exist, and the
  // refusal would leave it behind without a handle.
  if (static_cast<int>(handles_.size()) >= handle_limit_) {
    return refusal(SystemError{Refusal::kNoFreeHandle});
  }
  const std::uint64_t inode = next_inode_++;
  // The data goes in before the name, so no entry ever points at an inode without data.
  disk_.files[inode] = Disk::File{};
  change_entries({{path, Disk::Entry{false, inode}}});
  auto handle = grant(inode, Access::kReadWrite, path);
  if (handle.ok()) call.handle = handle.value();
  return handle;
}

Status SimFileSystem::close(Handle handle) {
  LoggedCall& call = log_.record(Call::kClose);
  call.handle = handle;
  // Taken out before the fault is looked at, since a refused close releases the handle too. What
  // it wrote is then not made durable, as the fault returns before that step.
  std::optional<OpenHandle> closed;
  if (const auto open = handles_.find(handle.value); open != handles_.end()) {
    closed = std::move(open->second);
    handles_.erase(open);  // released, refused or not
  }
  if (auto fault = log_.take_fault(Call::kClose, std::nullopt)) {
    return refusal(*fault->error);
  }
  if (!closed) {
    return refusal(kBadHandle);
  }
  // A close flushes only what was written through the handle.
  if (closed->written) make_durable(*closed);
  return {};
}

Status SimFileSystem::flush(Handle handle) {
  LoggedCall& call = log_.record(Call::kFlush);
  call.handle = handle;
  if (auto fault = log_.take_fault(Call::kFlush, std::nullopt)) {
    return refusal(*fault->error);
  }
  const auto open = handles_.find(handle.value);
  if (open == handles_.end()) {
    return refusal(kBadHandle);
  }
  // Done even if this handle wrote nothing, unlike in close(): the flush goes by inode, so it also
  // covers what other handles wrote to the file.
  make_durable(open->second);
  return {};
}

Result<std::size_t> SimFileSystem::read(Handle handle, std::span<std::byte> into) {
  LoggedCall& call = log_.record(Call::kRead);
  call.handle = handle;
  call.requested = into.size();
  if (auto fault = log_.take_fault(Call::kRead, std::nullopt)) return refusal(*fault->error);
  const auto open = handles_.find(handle.value);
  if (open == handles_.end()) return refusal(kBadHandle);
  if (open->second.access == Access::kWriteOnly) return refusal(kAccessDenied);

  const Disk::File& data = disk_.files.at(open->second.inode);
  std::int64_t& at = open->second.pointer;
  // A seek may leave the pointer beyond the end, and the difference would be negative. For a
  // length of 100, a read of 50 bytes at 90 gives 10, and one at 150 gives 0 without an error.
  const std::int64_t available = std::max<std::int64_t>(data.length - at, 0);
  const auto count =
      static_cast<std::size_t>(std::min(static_cast<std::int64_t>(into.size()), available));
  copy_out(data, at, reinterpret_cast<char*>(into.data()), count);
  at += static_cast<std::int64_t>(count);
  call.moved = count;
  return count;
}

Result<std::size_t> SimFileSystem::write(Handle handle, std::span<const std::byte> bytes) {
  LoggedCall& call = log_.record(Call::kWrite);
  call.handle = handle;
  call.requested = bytes.size();
  const auto fault = log_.take_fault(Call::kWrite, std::nullopt);
  // Short and lost writes are faults without an error: they go on and only change the counts
  // below.
  if (fault && fault->error) return refusal(*fault->error);
  const auto open = handles_.find(handle.value);
  if (open == handles_.end()) return refusal(kBadHandle);
  if (open->second.access == Access::kReadOnly) return refusal(kAccessDenied);

  Disk::File& data = disk_.files.at(open->second.inode);
  std::int64_t& at = open->second.pointer;
  // short_bytes caps what is stored for both kinds. Of 100 bytes with a cap of 30, a short write
  // stores 30, reports 30 and moves the pointer by 30; a lost one stores 30 but reports 100 and
  // moves it by 100.
  const std::size_t count = fault ? std::min(bytes.size(), fault->short_bytes) : bytes.size();
  // What the bytes write over, for a crash that loses them.
  if (count > 0) crash_states_.note_write(open->second.inode, data, at, count);
  // Must follow note_write, which is given the data while it still has its old bytes and length.
  copy_in(data, at, reinterpret_cast<const char*>(bytes.data()), count);
  // A lost write says it took every byte.
  const std::size_t told = fault && fault->lost ? bytes.size() : count;
  // Goes by what the caller was told, so a lost write that stored nothing still makes close()
  // flush.
  if (told > 0) open->second.written = true;
  at += static_cast<std::int64_t>(told);
  call.moved = told;
  return told;
}

Result<std::int64_t> SimFileSystem::seek(Handle handle, std::int64_t offset, Origin origin) {
  LoggedCall& call = log_.record(Call::kSeek);
  call.handle = handle;
  call.offset = offset;
  call.origin = origin;
  if (auto fault = log_.take_fault(Call::kSeek, std::nullopt)) return refusal(*fault->error);
  const auto open = handles_.find(handle.value);
  if (open == handles_.end()) return refusal(kBadHandle);
  // Stays 0 for an offset from the start. The base is never negative, so neither -base nor the
  // maximum minus base in the check below can overflow, as base + offset could.
  std::int64_t base = 0;
  if (origin == Origin::kCurrent) base = open->second.pointer;
  if (origin == Origin::kEnd) base = disk_.files.at(open->second.inode).length;
  // No place before the start, and none the 64-bit count cannot hold.
  if (offset < -base || offset > std::numeric_limits<std::int64_t>::max() - base) {
    return refusal(SystemError{Refusal::kOther});
  }
  // A place beyond the end is allowed and does not lengthen the file; a later write there does,
  // and the gap reads as zeros. From pointer 100, an offset of -100 gives 0 and -101 is refused.
  open->second.pointer = base + offset;
  return open->second.pointer;
}

Result<FileId> SimFileSystem::identify(Handle handle) {
  LoggedCall& call = log_.record(Call::kIdentify);
  call.handle = handle;
  if (auto fault = log_.take_fault(Call::kIdentify, std::nullopt)) return refusal(*fault->error);
  const auto open = handles_.find(handle.value);
  if (open == handles_.end()) return refusal(kBadHandle);
  // Each FileId made here has the same first number, so the inode alone tells files apart and two
  // links to one file compare equal.
  return FileId{1, open->second.inode};
}

Result<FileId> SimFileSystem::identify(const std::string& path) {
  LoggedCall& call = log_.record(Call::kSearch);
  call.path = path;
  if (auto fault = log_.take_fault(Call::kSearch, std::nullopt)) return refusal(*fault->error);
  // Works from the name alone and takes no handle, so the handle limit does not matter here.
  const Disk::Entry* const found = entry(path);
  if (found == nullptr) return refusal(missing(path));
  if (found->directory) return refusal(kAccessDenied);
  return FileId{1, found->inode};
}

Result<std::vector<DirectoryMatch>> SimFileSystem::search(const std::string& pattern) {
  LoggedCall& call = log_.record(Call::kSearch);
  call.path = pattern;
  if (auto fault = log_.take_fault(Call::kSearch, std::nullopt)) return refusal(*fault->error);

  std::vector<DirectoryMatch> matches;
  // Only the last component may hold wildcards; the directory before it is taken as spelled.
  const std::string last = last_of(pattern);
  if (!has_wildcards(last)) {
    // Exactly the file named: another spelling of it is another name.
    const Disk::Entry* const found = entry(pattern);
    if (found == nullptr) {
      const SystemError why = missing(pattern);
      // No such file in an existing directory is an empty result, not a refusal. A directory of
      // that name gives an empty result too.
      if (why.refusal == Refusal::kFileNotFound) return matches;
      return refusal(why);
    }
    if (!found->directory) matches.push_back({pattern, FileId{1, found->inode}});
    return matches;
  }

  const std::string directory = parent_of(pattern);
  const Disk::Entry* const folder = entry(directory);
  if (folder == nullptr || !folder->directory) return refusal(SystemError{Refusal::kPathNotFound});
  const std::string prefix = joined(directory, "");
  for (auto it = disk_.entries.lower_bound(prefix);
       it != disk_.entries.end() && it->first.starts_with(prefix); ++it) {
    const std::string_view name = std::string_view(it->first).substr(prefix.size());
    // Leaves out deeper levels and directories. In the root this also drops the root's own entry,
    // which starts with the prefix "/" and would give an empty name.
    if (name.find('/') != std::string_view::npos || it->second.directory) continue;
    if (!wildcard_matches(last, name)) continue;
    matches.push_back({pattern.substr(0, pattern.size() - last.size()) + std::string(name),
                       FileId{1, it->second.inode}});
  }
  return matches;
}

Status SimFileSystem::remove(const std::string& path) {
  LoggedCall& call = log_.record(Call::kRemove);
  call.path = path;
  if (auto fault = log_.take_fault(Call::kRemove, std::nullopt)) return refusal(*fault->error);
  const Disk::Entry* const found = entry(path);
  if (found == nullptr) return refusal(missing(path));
  if (found->directory || disk_.files.at(found->inode).read_only) return refusal(kAccessDenied);
  // The data stays with any handle still open on it.
  change_entries({{path, std::nullopt}});
  return {};
}

Status SimFileSystem::remove_leftover(const std::string& path) {
  LoggedCall& call = log_.record(Call::kRemove);
  call.path = path;
  if (auto fault = log_.take_fault(Call::kRemove, std::nullopt)) return refusal(*fault->error);
  const Disk::Entry* const found = entry(path);
  if (found == nullptr) return refusal(missing(path));
  // The read-only mark is not looked at here, unlike in remove(); a hold is what keeps the file.
  if (found->directory) return refusal(kAccessDenied);
  // On a disk without locks the hold counts for nothing and the name is removed.
  if (locks_ && held_elsewhere_.contains(found->inode)) {
    return refusal(SystemError{Refusal::kAccessDenied, ExtendedError::kSharingViolation});
  }
  change_entries({{path, std::nullopt}});
  return {};
}

Status SimFileSystem::rename(const std::string& from, const std::string& to, Replace replace,
                             FileId replaced) {
  LoggedCall& call = log_.record(Call::kRename);
  call.path = from;
  call.to = to;
  // Branches off before the fault is taken, because rename_as_dos takes it itself after its
  // delete. `replace` and `replaced` play no part there.
  if (dos_rename_) return rename_as_dos(from, to);
  if (auto fault = log_.take_fault(Call::kRename, std::nullopt)) return refusal(*fault->error);
  const Disk::Entry* const found = entry(from);
  if (found == nullptr) return refusal(missing(from));
  // Both names must lie in one directory, so that the rename is a single change of that directory.
  if (found->directory || parent_of(from) != parent_of(to)) return refusal(kAccessDenied);
  const Disk::Entry* const there = entry(to);
  if (there != nullptr && there->directory) return refusal(kAccessDenied);
  // kAny replaces whatever file is there, read-only or not. kNone wants the name free. Otherwise
  // the file there must still be the one the caller identified: if `replaced` has inode 7 and the
  // name now leads to inode 8, nothing is renamed.
  const bool as_checked =
      replace == Replace::kAny ||
      (replace == Replace::kNone ? there == nullptr
                                 : there != nullptr && FileId{1, there->inode} == replaced &&
                                       !disk_.files.at(there->inode).read_only);
  if (!as_checked) return refusal(kAccessDenied);
  // One change: a crash finds `to` as it was or as `from`, never neither. The data of a
  // replaced file stays with its open handles.
  const Disk::Entry moved = *found;
  // `moved` is a copy because erasing `from` destroys the entry `found` points to. The removal
  // stands before the new name, so a file renamed to itself is put back and not lost.
  change_entries({{from, std::nullopt}, {to, moved}});
  return {};
}

// The delete, then the rename, each a change of the directory of its own.
Status SimFileSystem::rename_as_dos(const std::string& from, const std::string& to) {
  const Disk::Entry* const found = entry(from);
  if (found == nullptr) return refusal(missing(from));
  if (found->directory || parent_of(from) != parent_of(to)) return refusal(kAccessDenied);
  // Equal names skip the delete, which would otherwise take away the very file to be renamed.
  if (const Disk::Entry* const replaced = entry(to); replaced != nullptr && from != to) {
    if (replaced->directory || disk_.files.at(replaced->inode).read_only)
      return refusal(kAccessDenied);
    change_entries({{to, std::nullopt}});
  }
  // Comes after the delete on purpose: a refused rename leaves `from` in place and `to` already
  // gone, a state callers have to cope with.
  if (auto fault = log_.take_fault(Call::kRename, std::nullopt)) return refusal(*fault->error);
  const Disk::Entry moved = *entry(from);
  change_entries({{from, std::nullopt}, {to, moved}});
  return {};
}

Status SimFileSystem::flush_directory(const std::string& path) {
  LoggedCall& call = log_.record(Call::kFlushDirectory);
  call.path = path;
  if (auto fault = log_.take_fault(Call::kFlushDirectory, std::nullopt)) {
    return refusal(*fault->error);
  }
  // `path` is a name inside the directory, not the directory: "/sim/A.DAT" flushes "/sim". The
  // name need not exist, so this also works after a remove.
  crash_states_.flush_directory(parent_of(path));
  return {};
}

void SimFileSystem::change_entries(CrashStates::NamesAfter after) {
  // Has to come before the loop, while disk_ still shows the names as they were.
  crash_states_.note_change(disk_, after);
  for (const auto& [path, entry] : after) {
    if (entry) {
      disk_.entries[path] = *entry;
    } else {
      // Only the name goes; the data stays in disk_.files for other links and open handles. Entry
      // pointers to this path are dead from here on.
      disk_.entries.erase(path);
    }
  }
}

// As the contract has it: the file's bytes; a new entry waits for its directory's flush.
void SimFileSystem::make_durable(OpenHandle& handle) {
  // Goes by inode, so writes through other handles to the file become durable too. Their `written`
  // marks stay set, and their close just flushes once more.
  crash_states_.flush_file(handle.inode);
  handle.written = false;
}

}  // namespace tastpatch::platform::sim
