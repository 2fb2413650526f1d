#include "platform/dos/dos_file_system.h"

#include <optional>
#include <utility>

#include "platform/dos/dos_error_map.h"
#include "platform/dos_names.h"

namespace tastpatch::platform::dos {
namespace {

using calls::DosError;

constexpr SystemError kAccessDenied{Refusal::kAccessDenied};
constexpr SystemError kUnknownUnit{Refusal::kOther, ExtendedError::kNone,
                                   DeviceReport::kUnknownUnit};
constexpr std::uint16_t kNotAFile = calls::kAttributeDirectory | 0x08;  // 08h: volume label
constexpr std::uint16_t kNotSearched =
    kNotAFile | calls::kAttributeHidden | calls::kAttributeSystem;

[[nodiscard]] std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Appends the components of `part` to `path` ("C:\A\B", never with a trailing backslash),
// taking . and .. as MS-DOS does.
void append_components(std::string& path, std::string_view part) {
  while (!part.empty()) {
    const auto end = part.find_first_of("\\/");
    const std::string_view component = part.substr(0, end);
    part = end == std::string_view::npos ? std::string_view{} : part.substr(end + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      const auto slash = path.rfind('\\');
      if (slash != std::string::npos && slash > 2)
        path.resize(slash);
      else
        path.resize(2);
      continue;
    }
    path += '\\';
    for (const char c : component) path += ascii_upper(c);
  }
}

}  // namespace

DosFileSystem::DosFileSystem() {
  const calls::Version version = calls::dos_version();
  extended_errors_ = version.major >= 3;
  commits_ = version.major > 3 || (version.major == 3 && version.minor >= 30);
}

SystemError DosFileSystem::refusal(DosError error) {
  calls::CriticalReport report;
  const bool reported = calls::take_critical_reports(report) > 0;
  SystemError result{refusal_for(error)};
  // 59h first: any other call would replace the extended error.
  result.extended = extended_errors_ ? extended_error_for(calls::extended_error().code)
                                     : ExtendedError::kUnavailable;
  if (!extended_errors_ &&
      (error == DosError::kSharingViolation || error == DosError::kLockViolation)) {
    result.extended = extended_error_for(static_cast<std::uint16_t>(error));
  }
  if (reported) {
    result.device = device_report_for(report);
    if (result.device == DeviceReport::kWriteProtected) calls::reset_disks();
  }
  return result;
}

Result<std::string> DosFileSystem::full_path(std::string_view name) {
  return resolve(name, /*check_drive=*/true);
}

Result<std::string> DosFileSystem::resolve(std::string_view name, bool check_drive) {
  std::uint8_t drive = 0;  // from 1 for A:
  if (name.size() >= 2 && name[1] == ':') {
    const char letter = ascii_upper(name[0]);
    if (letter < 'A' || letter > 'Z') return kUnknownUnit;
    drive = static_cast<std::uint8_t>(letter - 'A' + 1);
    name.remove_prefix(2);
  } else {
    drive = static_cast<std::uint8_t>(calls::current_drive() + 1);
  }
  if (check_drive && calls::free_space_query(drive) == 0xFFFF) return kUnknownUnit;
  std::string path;
  path += static_cast<char>('A' + drive - 1);
  path += ':';
  if (!name.starts_with('\\') && !name.starts_with('/')) {
    char directory[64] = {};
    if (const calls::RawStatus got = calls::current_directory(drive, directory); !got.ok()) {
      SystemError error = refusal(got.error());
      if (error.device == DeviceReport::kNone) error.device = DeviceReport::kUnknownUnit;
      return error;
    }
    append_components(path, directory);
  }
  append_components(path, name);
  if (path.size() == 2) path += '\\';
  return path;
}

DosFileSystem::OpenFile* DosFileSystem::tracked(Handle handle) {
  if (handle.value < 0 || static_cast<std::size_t>(handle.value) >= open_files_.size()) {
    return nullptr;
  }
  return &open_files_[handle.value];
}

FileId DosFileSystem::id_of(const std::string& resolved) {
  for (std::size_t i = 0; i < known_paths_.size(); ++i) {
    if (known_paths_[i] == resolved) return {0, i + 1};
  }
  known_paths_.push_back(resolved);
  return {0, known_paths_.size()};
}

Result<std::uint16_t> DosFileSystem::attributes_of(const std::string& path) {
  const auto attributes = calls::get_attributes(path.c_str());
  if (attributes.ok()) return attributes.value();
  SystemError error = refusal(attributes.error());
  // Some systems (DOSBox) answer "file not found" when a directory on the way is missing.
  if (error.refusal == Refusal::kFileNotFound) {
    const auto resolved = resolve(path, /*check_drive=*/false);
    const std::string directory = resolved.ok() ? parent_of(resolved.value()) : std::string();
    if (directory.size() > 2) {
      const auto found = calls::get_attributes(directory.c_str());
      if (!found.ok() || (found.value() & calls::kAttributeDirectory) == 0) {
        error.refusal = Refusal::kPathNotFound;
      }
    }
  }
  return error;
}

Result<Handle> DosFileSystem::keep(calls::RawHandle handle, const std::string& path) {
  // A device name (CON, NUL, ...) opens a device, which is no file.
  const auto device = calls::device_information(handle);
  if (!device.ok() || (device.value() & calls::kDeviceIsCharacter) != 0) {
    (void)calls::close_file(handle);
    return kAccessDenied;
  }
  // The open has shown that the drive is there; 36h may read the whole FAT to say so.
  auto resolved = resolve(path, /*check_drive=*/false);
  if (!resolved.ok()) {
    (void)calls::close_file(handle);
    return resolved.error();
  }
  if (handle >= kHandles) {
    (void)calls::close_file(handle);
    return SystemError{Refusal::kNoFreeHandle};
  }
  open_files_[handle] = {std::move(resolved).value(), false};
  return Handle{handle};
}

Result<Handle> DosFileSystem::open(const std::string& path, Access access, Links /*links*/,
                                   Sharing sharing) {
  // The mark is checked here: a file system may let a write open through.
  const auto attributes = attributes_of(path);
  if (!attributes.ok() && attributes.error().refusal != Refusal::kFileNotFound) {
    return attributes.error();
  }
  // A device (NUL, CON) has no attributes but opens, and is then refused as no file.
  const std::uint16_t marks = attributes.ok() ? attributes.value() : 0;
  if ((marks & kNotAFile) != 0) return kAccessDenied;
  if (access != Access::kReadOnly && (marks & calls::kAttributeReadOnly) != 0) {
    return kAccessDenied;
  }
  calls::RawAccess mode = calls::RawAccess::kReadOnly;
  if (access == Access::kReadWrite) mode = calls::RawAccess::kReadWrite;
  if (access == Access::kWriteOnly) mode = calls::RawAccess::kWriteOnly;
  // MS-DOS 2 knows no sharing modes.
  const std::uint8_t shares =
      sharing == Sharing::kExclusive && extended_errors_ ? calls::kDenyWrite : 0;
  const auto opened = calls::open_file(path.c_str(), mode, shares);
  if (!opened.ok()) return attributes.ok() ? refusal(opened.error()) : attributes.error();
  return keep(opened.value(), path);
}

// 3Ch opens in compatibility mode, which SHARE keeps from others: `sharing` changes nothing.
Result<Handle> DosFileSystem::create(const std::string& path, Sharing /*sharing*/) {
  // 3Ch truncates a file that is there, so a name that answers is refused first.
  const auto attributes = attributes_of(path);
  if (attributes.ok()) return kAccessDenied;
  if (attributes.error().refusal != Refusal::kFileNotFound) return attributes.error();
  const auto created = calls::create_file(path.c_str(), 0);
  if (!created.ok()) return refusal(created.error());
  return keep(created.value(), path);
}

Status DosFileSystem::close(Handle handle) {
  bool written = false;
  if (OpenFile* file = tracked(handle)) {
    written = file->written;
    *file = {};
  }
  const auto h = static_cast<calls::RawHandle>(handle.value);
  std::optional<SystemError> failure;
  if (written && commits_) {
    if (const calls::RawStatus committed = calls::commit_file(h); !committed.ok()) {
      failure = refusal(committed.error());
    }
  }
  if (const calls::RawStatus closed = calls::close_file(h); !closed.ok()) {
    const SystemError error = refusal(closed.error());
    // A close given up after a critical error may leave the handle open.
    if (error.device != DeviceReport::kNone) (void)calls::close_file(h);
    if (!failure) failure = error;
  }
  if (failure) return *failure;
  return {};
}

Status DosFileSystem::flush(Handle handle) {
  OpenFile* const file = tracked(handle);
  if (file == nullptr || file->path.empty()) return SystemError{Refusal::kOther};
  const auto h = static_cast<calls::RawHandle>(handle.value);
  if (commits_) {
    if (const calls::RawStatus committed = calls::commit_file(h); !committed.ok()) {
      return refusal(committed.error());
    }
  } else {
    // Before 68h, closing a second handle of the file writes it and its entry out.
    const auto second = calls::duplicate_handle(h);
    if (!second.ok()) return refusal(second.error());
    if (const calls::RawStatus closed = calls::close_file(second.value()); !closed.ok()) {
      return refusal(closed.error());
    }
  }
  file->written = false;
  return {};
}

Result<std::size_t> DosFileSystem::read(Handle handle, std::span<std::byte> into) {
  const std::size_t count =
      into.size() < calls::kLongestRequest ? into.size() : calls::kLongestRequest;
  if (count == 0) return std::size_t{0};
  const auto got = calls::read_file(static_cast<calls::RawHandle>(handle.value), into.data(),
                                    static_cast<std::uint16_t>(count));
  if (!got.ok()) return refusal(got.error());
  return std::size_t{got.value()};
}

Result<std::size_t> DosFileSystem::write(Handle handle, std::span<const std::byte> bytes) {
  // A count of 0 would cut the file at its pointer, so none is ever asked for; a write that
  // moves 0 bytes is the full disk.
  const calls::Written written =
      calls::write_all(static_cast<calls::RawHandle>(handle.value), bytes.data(), bytes.size());
  if (written.count > 0) {
    if (OpenFile* file = tracked(handle)) file->written = true;
  }
  if (written.error != DosError::kNone) return refusal(written.error);
  return written.count;
}

Result<std::int64_t> DosFileSystem::seek(Handle handle, std::int64_t offset, Origin origin) {
  // MS-DOS moves the pointer before the start of a file without complaint, so the place is
  // worked out here and refused when it is not one.
  const auto h = static_cast<calls::RawHandle>(handle.value);
  std::int64_t base = 0;
  if (origin != Origin::kStart) {
    const auto here = calls::seek_file(h, 0, Origin::kCurrent);
    if (!here.ok()) return refusal(here.error());
    base = here.value();
    if (origin == Origin::kEnd) {
      const auto end = calls::seek_file(h, 0, Origin::kEnd);
      if (!end.ok()) return refusal(end.error());
      base = end.value();
      (void)calls::seek_file(h, static_cast<std::int32_t>(here.value()), Origin::kStart);
    }
  }
  const std::int64_t place = base + offset;
  if (offset < -0xFFFFFFFFLL || offset > 0xFFFFFFFFLL || place < 0 || place > 0xFFFFFFFFLL) {
    return SystemError{Refusal::kOther};
  }
  const auto moved = calls::seek_file(
      h, static_cast<std::int32_t>(static_cast<std::uint32_t>(place)), Origin::kStart);
  if (!moved.ok()) return refusal(moved.error());
  return static_cast<std::int64_t>(moved.value());
}

Result<FileId> DosFileSystem::identify(Handle handle) {
  const OpenFile* file = tracked(handle);
  if (file == nullptr || file->path.empty()) return SystemError{Refusal::kOther};
  return id_of(file->path);
}

// A FileId stands for the resolved path, whether or not a file is there.
Result<FileId> DosFileSystem::identify(const std::string& path) { return id_of(path); }

Result<std::vector<DirectoryMatch>> DosFileSystem::search(const std::string& pattern) {
  auto resolved = full_path(pattern);
  if (!resolved.ok()) return resolved.error();
  const std::string directory = parent_of(resolved.value());
  std::vector<DirectoryMatch> matches;
  calls::FindData found{};
  calls::RawStatus step = calls::find_first(resolved.value().c_str(), 0, found);
  while (step.ok()) {
    // Attribute 0 asks for ordinary files, yet the read-only ones and others may come too.
    if ((found.attributes & kNotSearched) == 0) {
      std::string path = directory + '\\' + found.name;
      const FileId id = id_of(path);
      matches.push_back({std::move(path), id});
    }
    step = calls::find_next(found);
  }
  if (step.error() == DosError::kFileNotFound || step.error() == DosError::kNoMoreFiles) {
    return matches;  // the end of the matches, or none at all
  }
  return refusal(step.error());
}

Status DosFileSystem::remove(const std::string& path) {
  // Refused here: some systems (DOSBox among them) delete a read-only file, and some do not
  // show the mark in its attributes, only refuse to open it for writing.
  const auto attributes = attributes_of(path);
  if (!attributes.ok()) return attributes.error();
  if ((attributes.value() & (kNotAFile | calls::kAttributeReadOnly)) != 0) return kAccessDenied;
  const auto writer = calls::open_file(path.c_str(), calls::RawAccess::kWriteOnly);
  if (!writer.ok()) return refusal(writer.error());
  (void)calls::close_file(writer.value());
  if (const calls::RawStatus deleted = calls::delete_file(path.c_str()); !deleted.ok()) {
    return refusal(deleted.error());
  }
  return {};
}

Status DosFileSystem::remove_leftover(const std::string& path) {
  // The program's own file: whatever marks it has go first (4301h), the read-only one too.
  (void)calls::set_attributes(path.c_str(), 0);
  return remove(path);
}

// A FileId stands for a path here: the file of that name is the file checked.
Status DosFileSystem::rename(const std::string& from, const std::string& to, Replace replace,
                             FileId /*replaced*/) {
  // 56h does not replace: the old file goes first, through the checks of remove().
  if (attributes_of(to).ok()) {
    if (replace == Replace::kNone) return kAccessDenied;
    if (const Status removed = remove(to); !removed.ok()) return removed;
  }
  if (const calls::RawStatus renamed = calls::rename_file(from.c_str(), to.c_str());
      !renamed.ok()) {
    return refusal(renamed.error());
  }
  return {};
}

Status DosFileSystem::flush_directory(const std::string& /*path*/) {
  calls::reset_disks();
  return {};
}

}  // namespace tastpatch::platform::dos
