#include "platform/sim/sim_file_system.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/dos_names.h"

namespace tastpatch::platform::sim {
namespace {

constexpr SystemError kAccessDenied{Refusal::kAccessDenied};
constexpr SystemError kBadHandle{Refusal::kOther};
constexpr std::int64_t kSector = 512;

[[nodiscard]] std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

[[nodiscard]] std::string last_of(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

[[nodiscard]] std::string joined(const std::string& directory, std::string_view name) {
  return (directory == "/" ? "/" : directory + "/") + std::string(name);
}

// The components of `path`, with "." dropped and ".." taking the one before it.
[[nodiscard]] std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return parts;
}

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

SimFileSystem::SimFileSystem(std::string_view current_directory) : current_directory_("/") {
  current_directory_ = absolute(current_directory);
  make_directories(current_directory_);
  // Room for the log of a whole run: a call's log entry then allocates nothing, and a test
  // that makes the run's allocations fail sees only the run's own. The same for what a
  // run keeps until it is flushed.
  log_.reserve(4096);
  pending_writes_.reserve(4096);
  pending_changes_.reserve(64);
  saved_bytes_.reserve(std::size_t{64} << 10);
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
  entries_["/"] = Entry{true, 0};
  for (const auto& part : components(path)) {
    at = joined(at, part);
    const auto found = entries_.find(at);
    if (found == entries_.end()) {
      entries_[at] = Entry{true, 0};
    } else if (!found->second.directory) {
      throw std::invalid_argument("sim: a file stands where a directory is wanted: " + at);
    }
  }
}

void SimFileSystem::add_file(std::string_view name, std::string_view bytes, bool read_only) {
  const std::string path = absolute(name);
  make_directories(parent_of(path));
  auto found = entries_.find(path);
  if (found != entries_.end() && found->second.directory) {
    throw std::invalid_argument("sim: a directory of that name exists: " + path);
  }
  if (found == entries_.end()) {
    found = entries_.emplace(path, Entry{false, next_inode_++}).first;
  }
  FileData data;
  data.read_only = read_only;
  data.length = static_cast<std::int64_t>(bytes.size());
  for (std::int64_t at = 0; at < data.length; at += kBlock) {
    std::string block(bytes.substr(static_cast<std::size_t>(at), kBlock));
    block.resize(kBlock, '\0');
    data.blocks[at / kBlock] = std::move(block);
  }
  files_[found->second.inode] = std::move(data);
  settle();
}

void SimFileSystem::add_directory(std::string_view name) {
  make_directories(absolute(name));
  settle();
}

void SimFileSystem::add_link(std::string_view existing, std::string_view name) {
  const Entry* const target = entry(absolute(existing));
  if (target == nullptr || target->directory) {
    throw std::invalid_argument("sim: no file to link to: " + std::string(existing));
  }
  const std::string path = absolute(name);
  make_directories(parent_of(path));
  if (entries_.contains(path)) throw std::invalid_argument("sim: name already taken: " + path);
  entries_[path] = *target;
  settle();
}

SimFileSystem::FileData* SimFileSystem::data_of(std::string_view name) {
  const Entry* const found = entry(absolute(name));
  if (found == nullptr || found->directory) return nullptr;
  return &files_.at(found->inode);
}

const SimFileSystem::FileData* SimFileSystem::data_of(std::string_view name) const {
  const Entry* const found = entry(absolute(name));
  if (found == nullptr || found->directory) return nullptr;
  return &files_.at(found->inode);
}

void SimFileSystem::hold_elsewhere(std::string_view name) {
  const Entry* const found = entry(absolute(name));
  if (found == nullptr || found->directory) {
    throw std::invalid_argument("sim: no such file: " + std::string(name));
  }
  held_elsewhere_.insert(found->inode);
}

void SimFileSystem::set_read_only(std::string_view name, bool read_only) {
  FileData* const data = data_of(name);
  if (data == nullptr) throw std::invalid_argument("sim: no such file: " + std::string(name));
  data->read_only = read_only;
  settle();
}

void SimFileSystem::set_length(std::string_view name, std::int64_t length) {
  FileData* const data = data_of(name);
  if (data == nullptr || length < 0) {
    throw std::invalid_argument("sim: cannot set the length of " + std::string(name));
  }
  // Bytes at and beyond the length stay zero, so growing again shows zeros.
  data->blocks.erase(data->blocks.lower_bound((length + kBlock - 1) / kBlock), data->blocks.end());
  if (const auto last = data->blocks.find(length / kBlock); last != data->blocks.end()) {
    const auto keep = static_cast<std::size_t>(length % kBlock);
    std::fill(last->second.begin() + static_cast<std::ptrdiff_t>(keep), last->second.end(), '\0');
  }
  data->length = length;
  settle();
}

bool SimFileSystem::exists(std::string_view name) const { return entry(absolute(name)) != nullptr; }

bool SimFileSystem::is_read_only(std::string_view name) const {
  const FileData* const data = data_of(name);
  return data != nullptr && data->read_only;
}

std::optional<std::string> SimFileSystem::contents(std::string_view name) const {
  const FileData* const data = data_of(name);
  if (data == nullptr) return std::nullopt;
  return bytes_of(*data);
}

// Faults and observation ---------------------------------------------------------------

void SimFileSystem::fail(Call call, SystemError error, int nth) {
  faults_.push_back(Fault{call, std::nullopt, error, 0, std::max(nth, 1)});
}

void SimFileSystem::fail_open(Access access, SystemError error, int nth) {
  faults_.push_back(Fault{Call::kOpen, access, error, 0, std::max(nth, 1)});
}

void SimFileSystem::short_write(std::size_t bytes, int nth) {
  faults_.push_back(Fault{Call::kWrite, std::nullopt, std::nullopt, bytes, std::max(nth, 1)});
}

void SimFileSystem::lose_write(int nth, std::size_t kept) {
  faults_.push_back(Fault{Call::kWrite, std::nullopt, std::nullopt, kept, std::max(nth, 1), true});
}

// Counts this call for every fault that fits it. When several are due at once, the one
// set first comes now and the others at the calls that follow.
std::optional<SimFileSystem::Fault> SimFileSystem::take_fault(Call call,
                                                              std::optional<Access> access) {
  auto due = faults_.end();
  for (auto fault = faults_.begin(); fault != faults_.end(); ++fault) {
    if (fault->call != call || (fault->access && fault->access != access)) continue;
    if (fault->remaining > 1) {
      --fault->remaining;
    } else if (due == faults_.end()) {
      due = fault;
    }
  }
  if (due == faults_.end()) return std::nullopt;
  Fault taken = *due;
  faults_.erase(due);
  return taken;
}

SystemError SimFileSystem::refusal(SystemError error) const {
  if (!extended_errors_) error.extended = ExtendedError::kUnavailable;
  return error;
}

LoggedCall& SimFileSystem::record(Call call) {
  if (call_hook_) call_hook_(call);
  log_.push_back(LoggedCall{});
  log_.back().call = call;
  return log_.back();
}

int SimFileSystem::count(Call call) const {
  return static_cast<int>(
      std::count_if(log_.begin(), log_.end(), [&](const LoggedCall& c) { return c.call == call; }));
}

std::optional<std::int64_t> SimFileSystem::pointer(Handle handle) const {
  const auto found = handles_.find(handle.value);
  if (found == handles_.end()) return std::nullopt;
  return found->second.pointer;
}

// The file system -----------------------------------------------------------------------

const SimFileSystem::Entry* SimFileSystem::entry(const std::string& path) const {
  const auto found = entries_.find(path);
  return found == entries_.end() ? nullptr : &found->second;
}

// Why `path`, which names nothing, cannot be reached: a missing file in an existing
// directory, or a directory on the way missing.
SystemError SimFileSystem::missing(const std::string& path) const {
  const Entry* const parent = entry(parent_of(path));
  if (parent == nullptr || !parent->directory) return SystemError{Refusal::kPathNotFound};
  return SystemError{Refusal::kFileNotFound};
}

// Each component as spelled on the disk when it exists exactly so or as the one entry
// equal to it ignoring case; as written otherwise.
std::string SimFileSystem::resolve(std::string_view name) const {
  std::string path = "/";
  for (const auto& part : components(absolute(name))) {
    std::string candidate = joined(path, part);
    if (!entries_.contains(candidate)) {
      const std::string prefix = joined(path, "");
      int variants = 0;
      std::string variant;
      for (auto it = entries_.lower_bound(prefix);
           it != entries_.end() && it->first.starts_with(prefix); ++it) {
        const std::string_view child = std::string_view(it->first).substr(prefix.size());
        if (child.find('/') == std::string_view::npos && equal_ignoring_case(child, part)) {
          variant = it->first;
          ++variants;
        }
      }
      if (variants == 1) candidate = variant;
    }
    path = std::move(candidate);
  }
  return path;
}

Result<Handle> SimFileSystem::grant(std::uint64_t inode, Access access, const std::string& path) {
  if (static_cast<int>(handles_.size()) >= handle_limit_) {
    return refusal(SystemError{Refusal::kNoFreeHandle});
  }
  int value = 5;  // after the standard handles
  while (handles_.contains(value)) ++value;
  handles_[value] = OpenHandle{inode, access, 0, false, path, false};
  return Handle{value};
}

Result<std::string> SimFileSystem::full_path(std::string_view name) {
  LoggedCall& call = record(Call::kFullPath);
  call.path = std::string(name);
  if (auto fault = take_fault(Call::kFullPath, std::nullopt)) {
    return refusal(*fault->error);
  }
  return resolve(name);
}

// The simulated disk has no symbolic links, so `links` changes nothing.
Result<Handle> SimFileSystem::open(const std::string& path, Access access, Links /*links*/,
                                   Sharing sharing) {
  LoggedCall& call = record(Call::kOpen);
  call.path = path;
  call.access = access;
  if (auto fault = take_fault(Call::kOpen, access)) return refusal(*fault->error);
  const Entry* const found = entry(path);
  if (found == nullptr) return refusal(missing(path));
  if (found->directory) return refusal(kAccessDenied);
  if (access != Access::kReadOnly && files_.at(found->inode).read_only) {
    return refusal(kAccessDenied);
  }
  if (locks_ && sharing == Sharing::kExclusive &&
      std::ranges::any_of(handles_, [&](const auto& open) {
        return open.second.inode == found->inode && open.second.exclusive;
      })) {
    return refusal(SystemError{Refusal::kAccessDenied, ExtendedError::kSharingViolation});
  }
  auto handle = grant(found->inode, access, path);
  if (handle.ok()) {
    call.handle = handle.value();
    handles_.at(handle.value().value).exclusive = sharing == Sharing::kExclusive;
  }
  return handle;
}

// Only another run's hold (hold_elsewhere) keeps anything here: `sharing` changes nothing.
Result<Handle> SimFileSystem::create(const std::string& path, Sharing /*sharing*/) {
  LoggedCall& call = record(Call::kCreate);
  call.path = path;
  if (auto fault = take_fault(Call::kCreate, std::nullopt)) return refusal(*fault->error);
  if (entry(path) != nullptr) return refusal(kAccessDenied);
  if (missing(path).refusal == Refusal::kPathNotFound) return refusal(missing(path));
  if (static_cast<int>(handles_.size()) >= handle_limit_) {
    return refusal(SystemError{Refusal::kNoFreeHandle});
  }
  const std::uint64_t inode = next_inode_++;
  files_[inode] = FileData{};
  change_entries({{path, Entry{false, inode}}});
  auto handle = grant(inode, Access::kReadWrite, path);
  if (handle.ok()) call.handle = handle.value();
  return handle;
}

Status SimFileSystem::close(Handle handle) {
  LoggedCall& call = record(Call::kClose);
  call.handle = handle;
  std::optional<OpenHandle> closed;
  if (const auto open = handles_.find(handle.value); open != handles_.end()) {
    closed = std::move(open->second);
    handles_.erase(open);  // released, refused or not
  }
  if (auto fault = take_fault(Call::kClose, std::nullopt)) {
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
  LoggedCall& call = record(Call::kFlush);
  call.handle = handle;
  if (auto fault = take_fault(Call::kFlush, std::nullopt)) {
    return refusal(*fault->error);
  }
  const auto open = handles_.find(handle.value);
  if (open == handles_.end()) {
    return refusal(kBadHandle);
  }
  make_durable(open->second);
  return {};
}

Result<std::size_t> SimFileSystem::read(Handle handle, std::span<std::byte> into) {
  LoggedCall& call = record(Call::kRead);
  call.handle = handle;
  call.requested = into.size();
  if (auto fault = take_fault(Call::kRead, std::nullopt)) return refusal(*fault->error);
  const auto open = handles_.find(handle.value);
  if (open == handles_.end()) return refusal(kBadHandle);
  if (open->second.access == Access::kWriteOnly) return refusal(kAccessDenied);

  const FileData& data = files_.at(open->second.inode);
  std::int64_t& at = open->second.pointer;
  const std::int64_t available = std::max<std::int64_t>(data.length - at, 0);
  const auto count =
      static_cast<std::size_t>(std::min(static_cast<std::int64_t>(into.size()), available));
  copy_out(data, at, reinterpret_cast<char*>(into.data()), count);
  at += static_cast<std::int64_t>(count);
  call.moved = count;
  return count;
}

Result<std::size_t> SimFileSystem::write(Handle handle, std::span<const std::byte> bytes) {
  LoggedCall& call = record(Call::kWrite);
  call.handle = handle;
  call.requested = bytes.size();
  const auto fault = take_fault(Call::kWrite, std::nullopt);
  if (fault && fault->error) return refusal(*fault->error);
  const auto open = handles_.find(handle.value);
  if (open == handles_.end()) return refusal(kBadHandle);
  if (open->second.access == Access::kReadOnly) return refusal(kAccessDenied);

  FileData& data = files_.at(open->second.inode);
  std::int64_t& at = open->second.pointer;
  const std::size_t count = fault ? std::min(bytes.size(), fault->short_bytes) : bytes.size();
  if (count > 0) {
    // What the bytes write over, for a crash that loses them.
    const auto over = static_cast<std::size_t>(
        std::clamp<std::int64_t>(data.length - at, 0, static_cast<std::int64_t>(count)));
    pending_writes_.push_back(
        PendingWrite{open->second.inode, at, count, data.length, saved_bytes_.size()});
    const std::size_t saved = saved_bytes_.size();
    saved_bytes_.resize(saved + over);
    copy_out(data, at, saved_bytes_.data() + saved, over);
  }
  for (std::size_t done = 0; done < count;) {
    const std::int64_t place = at + static_cast<std::int64_t>(done);
    const auto offset = static_cast<std::size_t>(place % kBlock);
    const std::size_t piece = std::min(count - done, static_cast<std::size_t>(kBlock) - offset);
    std::string& block = data.blocks[place / kBlock];
    block.resize(kBlock, '\0');
    std::memcpy(block.data() + offset, bytes.data() + done, piece);
    done += piece;
  }
  data.length = std::max(data.length, at + static_cast<std::int64_t>(count));
  // A lost write says it took every byte.
  const std::size_t told = fault && fault->lost ? bytes.size() : count;
  if (told > 0) open->second.written = true;
  at += static_cast<std::int64_t>(told);
  call.moved = told;
  return told;
}

Result<std::int64_t> SimFileSystem::seek(Handle handle, std::int64_t offset, Origin origin) {
  LoggedCall& call = record(Call::kSeek);
  call.handle = handle;
  call.offset = offset;
  call.origin = origin;
  if (auto fault = take_fault(Call::kSeek, std::nullopt)) return refusal(*fault->error);
  const auto open = handles_.find(handle.value);
  if (open == handles_.end()) return refusal(kBadHandle);
  std::int64_t base = 0;
  if (origin == Origin::kCurrent) base = open->second.pointer;
  if (origin == Origin::kEnd) base = files_.at(open->second.inode).length;
  // No place before the start, and none the 64-bit count cannot hold.
  if (offset < -base || offset > std::numeric_limits<std::int64_t>::max() - base) {
    return refusal(SystemError{Refusal::kOther});
  }
  open->second.pointer = base + offset;
  return open->second.pointer;
}

Result<FileId> SimFileSystem::identify(Handle handle) {
  LoggedCall& call = record(Call::kIdentify);
  call.handle = handle;
  if (auto fault = take_fault(Call::kIdentify, std::nullopt)) return refusal(*fault->error);
  const auto open = handles_.find(handle.value);
  if (open == handles_.end()) return refusal(kBadHandle);
  return FileId{1, open->second.inode};
}

Result<FileId> SimFileSystem::identify(const std::string& path) {
  LoggedCall& call = record(Call::kSearch);
  call.path = path;
  if (auto fault = take_fault(Call::kSearch, std::nullopt)) return refusal(*fault->error);
  const Entry* const found = entry(path);
  if (found == nullptr) return refusal(missing(path));
  if (found->directory) return refusal(kAccessDenied);
  return FileId{1, found->inode};
}

Result<std::vector<DirectoryMatch>> SimFileSystem::search(const std::string& pattern) {
  LoggedCall& call = record(Call::kSearch);
  call.path = pattern;
  if (auto fault = take_fault(Call::kSearch, std::nullopt)) return refusal(*fault->error);

  std::vector<DirectoryMatch> matches;
  const std::string last = last_of(pattern);
  if (!has_wildcards(last)) {
    // Exactly the file named: another spelling of it is another name.
    const Entry* const found = entry(pattern);
    if (found == nullptr) {
      const SystemError why = missing(pattern);
      if (why.refusal == Refusal::kFileNotFound) return matches;
      return refusal(why);
    }
    if (!found->directory) matches.push_back({pattern, FileId{1, found->inode}});
    return matches;
  }

  const std::string directory = parent_of(pattern);
  const Entry* const folder = entry(directory);
  if (folder == nullptr || !folder->directory) return refusal(SystemError{Refusal::kPathNotFound});
  const std::string prefix = joined(directory, "");
  for (auto it = entries_.lower_bound(prefix);
       it != entries_.end() && it->first.starts_with(prefix); ++it) {
    const std::string_view name = std::string_view(it->first).substr(prefix.size());
    if (name.find('/') != std::string_view::npos || it->second.directory) continue;
    if (!wildcard_matches(last, name)) continue;
    matches.push_back({pattern.substr(0, pattern.size() - last.size()) + std::string(name),
                       FileId{1, it->second.inode}});
  }
  return matches;
}

Status SimFileSystem::remove(const std::string& path) {
  LoggedCall& call = record(Call::kRemove);
  call.path = path;
  if (auto fault = take_fault(Call::kRemove, std::nullopt)) return refusal(*fault->error);
  const Entry* const found = entry(path);
  if (found == nullptr) return refusal(missing(path));
  if (found->directory || files_.at(found->inode).read_only) return refusal(kAccessDenied);
  // The data stays with any handle still open on it.
  change_entries({{path, std::nullopt}});
  return {};
}

Status SimFileSystem::remove_leftover(const std::string& path) {
  LoggedCall& call = record(Call::kRemove);
  call.path = path;
  if (auto fault = take_fault(Call::kRemove, std::nullopt)) return refusal(*fault->error);
  const Entry* const found = entry(path);
  if (found == nullptr) return refusal(missing(path));
  if (found->directory) return refusal(kAccessDenied);
  if (locks_ && held_elsewhere_.contains(found->inode)) {
    return refusal(SystemError{Refusal::kAccessDenied, ExtendedError::kSharingViolation});
  }
  change_entries({{path, std::nullopt}});
  return {};
}

Status SimFileSystem::rename(const std::string& from, const std::string& to, Replace replace,
                             FileId replaced) {
  LoggedCall& call = record(Call::kRename);
  call.path = from;
  call.to = to;
  if (dos_rename_) return rename_as_dos(from, to);
  if (auto fault = take_fault(Call::kRename, std::nullopt)) return refusal(*fault->error);
  const Entry* const found = entry(from);
  if (found == nullptr) return refusal(missing(from));
  if (found->directory || parent_of(from) != parent_of(to)) return refusal(kAccessDenied);
  const Entry* const there = entry(to);
  if (there != nullptr && there->directory) return refusal(kAccessDenied);
  const bool as_checked =
      replace == Replace::kAny ||
      (replace == Replace::kNone ? there == nullptr
                                 : there != nullptr && FileId{1, there->inode} == replaced &&
                                       !files_.at(there->inode).read_only);
  if (!as_checked) return refusal(kAccessDenied);
  // One change: a crash finds `to` as it was or as `from`, never neither. The data of a
  // replaced file stays with its open handles.
  const Entry moved = *found;
  change_entries({{from, std::nullopt}, {to, moved}});
  return {};
}

// The delete, then the rename, each a change of the directory of its own.
Status SimFileSystem::rename_as_dos(const std::string& from, const std::string& to) {
  const Entry* const found = entry(from);
  if (found == nullptr) return refusal(missing(from));
  if (found->directory || parent_of(from) != parent_of(to)) return refusal(kAccessDenied);
  if (const Entry* const replaced = entry(to); replaced != nullptr && from != to) {
    if (replaced->directory || files_.at(replaced->inode).read_only) return refusal(kAccessDenied);
    change_entries({{to, std::nullopt}});
  }
  if (auto fault = take_fault(Call::kRename, std::nullopt)) return refusal(*fault->error);
  const Entry moved = *entry(from);
  change_entries({{from, std::nullopt}, {to, moved}});
  return {};
}

Status SimFileSystem::flush_directory(const std::string& path) {
  LoggedCall& call = record(Call::kFlushDirectory);
  call.path = path;
  if (auto fault = take_fault(Call::kFlushDirectory, std::nullopt)) {
    return refusal(*fault->error);
  }
  make_directory_durable(parent_of(path));
  return {};
}

}  // namespace tastpatch::platform::sim

namespace tastpatch::platform::sim {

// Durability ----------------------------------------------------------------------------

void SimFileSystem::change_entries(
    std::initializer_list<std::pair<const std::string&, std::optional<Entry>>> after) {
  PendingChange& change = pending_changes_.emplace_back();
  change.directory = parent_of(after.begin()->first);
  for (const auto& [path, entry] : after) {
    const auto found = entries_.find(path);
    change.before.at(change.names++) =
        Replaced{path, found == entries_.end() ? std::nullopt : std::optional(found->second)};
  }
  for (const auto& [path, entry] : after) {
    if (entry) {
      entries_[path] = *entry;
    } else {
      entries_.erase(path);
    }
  }
}

// As the contract has it: the file's bytes; a new entry waits for its directory's flush.
void SimFileSystem::make_durable(OpenHandle& handle) {
  make_file_durable(handle.inode);
  handle.written = false;
}

void SimFileSystem::make_file_durable(std::uint64_t inode) {
  std::erase_if(pending_writes_, [&](const PendingWrite& w) { return w.inode == inode; });
  if (pending_writes_.empty()) saved_bytes_.clear();
}

void SimFileSystem::make_directory_durable(const std::string& directory) {
  std::erase_if(pending_changes_, [&](const PendingChange& c) { return c.directory == directory; });
}

void SimFileSystem::settle() {
  pending_writes_.clear();
  saved_bytes_.clear();
  pending_changes_.clear();
}

void SimFileSystem::copy_out(const FileData& data, std::int64_t at, char* into, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const std::int64_t place = at + static_cast<std::int64_t>(done);
    const auto offset = static_cast<std::size_t>(place % kBlock);
    const std::size_t piece = std::min(count - done, static_cast<std::size_t>(kBlock) - offset);
    if (const auto block = data.blocks.find(place / kBlock); block != data.blocks.end()) {
      std::memcpy(into + done, block->second.data() + offset, piece);
    } else {
      std::memset(into + done, 0, piece);
    }
    done += piece;
  }
}

std::string SimFileSystem::bytes_of(const FileData& data) {
  std::string bytes(static_cast<std::size_t>(data.length), '\0');
  for (const auto& [number, block] : data.blocks) {
    // A block a failed write left behind, empty or past the end, holds nothing.
    const std::int64_t start = number * kBlock;
    if (start >= data.length) continue;
    const auto count =
        std::min(static_cast<std::size_t>(std::min(kBlock, data.length - start)), block.size());
    std::memcpy(bytes.data() + start, block.data(), count);
  }
  return bytes;
}

std::string SimFileSystem::kept_bytes(std::uint64_t inode, std::size_t kept) const {
  std::string bytes = bytes_of(files_.at(inode));
  std::vector<const PendingWrite*> writes;
  for (const PendingWrite& w : pending_writes_) {
    if (w.inode == inode) writes.push_back(&w);
  }
  if (kept >= writes.size()) return bytes;
  // Undone from the last: a write never shortens a file, so each lies inside `bytes`.
  for (std::size_t n = writes.size(); n-- > kept;) {
    const PendingWrite& w = *writes[n];
    const auto over = static_cast<std::size_t>(
        std::clamp<std::int64_t>(w.length_before - w.offset, 0, static_cast<std::int64_t>(w.size)));
    saved_bytes_.copy(bytes.data() + w.offset, over, w.saved);
  }
  bytes.resize(static_cast<std::size_t>(writes[kept]->length_before));
  return bytes;
}

SimFileSystem::ChangeCounts SimFileSystem::pending_change_counts() const {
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

std::map<std::uint64_t, std::vector<std::string>> SimFileSystem::crash_versions(
    CrashMode mode) const {
  std::map<std::uint64_t, WrittenRanges> written;
  for (const PendingWrite& w : pending_writes_) {
    written[w.inode].emplace_back(w.offset, w.offset + static_cast<std::int64_t>(w.size));
  }
  std::map<std::uint64_t, std::vector<std::string>> versions;
  for (const auto& [inode, ranges] : written) {
    std::vector<std::string>& kept = versions[inode];
    if (mode == CrashMode::kPrefix) {
      const std::size_t n = ranges.size();
      for (const std::size_t prefix : std::set<std::size_t>{0, 1, n / 2, n - 1, n}) {
        kept.push_back(kept_bytes(inode, prefix));
      }
    } else {
      kept = torn_versions(inode, ranges);
    }
  }
  return versions;
}

std::vector<std::string> SimFileSystem::torn_versions(std::uint64_t inode,
                                                      const WrittenRanges& ranges) const {
  const std::string now = bytes_of(files_.at(inode));
  std::string before = kept_bytes(inode, 0);
  before.resize(now.size(), '\0');
  std::set<std::int64_t> touched;
  for (const auto& [from, to] : ranges) {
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
      const std::size_t size = std::min<std::size_t>(kSector, now.size() - from);
      now.copy(bytes.data() + from, size, from);
    }
    kept.push_back(std::move(bytes));
  }
  return kept;
}

std::map<std::string, SimFileSystem::Entry> SimFileSystem::entries_keeping(
    const ChangeCounts& directories, const std::vector<std::size_t>& choice) const {
  std::map<std::string, Entry> entries = entries_;
  for (std::size_t d = 0; d < directories.size(); ++d) {
    // Undone from the last change of the directory down to the first one lost.
    std::size_t number = directories[d].second;  // of the change, from 1
    for (auto change = pending_changes_.rbegin(); change != pending_changes_.rend(); ++change) {
      if (change->directory != directories[d].first) continue;
      if (number-- <= choice[d]) break;
      for (std::size_t name = change->names; name-- > 0;) {
        const auto& [path, entry] = change->before.at(name);
        if (entry) {
          entries[path] = *entry;
        } else {
          entries.erase(path);
        }
      }
    }
  }
  return entries;
}

void SimFileSystem::for_each_crash_state(
    CrashMode mode, const std::function<void(const CrashState&)>& visit) const {
  // The choices: for each directory with changes pending, how many of them are kept, and for
  // each file with writes pending, which of its versions.
  const ChangeCounts directories = pending_change_counts();
  const std::map<std::uint64_t, std::vector<std::string>> versions = crash_versions(mode);
  std::vector<std::size_t> counts;
  counts.reserve(directories.size() + versions.size());
  for (const auto& directory : directories) counts.push_back(directory.second + 1);
  for (const auto& file : versions) counts.push_back(file.second.size());
  std::map<std::uint64_t, std::string> settled;  // files with nothing pending, as they are

  std::vector<std::size_t> choice(counts.size(), 0);
  do {
    CrashState state;
    for (const auto& [path, entry] : entries_keeping(directories, choice)) {
      if (entry.directory) continue;
      if (const auto pending = versions.find(entry.inode); pending != versions.end()) {
        const auto at = static_cast<std::size_t>(std::distance(versions.begin(), pending));
        state[path] = pending->second[choice[directories.size() + at]];
      } else {
        auto found = settled.find(entry.inode);
        if (found == settled.end()) {
          found = settled.emplace(entry.inode, bytes_of(files_.at(entry.inode))).first;
        }
        state[path] = found->second;
      }
    }
    visit(state);
  } while (next_choice(choice, counts));
}

}  // namespace tastpatch::platform::sim
