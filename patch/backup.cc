#include "patch/backup.h"

#include <string_view>

#include "patch/patch_driver.h"
#include "runtime/ends.h"
#include "runtime/error.h"
#include "runtime/text.h"

namespace tastpatch::patch {
namespace {

// The new copy is made under this name beside the backup and takes the backup's place only
// when it is complete: an old backup is never lost to a copy that fails.
constexpr std::string_view kScratchFile = "QBXBAK.TMP";
constexpr std::string_view kYes = "j";
constexpr std::string_view kAnnouncement = "Sichere die Originaldatei als 'QBX.BAK'... ";
constexpr std::string_view kDone = "fertig";
constexpr std::string_view kExistsBefore = "Datei '";
constexpr std::string_view kExistsAfter =
    "' existiert bereits. \x9A"
    "berschreiben (j/n)";
constexpr std::string_view kNoBackup = "Es wurde keine Sicherungskopie von 'QBX.EXE' erstellt!";
constexpr std::string_view kPatchAnyway = "Soll das Programm trotzdem modifiziert werden (j/n)";
constexpr std::string_view kCancelled = "Abbruch.";

// The procedure's string variables, released together when it is done.
struct Variables {
  explicit Variables(runtime::TextStore& texts) : backup_name(texts), answer(texts), piece(texts) {}
  void release() {
    runtime::release_text(backup_name);
    runtime::release_text(answer);
    runtime::release_text(piece);
  }
  runtime::Text backup_name;
  runtime::Text answer;
  runtime::Text piece;
};

// j, J, " j " and "j" are yes; anything else is no.
bool answered_yes(runtime::Services& services, runtime::Text& answer) {
  services.line_input.input_items({.prompt = "", .targets = {&answer}});
  return runtime::compare_text(runtime::lower_text(services.texts, answer), kYes) == 0;
}

// No backup made: the old one, if any, stays as it was. Ends the run unless the patch is
// to be made anyway.
void decline(runtime::Services& services, Variables& variables) {
  runtime::Console& console = services.console;
  services.channels.close_channels({kBackupChannel});
  console.print_line("");
  console.print_line(kNoBackup);
  console.print_text(kPatchAnyway);
  if (answered_yes(services, variables.answer)) {
    variables.release();
    return;
  }
  console.print_line(kCancelled);
  services.channels.close_channels({});
  runtime::end_program();
}

// What the new backup may replace: the old one checked, or nothing.
struct Replaced {
  platform::Replace replace = platform::Replace::kNone;
  platform::FileId id;
};

// Deals with an old backup, asking before one that holds anything is replaced; false when
// the answer was no and no backup is to be made.
bool old_backup_replaced(runtime::Services& services, Variables& variables, Replaced& replaced) {
  using runtime::ErrorNumber;
  runtime::Console& console = services.console;
  runtime::ChannelTable& channels = services.channels;
  // An old backup is looked at, never made: a missing one gives no channel. It is never
  // reached through a symbolic link, which could lead out of the directory.
  if (!channels.open_existing(variables.backup_name.view(), kBackupChannel,
                              platform::Links::kRefuse)) {
    return true;
  }
  const runtime::FileChannel& old = *channels.find(kBackupChannel);
  // QBX.EXE under a second name: the copy would be made over the file it is made from.
  if (old.id == channels.find(kTargetChannel)->id) {
    runtime::raise_error(ErrorNumber::kFileAlreadyOpen);
  }
  // A backup that may not be written is never replaced: so the system would refuse
  // its delete, or the first write into an empty one.
  const bool kept = old.access == platform::Access::kReadOnly;
  replaced = {platform::Replace::kFile, old.id};
  if (channels.channel_length(kBackupChannel) != 0) {
    console.print_line("");
    console.print_text(kExistsBefore);
    console.print_text(variables.backup_name.view());
    console.print_text(kExistsAfter);
    if (!answered_yes(services, variables.answer)) {
      decline(services, variables);
      return false;
    }
    if (kept) runtime::raise_error(ErrorNumber::kPathFileAccessError);
    channels.close_channels({kBackupChannel});
    console.print_line("");
    console.print_text(kAnnouncement);
  } else {
    if (kept) runtime::raise_error(ErrorNumber::kPathFileAccessError);
    channels.close_channels({kBackupChannel});
  }
  return true;
}

// Copies QBX.EXE into a new scratch file on the backup channel, through `piece`. A
// function of its own, not folded into make_backup, so that the loop's values stay in
// registers around its transfers: a tenth fewer instructions a piece.
[[gnu::noinline]] void copy_to_scratch(runtime::ChannelTable& channels, runtime::Text& piece) {
  channels.create_channel(kScratchFile, kBackupChannel);
  // The length is taken once; the loop ends on the position, so exactly that many
  // bytes are copied, in pieces of kCopyChunk and one last piece of the rest.
  channels.set_position(kTargetChannel, 1);
  const std::int32_t length = channels.channel_length(kTargetChannel);
  for (std::int32_t position = channels.get_position(kTargetChannel); position <= length;
       position = channels.get_position(kTargetChannel)) {
    const std::int32_t left = length - position;
    const std::int16_t size = left < kCopyChunk ? static_cast<std::int16_t>(left + 1) : kCopyChunk;
    // The piece keeps its bytes from one round to the next: no new memory per piece. Each
    // read fills it whole, so it is made again only for a new length.
    if (piece.size() != static_cast<std::size_t>(size)) runtime::blank_text(piece, size);
    channels.read_text(kTargetChannel, piece.bytes());
    channels.write_text(kBackupChannel, piece.bytes());
  }
  // Read through the handle that wrote it: a copy without the unpatched value is no
  // backup of this file, whoever changed it meanwhile.
  ValueBytes found{};
  channels.read_at(kBackupChannel, kPatchPosition, found);
  if (decode(found) != kUnpatchedValue) {
    channels.close_channels({kBackupChannel});
    runtime::raise_error(runtime::ErrorNumber::kPermissionDenied);
  }
}

}  // namespace

void make_backup(runtime::Services& services) {
  Variables variables(services.texts);
  runtime::assign_text(variables.backup_name, kBackupFile);
  services.console.print_text(kAnnouncement);
  Replaced replaced;
  if (!old_backup_replaced(services, variables, replaced)) return;
  copy_to_scratch(services.channels, variables.piece);
  // Only what was checked goes: a backup that came or changed meanwhile is kept (75).
  services.channels.put_in_place(kBackupChannel, variables.backup_name.view(), replaced.replace,
                                 replaced.id);
  services.console.print_line(kDone);
  variables.release();
}

}  // namespace tastpatch::patch
