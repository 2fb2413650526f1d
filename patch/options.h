// The command line: without arguments, or with a bare --, the program patches; --help and
// --version (and /? on DOS) only print and end; anything else is refused. Deciding and
// answering touch no file, so a mistyped option never reaches QBX.EXE.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/console_device.h"

namespace tastpatch::patch {

enum class Command { kPatch, kHelp, kVersion, kRefuse };

struct Options {
  Command command = Command::kPatch;
  std::string_view refused;  // the argument named by kRefuse
};

inline constexpr int kUsageExitCode = 2;

// What differs between the systems: how the program is called, how a user there undoes the
// patch, and the line end of the answers. Texts in code page 437.
struct Conventions {
  std::string_view name;          // the program's name in its lines to standard error
  std::string_view usage;         // the help's first line
  std::string_view undo;          // the lines under the help's heading of undoing
  std::string_view help_options;  // the help's line of the help option
  std::string_view help_command;  // named by a refusal
  std::string_view line_end;
  bool slash_help = false;     // "/?" asks for the help too
  bool cp437_console = false;  // every console shows code page 437 as it is
};

inline constexpr Conventions kPosixConventions{
    .name = "tastpatch",
    .usage = "Aufruf: tastpatch [--help | --version]\n",
    .undo =
        "  cp QBX.BAK QBX.EXE\n"
        "oder ohne Sicherung:\n"
        "  printf '\\220\\161\\000\\034' | dd of=QBX.EXE bs=1 seek=175502 conv=notrunc\n",
    .help_options = "  --help      zeigt diese Hilfe\n",
    .help_command = "tastpatch --help",
    .line_end = "\n"};

inline constexpr Conventions kDosConventions{
    .name = "TASTPATC",
    .usage = "Aufruf: TASTPATC [/? | --help | --version]\n",
    .undo = "  COPY QBX.BAK QBX.EXE\n",
    .help_options = "  /?, --help  zeigt diese Hilfe\n",
    .help_command = "TASTPATC /?",
    .line_end = "\r\n",
    .slash_help = true,
    .cp437_console = true};

// `arguments` without the program's own name. A bare "--" ends the options; the arguments
// after it are not options, and as the program takes none, they are refused.
[[nodiscard]] Options parse_options(std::span<const char* const> arguments,
                                    const Conventions& conventions);

// What `options` (not kPatch) answers: help and version for standard output in the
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
