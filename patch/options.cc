#include "patch/options.h"

#include "runtime/cp437.h"

#ifndef TASTPATCH_VERSION
#error "TASTPATCH_VERSION comes from the build: the project's version"
#endif

namespace tastpatch::patch {
namespace {

constexpr std::string_view kHelp = "--help";
constexpr std::string_view kVersion = "--version";

// Code page 437: \x81 is ü, \x84 ä, \x94 ö, \xE1 ß.
constexpr std::string_view kHelpText =
    "Aufruf: tastpatch [--help | --version]\n"
    "\n"
    "Bringt den Tastaturpatch f\x81r QuickBASIC 7.1 an QBX.EXE im aktuellen\n"
    "Verzeichnis an. Gepatcht wird nur eine ungepatchte QBX.EXE: sie hat ab Byte\n"
    "175503 die Bytes 90 71 00 1C, die durch 80 61 00 14 ersetzt werden. Vorher\n"
    "wird sie als QBX.BAK gesichert; eine vorhandene QBX.BAK wird nur nach einem j\n"
    "ersetzt. Die Fragen (j/n) werden auf der Tastatur beantwortet oder, eine\n"
    "Antwort pro Zeile, aus einer Datei oder einer Pipe.\n"
    "\n"
    "Dateien:\n"
    "  QBX.EXE   wird gelesen; nach dem Patch sind genau vier Bytes ge\x84ndert\n"
    "  QBX.BAK   die Sicherung, neu angelegt oder nach R\x81" "ckfrage ersetzt\n"
    "\n"
    "R\x81" "ckg\x84ngig machen:\n"
    "  cp QBX.BAK QBX.EXE\n"
    "oder ohne Sicherung:\n"
    "  printf '\\220\\161\\000\\034' | dd of=QBX.EXE bs=1 seek=175502 conv=notrunc\n"
    "\n"
    "Optionen:\n"
    "  --help      zeigt diese Hilfe\n"
    "  --version   zeigt Name und Version\n"
    "\n"
    "R\x81" "ckgabewerte:\n"
    "  0    Ende ohne Laufzeitfehler: gepatcht, eine Meldung \"Fehler: ...\",\n"
    "       \"Abbruch.\" oder Strg-C an einer Frage\n"
    "  2    falscher Aufruf\n"
    "  255  Laufzeitfehler, in einer Zeile gemeldet (auch: die Eingabe endet vor\n"
    "       einer Antwort)\n";

// LF stays a line end; every other byte becomes its glyph in the device's character set.
[[nodiscard]] std::string in_charset(std::string_view cp437, platform::ConsoleDevice& device) {
  std::string out;
  for (const char c : cp437) {
    if (c == '\n') {
      out += '\n';
    } else {
      out += device.screen_glyph(runtime::cp437_to_unicode(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

// An argument shown back to the user: control bytes could move a terminal's cursor.
[[nodiscard]] std::string shown(std::string_view argument) {
  std::string out;
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return out;
}

}  // namespace

Options parse_options(std::span<const char* const> arguments) {
  if (arguments.empty()) return {};
  const std::string_view first = arguments[0];
  if (arguments.size() == 1 && first == kHelp) return {Command::kHelp, {}};
  if (arguments.size() == 1 && first == kVersion) return {Command::kVersion, {}};
  // An option beside another is refused too: name the first that cannot stand there.
  const bool known = first == kHelp || first == kVersion;
  return {Command::kRefuse, known ? std::string_view(arguments[1]) : first};
}

int answer_options(const Options& options, platform::ConsoleDevice& output,
                   platform::ConsoleDevice& errors) {
  switch (options.command) {
    case Command::kHelp:
      output.write_output(in_charset(kHelpText, output));
      return 0;
    case Command::kVersion:
      output.write_output("tastpatch " TASTPATCH_VERSION "\n");
      return 0;
    case Command::kPatch:
    case Command::kRefuse:
      break;
  }
  errors.write_output("tastpatch: unbekanntes Argument '" + shown(options.refused) +
                      "'; Hilfe mit 'tastpatch --help'\n");
  return kUsageExitCode;
}

}  // namespace tastpatch::patch
