#include "patch/backup.h"

#include <string_view>

#include "runtime/ends.h"
#include "runtime/text.h"

namespace tastpatch::patch {
namespace {

constexpr int kSourceChannel = 1;
constexpr int kBackupChannel = 2;

constexpr std::string_view kBackupFile = "QBX.BAK";
constexpr std::string_view kYes = "j";
constexpr std::string_view kAnnouncement = "Sichere die Originaldatei als 'QBX.BAK'... ";
constexpr std::string_view kDone = "fertig";
constexpr std::string_view kExistsBefore = "Datei '";
constexpr std::string_view kExistsAfter = "' existiert bereits. \x9A" "berschreiben (j/n)";
constexpr std::string_view kNoBackup = "Es wurde keine Sicherungskopie von 'QBX.EXE' erstellt!";
constexpr std::string_view kPatchAnyway = "Soll das Programm trotzdem modifiziert werden (j/n)";
constexpr std::string_view kCancelled = "Abbruch.";

}  // namespace

void make_backup(runtime::Services& services) {
  using runtime::kNoRecordLength;
  using runtime::OpenMode;
  runtime::Console& console = services.console;
  runtime::ChannelTable& channels = services.channels;
  runtime::TextStore& texts = services.texts;

  runtime::Text backup_name(texts);
  runtime::Text answer(texts);
  runtime::Text piece(texts);
  const auto release_variables = [&] {
    runtime::release_text(backup_name);
    runtime::release_text(answer);
    runtime::release_text(piece);
  };
  // j, J, " j " and "j" are yes; anything else is no.
  const auto answered_yes = [&] {
    services.line_input.input_items({.prompt = "", .targets = {&answer}});
    return runtime::compare_text(runtime::lower_text(texts, answer), kYes) == 0;
  };

  runtime::assign_text(backup_name, kBackupFile);
  for (;;) {
    console.print_text(kAnnouncement);
    // A missing backup is created empty by the open, and then filled without a question.
    // It is never reached through a symbolic link, which could lead out of the directory.
    channels.open_channel(backup_name.view(), kBackupChannel, kNoRecordLength, OpenMode::kBinary,
                          platform::Links::kRefuse);
    if (channels.channel_length(kBackupChannel) == 0) {
      // The length is taken once; the loop ends on the position, so exactly that many
      // bytes are copied, in pieces of kCopyChunk and one last piece of the rest.
      channels.set_position(kSourceChannel, 1);
      const std::int32_t length = channels.channel_length(kSourceChannel);
      for (std::int32_t position = channels.get_position(kSourceChannel); position <= length;
           position = channels.get_position(kSourceChannel)) {
        const std::int32_t left = length - position;
        // The piece keeps its bytes from one round to the next: no new memory per piece.
        runtime::blank_text(piece, left < kCopyChunk ? static_cast<std::int16_t>(left + 1)
                                                     : kCopyChunk);
        channels.read_text(kSourceChannel, piece.bytes());
        channels.write_text(kBackupChannel, piece.bytes());
      }
      channels.close_channels({kBackupChannel});
      console.print_line(kDone);
      release_variables();
      return;
    }
    console.print_line("");
    console.print_text(kExistsBefore);
    console.print_text(backup_name.view());
    console.print_text(kExistsAfter);
    if (!answered_yes()) break;
    channels.close_channels({kBackupChannel});
    channels.delete_files(backup_name.view());
    console.print_line("");
  }

  // The old backup, if any, stays as it was.
  channels.close_channels({kBackupChannel});
  console.print_line("");
  console.print_line(kNoBackup);
  console.print_text(kPatchAnyway);
  if (answered_yes()) {
    release_variables();
    return;
  }
  console.print_line(kCancelled);
  channels.close_channels({});
  runtime::end_program();
}

}  // namespace tastpatch::patch
