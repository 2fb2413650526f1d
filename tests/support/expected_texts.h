// What the built program writes to a redirected standard output, byte for byte, and
// what QBX.EXE holds once patched: the one set of texts the end-to-end tests compare with.
#pragma once

#include <string>

namespace tastpatch::testing {

// The banner and its empty line, ahead of everything else.
inline const std::string kBanner = "Tastaturpatch f\x81r QuickBASIC v7.1\r\n\r\n";
inline const std::string kAnnounce = "Sichere die Originaldatei als 'QBX.BAK'... ";
inline const std::string kDone = "fertig\r\n";
inline const std::string kBackedUp = kAnnounce + kDone;
// The line begun by the announcement ends before the question.
inline const std::string kOverwrite =
    "\r\nDatei 'QBX.BAK' existiert bereits. \x9A"
    "berschreiben (j/n)? ";
inline const std::string kGoOn =
    "\r\nEs wurde keine Sicherungskopie von 'QBX.EXE' erstellt!\r\n"
    "Soll das Programm trotzdem modifiziert werden (j/n)? ";
inline const std::string kRedo = "\r\nRedo from start\r\n? ";
inline const std::string kPatchedEnd = "\r\nProgramm erfolgreich gepatcht.\r\n";
inline const std::string kCancelled = "Abbruch.\r\n";
inline const std::string kBreak = "*Break*";
inline const std::string kNotFound = "Fehler: Datei 'QBX.EXE' nicht gefunden.\r\n";

// The same texts as a UTF-8 terminal shows them, row by row.
inline const std::string kScreenBanner = "Tastaturpatch f\xc3\xbcr QuickBASIC v7.1";
inline const std::string kScreenAnnounce = "Sichere die Originaldatei als 'QBX.BAK'...";
inline const std::string kScreenQuestion =
    "Datei 'QBX.BAK' existiert bereits. \xc3\x9c"
    "berschreiben (j/n)? ";
inline const std::string kScreenGoOn = "Soll das Programm trotzdem modifiziert werden (j/n)? ";

// What an old QBX.BAK holds where a test keeps one.
inline const std::string kOldBackup = "an older backup";

// The driver's places that reports name: every failure inside the backup is reported
// at the call of the backup.
inline const std::string kAtOpenTarget = "0039";
inline const std::string kAtDeleteTarget = "0072";
inline const std::string kAtReadValue = "008E";
inline const std::string kAtBackup = "00C3";
inline const std::string kAtPatchWrite = "00DA";
inline const std::string kAtReadBack = "00EB";
inline const std::string kAtCloseAll = "0115";

// The run-time error report of `text` at offset `offset` of the driver's segment.
[[nodiscard]] std::string report(const std::string& text, const std::string& offset);

// What a question reports when its input ends: the questions are asked inside the backup.
inline const std::string kPastEnd = report("Input past end of file", kAtBackup);

// `bytes` with the patched value in place of the unpatched one.
[[nodiscard]] std::string patched(std::string bytes);

}  // namespace tastpatch::testing
