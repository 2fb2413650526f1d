// The command line: without arguments the program patches; --help and --version
// only print and end; anything else is refused. Deciding and answering touch no
// file, so a mistyped option never reaches QBX.EXE.
#pragma once

#include <span>
#include <string_view>

#include "platform/console_device.h"

namespace tastpatch::patch {

enum class Command { kPatch, kHelp, kVersion, kRefuse };

struct Options {
  Command command = Command::kPatch;
  std::string_view refused;  // the argument named by kRefuse
};

inline constexpr int kUsageExitCode = 2;

// `arguments` without the program's own name.
[[nodiscard]] Options parse_options(std::span<const char* const> arguments);

// Prints what `options` asks for (not kPatch): help and version to `output` in its
// character set, a refusal as one line to `errors`. Answers the exit code.
[[nodiscard]] int answer_options(const Options& options, platform::ConsoleDevice& output,
                                 platform::ConsoleDevice& errors);

}  // namespace tastpatch::patch
