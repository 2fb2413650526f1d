#include "patch/options.h"

#include "patch/patch_driver.h"
#include "platform/cp437.h"

#ifndef TASTPATCH_VERSION
#error "TASTPATCH_VERSION comes from the build: the project's version"
#endif

namespace tastpatch::patch {
namespace {

constexpr std::string_view kEndOfOptions = "--";

struct Word {
  std::string_view word;
  Command command;
};
constexpr Word kWords[] = {{"--undo", Command::kUndo},
                           {"--dry-run", Command::kDryRun},
                           {"--help", Command::kHelp},
                           {"--version", Command::kVersion}};
constexpr Word kSlashWords[] = {{"/?", Command::kHelp},
                                {"/U", Command::kUndo},
                                {"/u", Command::kUndo},
                                {"/N", Command::kDryRun},
                                {"/n", Command::kDryRun}};

// The option that `word` names, kRefuse for none.
[[nodiscard]] Command option_named(std::string_view word, const Conventions& conventions) {
  for (const Word& known : kWords) {
    if (word == known.word) return known.command;
  }
  if (conventions.slash_options) {
    for (const Word& known : kSlashWords) {
      if (word == known.word) return known.command;
    }
  }
  return Command::kRefuse;
}

// Code page 437: \x81 is ü, \x84 ä, \x94 ö, \xE1 ß. Between the usage line and the undo lines.
// On DOS the whole help stands on a 25-row screen with the command line and the prompt;
// no line is wider than 79 columns, so none wraps.
constexpr std::string_view kHelpText =
    "\n"
    "Bringt den Tastaturpatch f\x81r QuickBASIC 7.1 an eine ungepatchte QBX.EXE im\n"
    "aktuellen Verzeichnis an: ab Byte 175503 wird 90 71 00 1C zu 80 61 00 14.\n"
    "Vorher wird sie als QBX.BAK gesichert; eine vorhandene QBX.BAK wird erst nach\n"
    "einem j ersetzt. Antworten (j/n) kommen von der Tastatur oder aus einer Datei.\n"
    "\n"
    "R\x81"
    "ckg\x84ngig machen:\n";

// Between the undo command and the options' lines.
constexpr std::string_view kHelpOptions =
    "QBX.BAK ist nur nach \"fertig\" eine Kopie; nach n und j bleibt die alte.\n"
    "\n"
    "Optionen:\n";

constexpr std::string_view kHelpEnd =
    "\n"
    "R\x81"
    "ckgabewerte:\n"
    "  0    Ende ohne Laufzeitfehler: gepatcht, \"Fehler: ...\", \"Abbruch.\", Strg-C\n"
    "  2    falscher Aufruf\n"
    "  255  Laufzeitfehler, in einer Zeile gemeldet; auch: die Eingabe endet zu fr\x81h\n"
    "  Probelauf: 0 ungepatcht, 1 schon gepatcht, 3 falsche Datei, 4 keine QBX.EXE\n";

// TASTPATCH_VERSION must be a string literal, since it is joined to its neighbours at compile
// time.
constexpr std::string_view kVersionText =
    "tastpatch " TASTPATCH_VERSION
    "\n"
    "Copyright (C) 2026 The tastpatch developers\n"
    "Lizenz MIT <https://opensource.org/license/mit>\n"
    "Dies ist freie Software: Sie k\x94nnen sie ver\x84ndern und weitergeben.\n"
    "Es gibt KEINE GARANTIE, soweit gesetzlich zul\x84ssig.\n";

// Each piece's LF becomes the system's line end and every other byte its glyph in the
// device's character set. One loop for every text: on DOS, code is the scarce thing.
void append_in_charset(std::string& out, std::span<const std::string_view> cp437,
                       const Conventions& conventions, platform::ConsoleDevice& device) {
  std::string spelled;
  for (std::string_view piece : cp437) {
    if (!conventions.cp437_console) device.show_text(piece, spelled);
    for (const char c : piece) {
      if (c == '\n') {
        out += conventions.line_end;
      } else if (conventions.cp437_console) {
        out += c;
      } else {
        out += device.screen_glyph(platform::cp437_to_unicode(static_cast<unsigned char>(c)));
      }
    }
  }
}

// Copies the pieces unconverted. A line_end of "\r\n" sent through append_in_charset on DOS would
// come out as "\r\r\n".
void append_all(std::string& out, std::span<const std::string_view> pieces) {
  for (const std::string_view piece : pieces) out += piece;
}

// An argument shown back to the user: control bytes could move a terminal's cursor.
void append_shown(std::string& out, std::string_view argument) {
  for (const char c : argument) {
    // Compared as a signed char, a byte such as 0xC3 would be negative, hence below 0x20, and be
    // shown as '?'.
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
}

}  // namespace

Procedure procedure_for(Command command) {
  switch (command) {
    case Command::kPatch:
      return run_patch;
    case Command::kUndo:
      return run_undo;
    case Command::kDryRun:
      return run_dry_run;
    default:
      return nullptr;
  }
}

Options parse_options(std::span<const char* const> arguments, const Conventions& conventions) {
  Command command = Command::kPatch;
  bool options_ended = false;
  for (const char* const argument : arguments) {
    const std::string_view word = argument;
    if (!options_ended && word == kEndOfOptions) {
      options_ended = true;
      continue;
    }
    const Command asked = options_ended ? Command::kRefuse : option_named(word, conventions);
    // One option alone: a second, or anything else, is the argument named.
    if (asked == Command::kRefuse || command != Command::kPatch) {
      return {Command::kRefuse, word};
    }
    command = asked;
  }
  return {command, {}};
}

Answer answer_options(const Options& options, const Conventions& conventions,
                      platform::ConsoleDevice& output) {
  Answer answer;
  if (options.command == Command::kHelp || options.command == Command::kVersion) {
    const std::string_view help[] = {conventions.usage,        kHelpText,
                                     conventions.undo,         kHelpOptions,
                                     conventions.help_options, kHelpEnd};
    const std::string_view version[] = {kVersionText};
    const std::span<const std::string_view> text = help;
    append_in_charset(answer.output, options.command == Command::kHelp ? text : version,
                      conventions, output);
    return answer;
  }
  answer.errors = conventions.name;
  answer.errors += ": unbekanntes Argument '";
  append_shown(answer.errors, options.refused);
  const std::string_view rest[] = {"'; Hilfe mit '", conventions.help_command, "'",
                                   conventions.line_end};
  append_all(answer.errors, rest);
  answer.exit_code = kUsageExitCode;
  return answer;
}

}  // namespace tastpatch::patch
