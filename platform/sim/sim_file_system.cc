#include "platform/sim/sim_file_system.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "platform/dos_names.h"

namespace tastpatch::platform::sim {
namespace {

constexpr SystemError kAccessDenied{Refusal::kAccessDenied};
constexpr SystemError kBadHandle{Refusal::kOther};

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

}  // namespace

SimFileSystem::SimFileSystem(std::string current_directory) : current_directory_("/") {
  current_directory_ = absolute(current_directory);
  make_directories(current_directory_);
  // Room for the log of a whole run: a call's log entry then allocates nothing, and a test
  // that makes the run's allocations fail sees only the run's own.
  log_.reserve(4096);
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

void SimFileSystem::add_file(std::string_view name, std::string bytes, bool read_only) {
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
    std::string block = bytes.substr(static_cast<std::size_t>(at), kBlock);
    block.resize(kBlock, '\0');
    data.blocks[at / kBlock] = std::move(block);
  }
  files_[found->second.inode] = std::move(data);
}

void SimFileSystem::add_directory(std::string_view name) { make_directories(absolute(name)); }

void SimFileSystem::add_link(std::string_view existing, std::string_view name) {
  const Entry* const target = entry(absolute(existing));
  if (target == nullptr || target->directory) {
    throw std::invalid_argument("sim: no file to link to: " + std::string(existing));
  }
  const std::string path = absolute(name);
  make_directories(parent_of(path));
  if (entries_.contains(path)) throw std::invalid_argument("sim: name already taken: " + path);
  entries_[path] = *target;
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

void SimFileSystem::set_read_only(std::string_view name, bool read_only) {
  FileData* const data = data_of(name);
  if (data == nullptr) throw std::invalid_argument("sim: no such file: " + std::string(name));
  data->read_only = read_only;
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
}

bool SimFileSystem::exists(std::string_view name) const { return entry(absolute(name)) != nullptr; }

bool SimFileSystem::is_read_only(std::string_view name) const {
  const FileData* const data = data_of(name);
  return data != nullptr && data->read_only;
}

std::optional<std::string> SimFileSystem::contents(std::string_view name) const {
  const FileData* const data = data_of(name);
  if (data == nullptr) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(data->length), '\0');
  for (const auto& [number, block] : data->blocks) {
    // A block a failed write left behind, empty or past the end, holds nothing.
    const std::int64_t start = number * kBlock;
    if (start >= data->length) continue;
    const auto count = std::min(static_cast<std::size_t>(std::min(kBlock, data->length - start)),
                                block.size());
    std::memcpy(bytes.data() + start, block.data(), count);
  }
  return bytes;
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
  faults_.push_back(
      Fault{Call::kWrite, std::nullopt, std::nullopt, kept, std::max(nth, 1), true});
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

Result<Handle> SimFileSystem::grant(std::uint64_t inode, Access access) {
  if (static_cast<int>(handles_.size()) >= handle_limit_) {
    return refusal(SystemError{Refusal::kNoFreeHandle});
  }
  int value = 5;  // after the standard handles
  while (handles_.contains(value)) ++value;
  handles_[value] = OpenHandle{inode, access, 0};
  return Handle{value};
}

Result<std::string> SimFileSystem::full_path(std::string_view name) {
  LoggedCall& call = record(Call::kFullPath);
  call.path = std::string(name);
  if (auto fault = take_fault(Call::kFullPath, std::nullopt)) {
    call.refused = true;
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
  auto refuse = [&](SystemError error) -> Result<Handle> {
    call.refused = true;
    return refusal(error);
  };
  if (auto fault = take_fault(Call::kOpen, access)) return refuse(*fault->error);
  const Entry* const found = entry(path);
  if (found == nullptr) return refuse(missing(path));
  if (found->directory) return refuse(kAccessDenied);
  if (access != Access::kReadOnly && files_.at(found->inode).read_only) {
    return refuse(kAccessDenied);
  }
  if (sharing == Sharing::kExclusive &&
      std::ranges::any_of(handles_, [&](const auto& open) {
        return open.second.inode == found->inode && open.second.exclusive;
      })) {
    return refuse(SystemError{Refusal::kAccessDenied, ExtendedError::kSharingViolation});
  }
  auto handle = grant(found->inode, access);
  if (handle.ok()) {
    call.handle = handle.value();
    handles_.at(handle.value().value).exclusive = sharing == Sharing::kExclusive;
  } else {
    call.refused = true;
  }
  return handle;
}

Result<Handle> SimFileSystem::create(const std::string& path) {
  LoggedCall& call = record(Call::kCreate);
  call.path = path;
  auto refuse = [&](SystemError error) -> Result<Handle> {
    call.refused = true;
    return refusal(error);
  };
  if (auto fault = take_fault(Call::kCreate, std::nullopt)) return refuse(*fault->error);
  if (entry(path) != nullptr) return refuse(kAccessDenied);
  if (missing(path).refusal == Refusal::kPathNotFound) return refuse(missing(path));
  if (static_cast<int>(handles_.size()) >= handle_limit_) {
    return refuse(SystemError{Refusal::kNoFreeHandle});
  }
  const std::uint64_t inode = next_inode_++;
  files_[inode] = FileData{};
  entries_[path] = Entry{false, inode};
  auto handle = grant(inode, Access::kReadWrite);
  if (handle.ok()) {
    call.handle = handle.value();
  } else {
    call.refused = true;
  }
  return handle;
}

Status SimFileSystem::close(Handle handle) {
  LoggedCall& call = record(Call::kClose);
  call.handle = handle;
  const bool was_open = handles_.erase(handle.value) > 0;  // released, refused or not
  if (auto fault = take_fault(Call::kClose, std::nullopt)) {
    call.refused = true;
    return refusal(*fault->error);
  }
  if (!was_open) {
    call.refused = true;
    return refusal(kBadHandle);
  }
  return {};
}

// Everything written is as durable as it will ever be here.
Status SimFileSystem::flush(Handle handle) {
  LoggedCall& call = record(Call::kFlush);
  call.handle = handle;
  if (auto fault = take_fault(Call::kFlush, std::nullopt)) {
    call.refused = true;
    return refusal(*fault->error);
  }
  if (!handles_.contains(handle.value)) {
    call.refused = true;
    return refusal(kBadHandle);
  }
  return {};
}

Result<std::size_t> SimFileSystem::read(Handle handle, std::span<std::byte> into) {
  LoggedCall& call = record(Call::kRead);
  call.handle = handle;
  call.requested = into.size();
  auto refuse = [&](SystemError error) -> Result<std::size_t> {
    call.refused = true;
    return refusal(error);
  };
  if (auto fault = take_fault(Call::kRead, std::nullopt)) return refuse(*fault->error);
  const auto open = handles_.find(handle.value);
  if (open == handles_.end()) return refuse(kBadHandle);
  if (open->second.access == Access::kWriteOnly) return refuse(kAccessDenied);

  const FileData& data = files_.at(open->second.inode);
  std::int64_t& at = open->second.pointer;
  const std::int64_t available = std::max<std::int64_t>(data.length - at, 0);
  const auto count =
      static_cast<std::size_t>(std::min(static_cast<std::int64_t>(into.size()), available));
  for (std::size_t done = 0; done < count;) {
    const std::int64_t place = at + static_cast<std::int64_t>(done);
    const auto offset = static_cast<std::size_t>(place % kBlock);
    const std::size_t piece = std::min(count - done, static_cast<std::size_t>(kBlock) - offset);
    if (const auto block = data.blocks.find(place / kBlock); block != data.blocks.end()) {
      std::memcpy(into.data() + done, block->second.data() + offset, piece);
    } else {
      std::memset(into.data() + done, 0, piece);
    }
    done += piece;
  }
  at += static_cast<std::int64_t>(count);
  call.moved = count;
  return count;
}

Result<std::size_t> SimFileSystem::write(Handle handle, std::span<const std::byte> bytes) {
  LoggedCall& call = record(Call::kWrite);
  call.handle = handle;
  call.requested = bytes.size();
  auto refuse = [&](SystemError error) -> Result<std::size_t> {
    call.refused = true;
    return refusal(error);
  };
  const auto fault = take_fault(Call::kWrite, std::nullopt);
  if (fault && fault->error) return refuse(*fault->error);
  const auto open = handles_.find(handle.value);
  if (open == handles_.end()) return refuse(kBadHandle);
  if (open->second.access == Access::kReadOnly) return refuse(kAccessDenied);

  FileData& data = files_.at(open->second.inode);
  std::int64_t& at = open->second.pointer;
  const std::size_t count = fault ? std::min(bytes.size(), fault->short_bytes) : bytes.size();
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
  at += static_cast<std::int64_t>(told);
  call.moved = told;
  return told;
}

Result<std::int64_t> SimFileSystem::seek(Handle handle, std::int64_t offset, Origin origin) {
  LoggedCall& call = record(Call::kSeek);
  call.handle = handle;
  call.offset = offset;
  call.origin = origin;
  auto refuse = [&](SystemError error) -> Result<std::int64_t> {
    call.refused = true;
    return refusal(error);
  };
  if (auto fault = take_fault(Call::kSeek, std::nullopt)) return refuse(*fault->error);
  const auto open = handles_.find(handle.value);
  if (open == handles_.end()) return refuse(kBadHandle);
  std::int64_t base = 0;
  if (origin == Origin::kCurrent) base = open->second.pointer;
  if (origin == Origin::kEnd) base = files_.at(open->second.inode).length;
  // No place before the start, and none the 64-bit count cannot hold.
  if (offset < -base || offset > std::numeric_limits<std::int64_t>::max() - base) {
    return refuse(SystemError{Refusal::kOther});
  }
  open->second.pointer = base + offset;
  return open->second.pointer;
}

Result<FileId> SimFileSystem::identify(Handle handle) {
  LoggedCall& call = record(Call::kIdentify);
  call.handle = handle;
  auto refuse = [&](SystemError error) -> Result<FileId> {
    call.refused = true;
    return refusal(error);
  };
  if (auto fault = take_fault(Call::kIdentify, std::nullopt)) return refuse(*fault->error);
  const auto open = handles_.find(handle.value);
  if (open == handles_.end()) return refuse(kBadHandle);
  return FileId{1, open->second.inode};
}

Result<std::vector<DirectoryMatch>> SimFileSystem::search(const std::string& pattern) {
  LoggedCall& call = record(Call::kSearch);
  call.path = pattern;
  auto refuse = [&](SystemError error) -> Result<std::vector<DirectoryMatch>> {
    call.refused = true;
    return refusal(error);
  };
  if (auto fault = take_fault(Call::kSearch, std::nullopt)) return refuse(*fault->error);

  std::vector<DirectoryMatch> matches;
  const std::string last = last_of(pattern);
  if (!has_wildcards(last)) {
    // Exactly the file named: another spelling of it is another name.
    const Entry* const found = entry(pattern);
    if (found == nullptr) {
      const SystemError why = missing(pattern);
      if (why.refusal == Refusal::kFileNotFound) return matches;
      return refuse(why);
    }
    if (!found->directory) matches.push_back({pattern, FileId{1, found->inode}});
    return matches;
  }

  const std::string directory = parent_of(pattern);
  const Entry* const folder = entry(directory);
  if (folder == nullptr || !folder->directory) return refuse(SystemError{Refusal::kPathNotFound});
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
  auto refuse = [&](SystemError error) -> Status {
    call.refused = true;
    return refusal(error);
  };
  if (auto fault = take_fault(Call::kRemove, std::nullopt)) return refuse(*fault->error);
  const Entry* const found = entry(path);
  if (found == nullptr) return refuse(missing(path));
  if (found->directory || files_.at(found->inode).read_only) return refuse(kAccessDenied);
  // The data stays with any handle still open on it.
  entries_.erase(path);
  return {};
}

Status SimFileSystem::rename(const std::string& from, const std::string& to) {
  LoggedCall& call = record(Call::kRename);
  call.path = from;
  call.to = to;
  auto refuse = [&](SystemError error) -> Status {
    call.refused = true;
    return refusal(error);
  };
  if (auto fault = take_fault(Call::kRename, std::nullopt)) return refuse(*fault->error);
  const Entry* const found = entry(from);
  if (found == nullptr) return refuse(missing(from));
  if (found->directory || parent_of(from) != parent_of(to)) return refuse(kAccessDenied);
  if (const Entry* const replaced = entry(to); replaced != nullptr && replaced->directory) {
    return refuse(kAccessDenied);
  }
  const Entry moved = *found;
  entries_.erase(from);
  entries_[to] = moved;  // the data of a replaced file stays with its open handles
  return {};
}

Status SimFileSystem::flush_directory(const std::string& path) {
  LoggedCall& call = record(Call::kFlushDirectory);
  call.path = path;
  if (auto fault = take_fault(Call::kFlushDirectory, std::nullopt)) {
    call.refused = true;
    return refusal(*fault->error);
  }
  return {};
}

}  // namespace tastpatch::platform::sim
