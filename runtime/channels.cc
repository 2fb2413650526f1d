#include "runtime/channels.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

#include "runtime/error.h"

namespace tastpatch::runtime {
namespace {

using platform::Access;
using platform::DeviceReport;
using platform::ExtendedError;
using platform::FileSystem;
using platform::Handle;
using platform::Origin;
using platform::Refusal;
using platform::SystemError;

constexpr int kHighestChannel = 255;
constexpr std::int64_t kPositionLimit = std::numeric_limits<std::int32_t>::max();

[[nodiscard]] bool sharing_or_lock(const SystemError& error) {
  return error.extended == ExtendedError::kSharingViolation ||
         error.extended == ExtendedError::kLockViolation;
}

// What a report through the critical-error interrupt makes of the request: a sharing or
// lock violation first, then the report itself, with any report not named being 57.
// Nothing when the system made no such report.
[[nodiscard]] std::optional<ErrorNumber> device_error(const SystemError& error) {
  if (error.device == DeviceReport::kNone) return std::nullopt;
  if (sharing_or_lock(error)) return ErrorNumber::kPermissionDenied;
  switch (error.device) {
    case DeviceReport::kWriteProtected:
      return ErrorNumber::kPermissionDenied;
    case DeviceReport::kUnknownUnit:
      return ErrorNumber::kDeviceUnavailable;
    case DeviceReport::kPrinterOutOfPaper:
      return ErrorNumber::kOutOfPaper;
    case DeviceReport::kWriteFault:
      return ErrorNumber::kDeviceFault;
    case DeviceReport::kDiskNotReady:
      return ErrorNumber::kDiskNotReady;
    case DeviceReport::kUnknownMedium:
      return ErrorNumber::kDiskMediaError;
    case DeviceReport::kDeviceNotReady:
      return ErrorNumber::kDeviceTimeout;
    case DeviceReport::kNone:
    case DeviceReport::kOtherDeviceError:
      break;
  }
  return ErrorNumber::kDeviceIoError;
}

// A device report wins over whatever the request's own rules make of the refusal; a
// system out of memory is out of memory, and a disk or quota with no room left is full,
// whatever the request.
[[nodiscard]] ErrorNumber error_for(const SystemError& error, ErrorNumber otherwise) {
  if (error.refusal == Refusal::kNoMemory && error.device == DeviceReport::kNone) {
    return ErrorNumber::kOutOfMemory;
  }
  if (error.extended == ExtendedError::kDiskFull) otherwise = ErrorNumber::kDiskFull;
  return device_error(error).value_or(otherwise);
}

// A name that could not be resolved: the current directory unknown, or a directory
// on the way that could not be looked through.
[[nodiscard]] ErrorNumber lookup_error(const SystemError& error) {
  switch (error.refusal) {
    case Refusal::kNoFreeHandle:
      return error_for(error, ErrorNumber::kTooManyFiles);
    case Refusal::kAccessDenied:
      return error_for(error, ErrorNumber::kPathFileAccessError);
    default:
      return error_for(error, ErrorNumber::kDeviceUnavailable);
  }
}

// A refused transfer, close or other request on an open file.
[[nodiscard]] ErrorNumber request_error(const SystemError& error) {
  return error_for(error, sharing_or_lock(error) ? ErrorNumber::kPermissionDenied
                                                 : ErrorNumber::kPathFileAccessError);
}

void check_number(int number) {
  if (number < 1 || number > kHighestChannel) raise_error(ErrorNumber::kBadFileNameOrNumber);
}

// A transfer must end where the position, counted from 1, is still a 32-bit number.
void check_span(std::int64_t offset, std::size_t size) {
  if (size >= static_cast<std::size_t>(kPositionLimit) ||
      offset + static_cast<std::int64_t>(size) >= kPositionLimit) {
    raise_error(ErrorNumber::kBadRecordNumber);
  }
}

// A refused create: before MS-DOS 3.0 there is no telling, and a full directory is the
// likely cause of an access denied.
[[nodiscard]] ErrorNumber create_error(const SystemError& error) {
  switch (error.refusal) {
    case Refusal::kAccessDenied: {
      const bool no_entry = error.extended == ExtendedError::kNoDirectoryEntry ||
                            error.extended == ExtendedError::kUnavailable;
      return error_for(error,
                       no_entry ? ErrorNumber::kTooManyFiles : ErrorNumber::kPathFileAccessError);
    }
    case Refusal::kFileNotFound:
      return error_for(error, ErrorNumber::kFileNotFound);
    default:
      return error_for(error, ErrorNumber::kPathFileAccessError);
  }
}

// A refused delete.
[[nodiscard]] ErrorNumber remove_error(const SystemError& error) {
  return error_for(error, error.refusal == Refusal::kAccessDenied
                              ? ErrorNumber::kPathFileAccessError
                              : ErrorNumber::kFileNotFound);
}

// Makes the missing file empty; the open that follows finds it.
void create_empty(FileSystem& files, const std::string& path) {
  auto created = files.create(path);
  if (!created.ok()) raise_error(create_error(created.error()));
  if (auto closed = files.close(created.value()); !closed.ok()) {
    raise_error(request_error(closed.error()));
  }
}

struct Opened {
  Handle handle;
  Access access = Access::kReadWrite;
};

// Opens `path` with the highest access up to `highest` that the system grants, creating
// the file when it is missing and `create` says so; nothing for a missing file otherwise.
// Once it has been created, a refusal other than access denied ends the open.
[[nodiscard]] std::optional<Opened> open_file(FileSystem& files, const std::string& path,
                                              platform::Links links, platform::Sharing sharing,
                                              bool create, Access highest) {
  constexpr std::array kAccesses{Access::kReadWrite, Access::kWriteOnly, Access::kReadOnly};
  // The enumerators count down from the highest access.
  const auto top = static_cast<std::size_t>(highest);
  std::size_t level = top;
  bool created = false;
  for (;;) {
    auto opened = files.open(path, kAccesses[level], links, sharing);
    if (opened.ok()) return Opened{opened.value(), kAccesses[level]};
    const SystemError& error = opened.error();
    if (const auto device = device_error(error)) raise_error(*device);
    switch (error.refusal) {
      case Refusal::kAccessDenied:
        // Held by another: a lower access would only pass a reader that holds it, as a
        // dry run does, and fail at the first write.
        if (sharing_or_lock(error)) raise_error(ErrorNumber::kPermissionDenied);
        if (level + 1 < kAccesses.size()) {
          ++level;
          continue;
        }
        raise_error(ErrorNumber::kPathFileAccessError);
      case Refusal::kFileNotFound:
        if (created) raise_error(ErrorNumber::kFileNotFound);
        if (!create) return std::nullopt;
        create_empty(files, path);
        created = true;
        level = top;
        continue;
      case Refusal::kPathNotFound:
        raise_error(created ? ErrorNumber::kPathFileAccessError : ErrorNumber::kPathNotFound);
      case Refusal::kNoFreeHandle:
        raise_error(created ? ErrorNumber::kPathFileAccessError : ErrorNumber::kTooManyFiles);
      case Refusal::kNoMemory:
        raise_error(ErrorNumber::kOutOfMemory);
      case Refusal::kOther:
        break;
    }
    raise_error(ErrorNumber::kPathFileAccessError);
  }
}

}  // namespace

ChannelTable::Entry& ChannelTable::entry(int number) {
  return const_cast<Entry&>(std::as_const(*this).entry(number));
}

const ChannelTable::Entry& ChannelTable::entry(int number) const {
  check_number(number);
  const Entry* found = lookup(number);
  if (found == nullptr) raise_error(ErrorNumber::kBadFileNameOrNumber);
  return *found;
}

const ChannelTable::Entry* ChannelTable::lookup(int number) const {
  if (number == 0) return nullptr;  // the mark of a free entry
  const auto found =
      std::ranges::find(entries_, number, [](const Entry& e) { return e.channel.number; });
  return found == entries_.end() ? nullptr : &*found;
}

ChannelTable::Entry* ChannelTable::lookup(int number) {
  return const_cast<Entry*>(std::as_const(*this).lookup(number));
}

const FileChannel* ChannelTable::find(int number) const {
  const Entry* found = lookup(number);
  return found == nullptr ? nullptr : &found->channel;
}

platform::Status ChannelTable::close_entry(Entry& entry) {
  const Handle file = entry.channel.file;
  const bool scratch = entry.channel.scratch;
  std::string path = std::move(entry.channel.path);
  entry = Entry{};
  const platform::Status closed = files_.close(file);
  // What it answers changes nothing: the step that ends the copy is what is reported.
  if (scratch) (void)files_.remove_leftover(path);
  return closed;
}

void ChannelTable::enter(int number, Handle handle, Access access, std::string path, bool scratch) {
  const auto free_entry =
      std::ranges::find(entries_, 0, [](const Entry& e) { return e.channel.number; });
  if (free_entry == entries_.end()) {
    (void)files_.close(handle);
    if (scratch) (void)files_.remove_leftover(path);
    raise_error(ErrorNumber::kOutOfMemory);
  }
  // Entered before anything more is asked of the system, so that every end closes it.
  Entry& entered = *free_entry;
  entered.channel.number = number;
  entered.channel.file = handle;
  entered.channel.access = access;
  entered.channel.path = std::move(path);
  entered.channel.scratch = scratch;
  entered.pointer = 0;
  const auto id = files_.identify(handle);
  if (!id.ok()) {
    (void)close_entry(entered);
    raise_error(request_error(id.error()));
  }
  entered.channel.id = id.value();
}

void ChannelTable::open_channel(std::string_view name, int number, int /*record_length*/,
                                OpenMode /*mode*/, platform::Links links,
                                platform::Sharing sharing) {
  (void)open_entry(name, number, links, sharing, true);
}

bool ChannelTable::open_existing(std::string_view name, int number, platform::Links links,
                                 platform::Sharing sharing, Access highest) {
  return open_entry(name, number, links, sharing, false, highest);
}

bool ChannelTable::open_entry(std::string_view name, int number, platform::Links links,
                              platform::Sharing sharing, bool create, Access highest) {
  std::string path = resolve_free(name, number);
  const auto opened = open_file(files_, path, links, sharing, create, highest);
  if (!opened) return false;
  enter(number, opened->handle, opened->access, std::move(path), false);
  return true;
}

std::string ChannelTable::resolve_free(std::string_view name, int number) {
  check_number(number);
  auto path = files_.full_path(name);
  if (!path.ok()) raise_error(lookup_error(path.error()));
  if (is_open(number)) raise_error(ErrorNumber::kFileAlreadyOpen);
  return std::move(path).value();
}

bool ChannelTable::on_a_channel(const platform::FileId& id) const {
  return std::ranges::any_of(entries_, [&](const Entry& entry) {
    return entry.channel.number != 0 && entry.channel.id == id;
  });
}

void ChannelTable::clear_leftover(const std::string& path, const SystemError& refused) {
  // A file open on a channel under this name too (QBX.EXE a link to it) is no leftover.
  // A name that cannot be looked at gets its answer from the removal.
  if (const auto id = files_.identify(path); id.ok() && on_a_channel(id.value())) {
    raise_error(ErrorNumber::kFileAlreadyOpen);
  }
  if (const auto removed = files_.remove_leftover(path); !removed.ok()) {
    const SystemError& error = removed.error();
    // Nothing there to remove: the create's own refusal is the one to report. One that
    // another run holds is that run's copy in the making.
    if (error.refusal == Refusal::kFileNotFound) raise_error(create_error(refused));
    raise_error(sharing_or_lock(error) ? ErrorNumber::kPermissionDenied : remove_error(error));
  }
}

void ChannelTable::create_channel(std::string_view name, int number) {
  std::string path = resolve_free(name, number);
  auto created = files_.create(path, platform::Sharing::kExclusive);
  if (!created.ok() && created.error().refusal == Refusal::kAccessDenied &&
      created.error().extended != ExtendedError::kNoDirectoryEntry &&
      created.error().device == DeviceReport::kNone) {
    // The name is taken, by what a killed run left most likely: the name goes, not
    // what it may lead to. A refusal with a device report (a write-protected disk) is
    // the disk's, not the name's.
    clear_leftover(path, created.error());
    created = files_.create(path, platform::Sharing::kExclusive);
  }
  if (!created.ok()) raise_error(create_error(created.error()));
  enter(number, created.value(), Access::kReadWrite, std::move(path), true);
}

void ChannelTable::put_in_place(int number, std::string_view name, platform::Replace replace,
                                platform::FileId replaced) {
  Entry& found = entry(number);
  const auto target = files_.full_path(name);
  if (!target.ok()) raise_error(lookup_error(target.error()));
  if (const auto flushed = files_.flush(found.channel.file); !flushed.ok()) {
    raise_error(request_error(flushed.error()));
  }
  // Its own name must still lead to it: whatever was put there instead is not moved.
  const auto there = files_.search(found.channel.path);
  if (!there.ok()) raise_error(error_for(there.error(), ErrorNumber::kPathFileAccessError));
  const bool still_there =
      there.value().size() == 1 && there.value().front().id == found.channel.id;
  // From here the close leaves the name alone: it leads to the copy, or to what is not ours.
  found.channel.scratch = false;
  if (!still_there) {
    (void)close_entry(found);
    raise_error(ErrorNumber::kPathFileAccessError);
  }
  const std::string path = std::move(found.channel.path);
  if (const auto closed = close_entry(found); !closed.ok()) {
    (void)files_.remove_leftover(path);
    raise_error(request_error(closed.error()));
  }
  if (const auto renamed = files_.rename(path, target.value(), replace, replaced); !renamed.ok()) {
    // Only a name that is not there is "File not found"; the copy is there.
    const SystemError& error = renamed.error();
    raise_error(error_for(error, error.refusal == Refusal::kFileNotFound
                                     ? ErrorNumber::kFileNotFound
                                     : ErrorNumber::kPathFileAccessError));
  }
  if (const auto flushed = files_.flush_directory(target.value()); !flushed.ok()) {
    raise_error(request_error(flushed.error()));
  }
}

std::int64_t ChannelTable::seek(Entry& entry, std::int64_t offset, Origin origin) {
  auto moved = files_.seek(entry.channel.file, offset, origin);
  if (!moved.ok()) {
    entry.pointer.reset();
    raise_error(error_for(moved.error(), ErrorNumber::kBadRecordNumber));
  }
  entry.pointer = moved.value();
  return moved.value();
}

void ChannelTable::place_pointer(Entry& entry, std::int64_t offset) {
  if (entry.pointer != offset) (void)seek(entry, offset, Origin::kStart);
}

std::int32_t ChannelTable::channel_length(int number) {
  const std::optional<std::int32_t> length = length_if_fits(number);
  if (!length) raise_error(ErrorNumber::kBadRecordNumber);
  return *length;
}

std::optional<std::int32_t> ChannelTable::length_if_fits(int number) {
  Entry& found = entry(number);
  const std::int64_t here = seek(found, 0, Origin::kCurrent);
  const std::int64_t length = seek(found, 0, Origin::kEnd);
  (void)seek(found, here, Origin::kStart);
  // The position after the last byte must be a 32-bit number too, or no copy of the
  // file could end.
  if (length >= kPositionLimit) return std::nullopt;
  return static_cast<std::int32_t>(length);
}

inline void ChannelTable::read_from(Entry& entry, std::int64_t offset, std::span<std::byte> into) {
  check_span(offset, into.size());
  place_pointer(entry, offset);
  const auto count = files_.read(entry.channel.file, into);
  if (!count.ok()) transfer_refused(entry, count.error());
  // Fewer bytes only at the end of the file, which a binary read passes over quietly.
  const std::size_t moved = std::min(count.value(), into.size());
  std::fill(into.begin() + static_cast<std::ptrdiff_t>(moved), into.end(), std::byte{0});
  entry.pointer = offset + static_cast<std::int64_t>(moved);
  entry.channel.position = static_cast<std::int32_t>(*entry.pointer);
}

inline void ChannelTable::write_to(Entry& entry, std::int64_t offset,
                                   std::span<const std::byte> bytes,
                                   std::span<const std::byte> replaced) {
  check_span(offset, bytes.size());
  place_pointer(entry, offset);
  const auto count = files_.write(entry.channel.file, bytes);
  if (!count.ok() || count.value() < bytes.size()) write_failed(entry, offset, count, replaced);
  entry.pointer = offset + static_cast<std::int64_t>(bytes.size());
  entry.channel.position = static_cast<std::int32_t>(*entry.pointer);
}

void ChannelTable::transfer_refused(Entry& entry, const SystemError& error) {
  entry.pointer.reset();
  raise_error(request_error(error));
}

void ChannelTable::write_failed(Entry& entry, std::int64_t offset,
                                const platform::Result<std::size_t>& count,
                                std::span<const std::byte> replaced) {
  // Never a mix of old and new bytes: the old ones go back before the report.
  if (!replaced.empty()) put_back(entry, offset, replaced);
  if (!count.ok()) transfer_refused(entry, count.error());
  // The disk is full: the channel goes. The 61 says enough.
  (void)close_entry(entry);
  raise_error(ErrorNumber::kDiskFull);
}

// Writes `old` back at `offset` and reads it back, as the patch itself is read back, as
// far as the system lets it. What it finds changes nothing: the failure of the write it
// undoes is what the run reports.
void ChannelTable::put_back(Entry& entry, std::int64_t offset, std::span<const std::byte> old) {
  entry.pointer.reset();
  const Handle file = entry.channel.file;
  if (!files_.seek(file, offset, Origin::kStart).ok()) return;
  const auto rewritten = files_.write(file, old);
  if (!rewritten.ok() || rewritten.value() < old.size()) return;
  if (!files_.seek(file, offset, Origin::kStart).ok()) return;
  std::array<std::byte, 16> check{};
  for (std::size_t done = 0; done < old.size();) {
    const std::size_t piece = std::min(check.size(), old.size() - done);
    const auto got = files_.read(file, std::span(check).first(piece));
    if (!got.ok() || got.value() < piece) return;
    done += piece;
  }
}

void ChannelTable::read_at(int number, std::int32_t position, std::span<std::byte> variable) {
  Entry& found = entry(number);
  if (position <= 0) raise_error(ErrorNumber::kBadRecordNumber);
  read_from(found, position - 1, variable);
}

void ChannelTable::write_at(int number, std::int32_t position, std::span<const std::byte> variable,
                            std::span<const std::byte> replaced) {
  Entry& found = entry(number);
  if (position <= 0) raise_error(ErrorNumber::kBadRecordNumber);
  write_to(found, position - 1, variable, replaced);
}

void ChannelTable::read_text(int number, std::span<std::byte> text) {
  Entry& found = entry(number);
  if (!text.empty()) read_from(found, found.channel.position, text);
}

void ChannelTable::write_text(int number, std::span<const std::byte> text) {
  Entry& found = entry(number);
  if (!text.empty()) write_to(found, found.channel.position, text, {});
}

void ChannelTable::set_position(int number, std::int32_t position) {
  Entry& found = entry(number);
  if (position < 1) raise_error(ErrorNumber::kBadRecordNumber);
  place_pointer(found, position - 1);
  found.channel.position = position - 1;
}

std::int32_t ChannelTable::get_position(int number) const {
  return entry(number).channel.position + 1;
}

void ChannelTable::close_channels(std::initializer_list<int> numbers) {
  for (const int number : numbers) check_number(number);
  // Every channel asked for is closed, in the order of their numbers for all; the first
  // refusal is raised after the last.
  std::optional<ErrorNumber> failure;
  const auto close_one = [&](Entry& found) {
    if (auto closed = close_entry(found); !closed.ok() && !failure) {
      failure = request_error(closed.error());
    }
  };
  if (numbers.size() == 0) {
    // The open entry with the lowest number, until none is left: a close frees its entry.
    for (;;) {
      Entry* lowest = nullptr;
      for (Entry& candidate : entries_) {
        const int number = candidate.channel.number;
        if (number != 0 && (lowest == nullptr || number < lowest->channel.number)) {
          lowest = &candidate;
        }
      }
      if (lowest == nullptr) break;
      close_one(*lowest);
    }
  } else {
    for (const int number : numbers) {
      if (Entry* found = lookup(number)) close_one(*found);
    }
  }
  if (failure) raise_error(*failure);
}

void ChannelTable::delete_files(std::string_view name) {
  const auto pattern = files_.full_path(name);
  if (!pattern.ok()) raise_error(lookup_error(pattern.error()));
  const auto matches = files_.search(pattern.value());
  if (!matches.ok()) raise_error(error_for(matches.error(), ErrorNumber::kFileNotFound));
  if (matches.value().empty()) raise_error(ErrorNumber::kFileNotFound);

  for (const auto& match : matches.value()) {
    if (on_a_channel(match.id)) raise_error(ErrorNumber::kFileAlreadyOpen);
    if (const auto removed = files_.remove(match.path); !removed.ok()) {
      raise_error(remove_error(removed.error()));
    }
  }
}

}  // namespace tastpatch::runtime
