// What the built program writes to a redirected standard output, byte for byte, and
// what QBX.EXE holds once patched: the one set of the program's texts the tests compare with.
#pragma once

#include <string>

namespace tastpatch::testing {

// The texts in ASCII alone, as a terminal shows them row by row; a stream gets the same bytes.
inline const std::string kScreenAnnounce = "Sichere die Originaldatei als 'QBX.BAK'...";
inline const std::string kScreenNoBackup = "Es wurde keine Sicherungskopie von 'QBX.EXE' erstellt!";
inline const std::string kScreenGoOn = "Soll das Programm trotzdem modifiziert werden (j/n)? ";
inline const std::string kScreenPatched = "Programm erfolgreich gepatcht.";
inline const std::string kScreenNotPatched = "Fehler: Das Programm konnte nicht gepatcht werden.";
inline const std::string kScreenCancelled = "Abbruch.";
inline const std::string kScreenDone = "fertig";
inline const std::string kScreenRedo = "Redo from start";
inline const std::string kScreenKeyWait = "Hit any key to return to system";

// The banner and its empty line, ahead of everything else.
inline const std::string kBanner = "Tastaturpatch f\x81r QuickBASIC v7.1\r\n\r\n";
inline const std::string kAnnounce = kScreenAnnounce + " ";
inline const std::string kDone = kScreenDone + "\r\n";
inline const std::string kBackedUp = kAnnounce + kDone;
// The line begun by the announcement ends before the question.
inline const std::string kOverwrite =
    "\r\nDatei 'QBX.BAK' existiert bereits. \x9A"
    "berschreiben (j/n)? ";
inline const std::string kGoOn = "\r\n" + kScreenNoBackup + "\r\n" + kScreenGoOn;
inline const std::string kRedo = "\r\n" + kScreenRedo + "\r\n? ";
inline const std::string kPatchedEnd = "\r\n" + kScreenPatched + "\r\n";
inline const std::string kNotPatchedEnd = "\r\n" + kScreenNotPatched + "\r\n";
inline const std::string kCancelled = kScreenCancelled + "\r\n";
inline const std::string kBreak = "*Break*";
// The key wait on the console after a break or a run-time error; the key ends its line.
inline const std::string kKeyWait = "\r\n" + kScreenKeyWait + "\r\n";
inline const std::string kNotFound = "Fehler: Datei 'QBX.EXE' nicht gefunden.\r\n";
inline const std::string kAlreadyPatched = "Fehler: Datei schon gepatcht.\r\n";
inline const std::string kWrongFile = "Fehler: Falsche Datei.\r\n";

// The undo's outcomes.
inline const std::string kUndone =
    "Programm erfolgreich zur\x81"
    "ckgesetzt.\r\n";
inline const std::string kNotUndone =
    "Fehler: Das Programm konnte nicht zur\x81"
    "ckgesetzt werden.\r\n";
inline const std::string kNotPatchedYet = "Fehler: Datei nicht gepatcht.\r\n";

// The dry run's states of QBX.EXE, and of QBX.BAK after the first.
inline const std::string kWouldPatch = "QBX.EXE ist ungepatcht: ein Lauf w\x81rde sie patchen.\r\n";
inline const std::string kFoundPatched =
    "QBX.EXE ist schon gepatcht: ein Lauf w\x81rde nichts \x84ndern.\r\n";
inline const std::string kFoundWrong =
    "QBX.EXE ist eine falsche Datei: ein Lauf w\x81rde nichts \x84ndern.\r\n";
inline const std::string kFoundNone =
    "QBX.EXE nicht gefunden: ein Lauf w\x81rde nichts \x84ndern.\r\n";
inline const std::string kFoundEmpty =
    "QBX.EXE ist leer: ein Lauf w\x81rde sie als nicht gefunden l\x94schen.\r\n";
inline const std::string kNoOldBackup =
    "QBX.BAK fehlt: ein Lauf w\x81rde sie ohne Frage anlegen.\r\n";
inline const std::string kEmptyOldBackup =
    "QBX.BAK ist leer: ein Lauf w\x81rde sie ohne Frage ersetzen.\r\n";
inline const std::string kOldBackupAsked =
    "QBX.BAK ist vorhanden: ein Lauf w\x81rde vor dem Ersetzen fragen.\r\n";

// The texts with an umlaut as a UTF-8 terminal shows them, row by row.
inline const std::string kScreenBanner = "Tastaturpatch f\xc3\xbcr QuickBASIC v7.1";
inline const std::string kScreenQuestion =
    "Datei 'QBX.BAK' existiert bereits. \xc3\x9c"
    "berschreiben (j/n)? ";

// What an old QBX.BAK holds where a test keeps one.
inline const std::string kOldBackup = "an older backup";

// The driver's places that reports name: every failure inside the backup is reported
// at the call of the backup.
inline const std::string kAtOpenTarget = "0039";
inline const std::string kAtTargetLength = "0046";
inline const std::string kAtCloseTarget = "0065";
inline const std::string kAtDeleteTarget = "0072";
inline const std::string kAtReadValue = "008E";
inline const std::string kAtBackup = "00C3";
inline const std::string kAtPatchWrite = "00DA";
inline const std::string kAtReadBack = "00EB";
inline const std::string kAtCloseAll = "0115";
// The undo's and the dry run's places.
inline const std::string kAtUndoOpen = "0148";
inline const std::string kAtUndoLength = "0155";
inline const std::string kAtUndoReadValue = "0171";
inline const std::string kAtUndoWrite = "019A";
inline const std::string kAtUndoReadBack = "01AB";
inline const std::string kAtUndoCloseAll = "01D5";
inline const std::string kAtCheckOpen = "0203";
inline const std::string kAtCheckLength = "0210";
inline const std::string kAtCheckReadValue = "022C";
inline const std::string kAtCheckOpenBackup = "0259";
inline const std::string kAtCheckBackupLength = "0266";
inline const std::string kAtCheckCloseAll = "02A1";

// What stands in a run-time error report between its text and the address.
inline const std::string kInModule = " in module TORNAVEL at address ";

// The run-time error report of `text` at `address` ("SSSS:OOOO").
[[nodiscard]] std::string report_at(const std::string& text, const std::string& address);
// The run-time error report of `text` at offset `offset` of the driver's segment.
[[nodiscard]] std::string report(const std::string& text, const std::string& offset);

// What a question reports when its input ends: the questions are asked inside the backup.
inline const std::string kPastEnd = report("Input past end of file", kAtBackup);

// `bytes` with the patched value in place of the unpatched one.
[[nodiscard]] std::string patched(std::string bytes);

}  // namespace tastpatch::testing
