// The command line: without arguments, or with a bare --, the program patches; --undo and
// --dry-run (/U and /N on DOS) run instead; --help and --version (and /? on DOS) only print
// and end; anything else is refused. A mistyped option never reaches QBX.EXE.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/console_device.h"
#include "runtime/services.h"

namespace tastpatch::patch {

enum class Command { kPatch, kUndo, kDryRun, kHelp, kVersion, kRefuse };

struct Options {
  Command command = Command::kPatch;
  std::string_view refused;  // the argument named by kRefuse
};

inline constexpr int kUsageExitCode = 2;

// The procedure that `command` runs; none for those that are only answered.
using Procedure = void (*)(runtime::Services&);
[[nodiscard]] Procedure procedure_for(Command command);

// What differs between the systems: how the program is called, how a user there undoes the
// patch, and the line end of the answers. Texts in code page 437.
struct Conventions {
  std::string_view name;          // the program's name in its lines to standard error
  std::string_view usage;         // the help's first line
  std::string_view undo;          // the command under the help's heading of undoing
  std::string_view help_options;  // the help's lines of the options
  std::string_view help_command;  // named by a refusal
  std::string_view line_end;
  bool slash_options = false;  // "/?", "/U" and "/N" (either case) are options too
  bool cp437_console = false;  // every console shows code page 437 as it is
};

// Code page 437: \x81 is ü, \x84 ä.
inline constexpr Conventions kPosixConventions{
    .name = "tastpatch",
    .usage = "Aufruf: tastpatch [--undo | --dry-run | --help | --version]\n",
    .undo = "  tastpatch --undo\n",
    .help_options =
        "  --undo      setzt eine gepatchte QBX.EXE zur\x81"
        "ck, ohne QBX.BAK\n"
        "  --dry-run   Probelauf: sagt, was ein Lauf t\x84te, und \x84ndert nichts\n"
        "  --help      zeigt diese Hilfe\n"
        "  --version   zeigt Name, Version und Lizenz\n",
    .help_command = "tastpatch --help",
    .line_end = "\n"};

inline constexpr Conventions kDosConventions{
    .name = "TASTPATC",
    .usage = "Aufruf: TASTPATC [/U | /N | /? | --undo | --dry-run | --help | --version]\n",
    .undo = "  TASTPATC /U\n",
    .help_options =
        "  /U, --undo     setzt eine gepatchte QBX.EXE zur\x81"
        "ck, ohne QBX.BAK\n"
        "  /N, --dry-run  Probelauf: sagt, was ein Lauf t\x84te, und \x84ndert nichts\n"
        "  /?, --help     zeigt diese Hilfe\n"
        "  --version      zeigt Name, Version und Lizenz\n",
    .help_command = "TASTPATC /?",
    .line_end = "\r\n",
    .slash_options = true,
    .cp437_console = true};

// `arguments` without the program's own name. A bare "--" ends the options; the arguments
// after it are not options, and as the program takes none, they are refused.
[[nodiscard]] Options parse_options(std::span<const char* const> arguments,
                                    const Conventions& conventions);

// What `options` that run no procedure answer: help and version for standard output in the
// character set of `output`, a refusal as one line for standard error, and the exit code.
struct Answer {
  std::string output;
  std::string errors;
  int exit_code = 0;
};
[[nodiscard]] Answer answer_options(const Options& options, const Conventions& conventions,
                                    platform::ConsoleDevice& output);

// Follows the program's name in the line for standard error when the answer could not be
// written; the reason, if known, follows after ": ", then the line end.
inline constexpr std::string_view kWriteFailure = ": Fehler beim Schreiben der Ausgabe";

}  // namespace tastpatch::patch
