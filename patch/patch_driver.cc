#include "patch/patch_driver.h"

#include "patch/backup.h"
#include "runtime/error.h"

namespace tastpatch::patch {
namespace {

constexpr int kTargetChannel = 1;

constexpr std::string_view kBanner = "Tastaturpatch f\x81r QuickBASIC v7.1";
constexpr std::string_view kNotFound = "Fehler: Datei 'QBX.EXE' nicht gefunden.";
constexpr std::string_view kAlreadyPatched = "Fehler: Datei schon gepatcht.";
constexpr std::string_view kWrongFile = "Fehler: Falsche Datei.";
constexpr std::string_view kPatched = "Programm erfolgreich gepatcht.";
constexpr std::string_view kNotPatched = "Fehler: Das Programm konnte nicht gepatcht werden.";

// Where the driver goes on after each call that can fail. Reports quote these
// to the user, so they stay as they are from build to build.
constexpr std::uint16_t kCodeSegment = 0x1A4E;
enum class After : std::uint16_t {
  kOpenTarget = 0x0039,
  kTargetLength = 0x0046,
  kCloseTarget = 0x0065,
  kDeleteTarget = 0x0072,
  kReadValue = 0x008E,
  kBackup = 0x00C3,
  kWritePatch = 0x00DA,
  kReadBack = 0x00EB,
  kCloseAll = 0x0115,
};

// Puts the unpatched value back where a write of the patch did not land whole, as after a
// torn write: the file is left as it was.
void restore_unpatched(runtime::ChannelTable& channels) {
  const ValueBytes original = encode(kUnpatchedValue);
  channels.write_at(kTargetChannel, kPatchPosition, original, original);
  ValueBytes buffer{};
  channels.read_at(kTargetChannel, kPatchPosition, buffer);
  // A disk that keeps neither value must not pass for a file left as it was.
  if (decode(buffer) != kUnpatchedValue) {
    runtime::raise_error(runtime::ErrorNumber::kDeviceIoError);
  }
}

}  // namespace

ValueBytes encode(PatchValue value) {
  const auto bits = static_cast<std::uint32_t>(value);
  return {std::byte(bits & 0xFF), std::byte((bits >> 8) & 0xFF), std::byte((bits >> 16) & 0xFF),
          std::byte(bits >> 24)};
}

PatchValue decode(const ValueBytes& bytes) {
  std::uint32_t bits = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    bits = (bits << 8) | std::to_integer<std::uint32_t>(bytes[i]);
  }
  return static_cast<PatchValue>(bits);
}

void run_patch(runtime::Services& services) {
  runtime::Console& console = services.console;
  runtime::ChannelTable& channels = services.channels;
  const auto next_call = [&services](After after) {
    services.resume_point = {kCodeSegment, static_cast<std::uint16_t>(after)};
  };

  console.print_line(kBanner);
  console.print_line("");

  // A missing file is created empty by the open, and then counts as not found.
  next_call(After::kOpenTarget);
  // Held against other runs until the end: none may check the file that this one patches.
  channels.open_channel(kTargetFile, kTargetChannel, runtime::kNoRecordLength,
                        runtime::OpenMode::kBinary, platform::Links::kFollow,
                        platform::Sharing::kExclusive);
  next_call(After::kTargetLength);
  const std::int32_t length = channels.channel_length(kTargetChannel);
  if (length == 0) {
    console.print_line(kNotFound);
    next_call(After::kCloseTarget);
    channels.close_channels({kTargetChannel});
    next_call(After::kDeleteTarget);
    channels.delete_files(kTargetFile);
  } else {
    ValueBytes buffer{};
    next_call(After::kReadValue);
    channels.read_at(kTargetChannel, kPatchPosition, buffer);
    const PatchValue found = decode(buffer);
    if (found == kUnpatchedValue) {
      // A failure anywhere inside the backup is reported at this one call.
      next_call(After::kBackup);
      make_backup(services);
      buffer = encode(kPatchedValue);
      next_call(After::kWritePatch);
      // Should the write stop part-way, the value found goes back before the report.
      channels.write_at(kTargetChannel, kPatchPosition, buffer, encode(kUnpatchedValue));
      next_call(After::kReadBack);
      channels.read_at(kTargetChannel, kPatchPosition, buffer);
      const bool patched = decode(buffer) == kPatchedValue;
      if (!patched) restore_unpatched(channels);
      // Flushed and closed, both checked, before the outcome is told: the success line
      // is never followed by a report.
      next_call(After::kCloseAll);
      channels.close_channels({});
      console.print_line("");
      console.print_line(patched ? kPatched : kNotPatched);
    } else if (found == kPatchedValue) {
      console.print_line(kAlreadyPatched);
    } else {
      console.print_line(kWrongFile);
    }
  }
  next_call(After::kCloseAll);
  channels.close_channels({});
}

}  // namespace tastpatch::patch
