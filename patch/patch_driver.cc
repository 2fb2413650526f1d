#include "patch/patch_driver.h"

#include <optional>

#include "patch/backup.h"
#include "runtime/error.h"

namespace tastpatch::patch {
namespace {

constexpr std::string_view kBanner = "Tastaturpatch f\x81r QuickBASIC v7.1";
constexpr std::string_view kNotFound = "Fehler: Datei 'QBX.EXE' nicht gefunden.";
constexpr std::string_view kAlreadyPatched = "Fehler: Datei schon gepatcht.";
constexpr std::string_view kWrongFile = "Fehler: Falsche Datei.";
constexpr std::string_view kPatched = "Programm erfolgreich gepatcht.";
constexpr std::string_view kNotPatched = "Fehler: Das Programm konnte nicht gepatcht werden.";
constexpr std::string_view kUndone =
    "Programm erfolgreich zur\x81"
    "ckgesetzt.";
constexpr std::string_view kNotUndone =
    "Fehler: Das Programm konnte nicht zur\x81"
    "ckgesetzt werden.";
constexpr std::string_view kNotPatchedYet = "Fehler: Datei nicht gepatcht.";

// What the undo and the dry run tell of each Found, in its order; the undo goes on with a
// patched file.
constexpr std::string_view kUndoTold[] = {kNotPatchedYet, "", kWrongFile, kNotFound, kNotFound};
constexpr std::string_view kCheckTold[] = {
    "QBX.EXE ist ungepatcht: ein Lauf w\x81rde sie patchen.",
    "QBX.EXE ist schon gepatcht: ein Lauf w\x81rde nichts \x84ndern.",
    "QBX.EXE ist eine falsche Datei: ein Lauf w\x81rde nichts \x84ndern.",
    "QBX.EXE nicht gefunden: ein Lauf w\x81rde nichts \x84ndern.",
    "QBX.EXE ist leer: ein Lauf w\x81rde sie als nicht gefunden l\x94schen.",
};
constexpr int kDryRunCodes[] = {kWouldPatchCode, kPatchedCode, kWrongFileCode, kNoFileCode,
                                kNoFileCode};
constexpr std::string_view kNoOldBackup =
    "QBX.BAK fehlt: ein Lauf w\x81rde sie ohne Frage anlegen.";
constexpr std::string_view kEmptyOldBackup =
    "QBX.BAK ist leer: ein Lauf w\x81rde sie ohne Frage ersetzen.";
constexpr std::string_view kOldBackupAsked =
    "QBX.BAK ist vorhanden: ein Lauf w\x81rde vor dem Ersetzen fragen.";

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
  // The undo's calls.
  kUndoOpen = 0x0148,
  kUndoLength = 0x0155,
  kUndoReadValue = 0x0171,
  kUndoWrite = 0x019A,
  kUndoReadBack = 0x01AB,
  kUndoCloseAll = 0x01D5,
  // The dry run's.
  kCheckOpen = 0x0203,
  kCheckLength = 0x0210,
  kCheckReadValue = 0x022C,
  kCheckOpenBackup = 0x0259,
  kCheckBackupLength = 0x0266,
  kCheckCloseAll = 0x02A1,
};

void next_call(runtime::Services& services, After after) {
  services.resume_point = {kCodeSegment, static_cast<std::uint16_t>(after)};
}

// Puts `value` back where a write over it did not land whole, as after a torn write: the
// file is left as it was.
void put_back(runtime::ChannelTable& channels, PatchValue value) {
  const ValueBytes original = encode(value);
  channels.write_at(kTargetChannel, kPatchPosition, original, original);
  ValueBytes buffer{};
  channels.read_at(kTargetChannel, kPatchPosition, buffer);
  // A disk that keeps neither value must not pass for a file left as it was.
  if (decode(buffer) != value) {
    runtime::raise_error(runtime::ErrorNumber::kDeviceIoError);
  }
}

// One change of the value at the patch position, and where its calls stand.
struct Change {
  PatchValue from;
  PatchValue to;
  After write;
  After read_back;
  After close;
};

// Writes the new value over the old one and reads it back, the old one going back should
// it differ; true when the new one is there. The patch and the undo both go this way.
[[nodiscard]] bool changed(runtime::Services& services, const Change& change) {
  runtime::ChannelTable& channels = services.channels;
  ValueBytes buffer = encode(change.to);
  next_call(services, change.write);
  // Should the write stop part-way, the value found goes back before the report.
  channels.write_at(kTargetChannel, kPatchPosition, buffer, encode(change.from));
  next_call(services, change.read_back);
  channels.read_at(kTargetChannel, kPatchPosition, buffer);
  const bool done = decode(buffer) == change.to;
  if (!done) put_back(channels, change.from);
  // Flushed and closed, both checked, before the outcome is told: the success line
  // is never followed by a report.
  next_call(services, change.close);
  channels.close_channels({});
  return done;
}

// What QBX.EXE is, as far as its length and its value tell.
// The tables of what is told of each (kUndoTold, kCheckTold, kDryRunCodes) follow its order.
enum class Found { kUnpatched, kPatched, kWrong, kMissing, kEmpty };

// A look at QBX.EXE: the highest access asked for, and where its calls stand.
struct Look {
  platform::Access highest;
  After open;
  After length;
  After read;
};

// Opens QBX.EXE on its channel without making it, held against other runs, and tells what it
// is. A length the patch refuses is a wrong file.
[[nodiscard]] Found look_at_target(runtime::Services& services, const Look& look) {
  runtime::ChannelTable& channels = services.channels;
  next_call(services, look.open);
  if (!channels.open_existing(kTargetFile, kTargetChannel, platform::Links::kFollow,
                              platform::Sharing::kExclusive, look.highest)) {
    return Found::kMissing;
  }
  next_call(services, look.length);
  const std::optional<std::int32_t> length = channels.length_if_fits(kTargetChannel);
  if (!length) return Found::kWrong;
  if (*length == 0) return Found::kEmpty;
  ValueBytes buffer{};
  next_call(services, look.read);
  channels.read_at(kTargetChannel, kPatchPosition, buffer);
  const PatchValue found = decode(buffer);
  if (found == kUnpatchedValue) return Found::kUnpatched;
  return found == kPatchedValue ? Found::kPatched : Found::kWrong;
}

void print_banner(runtime::Console& console) {
  console.print_line(kBanner);
  console.print_line("");
}

// The undo opens QBX.EXE as the patch does, but never makes it; the dry run only reads it,
// and its read lock keeps a run from writing while it looks.
constexpr Look kUndoLook{platform::Access::kReadWrite, After::kUndoOpen, After::kUndoLength,
                         After::kUndoReadValue};
constexpr Look kCheckLook{platform::Access::kReadOnly, After::kCheckOpen, After::kCheckLength,
                          After::kCheckReadValue};

// Tells what the dry run would do with QBX.BAK, looked for as the backup looks for it: a run
// asks only about one that holds bytes.
void tell_backup(runtime::Services& services) {
  runtime::ChannelTable& channels = services.channels;
  next_call(services, After::kCheckOpenBackup);
  std::string_view told = kNoOldBackup;
  if (channels.open_existing(kBackupFile, kBackupChannel, platform::Links::kRefuse,
                             platform::Sharing::kShared, platform::Access::kReadOnly)) {
    next_call(services, After::kCheckBackupLength);
    told = channels.channel_length(kBackupChannel) == 0 ? kEmptyOldBackup : kOldBackupAsked;
  }
  services.console.print_line(told);
}

// The undo and the dry run: a look at QBX.EXE, then what was found or done is told.
void look_and_tell(runtime::Services& services, bool undo) {
  print_banner(services.console);
  const Found found = look_at_target(services, undo ? kUndoLook : kCheckLook);
  const auto state = static_cast<std::size_t>(found);
  std::string_view told = (undo ? kUndoTold : kCheckTold)[state];
  if (undo && found == Found::kPatched) {
    told = changed(services, {kPatchedValue, kUnpatchedValue, After::kUndoWrite,
                              After::kUndoReadBack, After::kUndoCloseAll})
               ? kUndone
               : kNotUndone;
  }
  services.console.print_line(told);
  if (!undo) {
    services.exit_code = kDryRunCodes[state];
    if (found == Found::kUnpatched) tell_backup(services);
  }
  next_call(services, undo ? After::kUndoCloseAll : After::kCheckCloseAll);
  services.channels.close_channels({});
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
  print_banner(console);

  // A missing file is created empty by the open, and then counts as not found.
  next_call(services, After::kOpenTarget);
  // Held against other runs until the end: none may check the file that this one patches.
  channels.open_channel(kTargetFile, kTargetChannel, runtime::kNoRecordLength,
                        runtime::OpenMode::kBinary, platform::Links::kFollow,
                        platform::Sharing::kExclusive);
  next_call(services, After::kTargetLength);
  const std::int32_t length = channels.channel_length(kTargetChannel);
  if (length == 0) {
    console.print_line(kNotFound);
    next_call(services, After::kCloseTarget);
    channels.close_channels({kTargetChannel});
    next_call(services, After::kDeleteTarget);
    channels.delete_files(kTargetFile);
  } else {
    ValueBytes buffer{};
    next_call(services, After::kReadValue);
    channels.read_at(kTargetChannel, kPatchPosition, buffer);
    const PatchValue found = decode(buffer);
    if (found == kUnpatchedValue) {
      // A failure anywhere inside the backup is reported at this one call.
      next_call(services, After::kBackup);
      make_backup(services);
      const bool patched = changed(services, {kUnpatchedValue, kPatchedValue, After::kWritePatch,
                                              After::kReadBack, After::kCloseAll});
      console.print_line("");
      console.print_line(patched ? kPatched : kNotPatched);
    } else if (found == kPatchedValue) {
      console.print_line(kAlreadyPatched);
    } else {
      console.print_line(kWrongFile);
    }
  }
  next_call(services, After::kCloseAll);
  channels.close_channels({});
}

void run_undo(runtime::Services& services) { look_and_tell(services, true); }

void run_dry_run(runtime::Services& services) { look_and_tell(services, false); }

}  // namespace tastpatch::patch
