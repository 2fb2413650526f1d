// TASTPATC.EXE: applies the keyboard patch to QBX.EXE in the current directory, on MS-DOS.
// The command tail is read as the Linux program reads its arguments: /U and /N run the undo
// and the dry run, /?, --help and --version only print, and anything else is refused.
#include <cstddef>
#include <string_view>

#include "patch/options.h"
#include "patch/patch_driver.h"
#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_platform.h"
#include "runtime/error_report.h"
#include "runtime/program.h"

namespace {

namespace calls = tastpatch::platform::dos::calls;

// The blank-separated words of the command tail, each ended in place; at most 63 fit in it.
struct Words {
  char tail[128];
  const char* word[64];
  std::size_t count = 0;
};

void split_command_tail(Words& words) {
  calls::copy_command_tail(words.tail);
  char* c = words.tail;
  while (*c != 0) {
    if (*c == ' ' || *c == '\t') {
      *c++ = 0;
      continue;
    }
    words.word[words.count++] = c;
    while (*c != 0 && *c != ' ' && *c != '\t') ++c;
  }
}

// Writes the answer to the options: a short write (a full disk) is an error of its own.
[[nodiscard]] int answer(const tastpatch::patch::Options& options,
                         tastpatch::platform::ConsoleDevice& console) {
  using namespace tastpatch;
  const patch::Conventions& conventions = patch::kDosConventions;
  const patch::Answer answer = patch::answer_options(options, conventions, console);
  const calls::Written written =
      calls::write_all(calls::kStandardOutput, answer.output.data(), answer.output.size());
  if (written.count != answer.output.size()) {
    // A write that moved less without a refusal found the disk full.
    const bool full = written.error == calls::DosError::kNone;
    const std::string_view line[] = {conventions.name, patch::kWriteFailure,
                                     full ? ": Disk full" : "", conventions.line_end};
    for (const std::string_view part : line) {
      (void)calls::write_all(calls::kStandardError, part.data(), part.size());
    }
    return runtime::kErrorExitCode;
  }
  (void)calls::write_all(calls::kStandardError, answer.errors.data(), answer.errors.size());
  return answer.exit_code;
}

}  // namespace

int main() {
  using namespace tastpatch;
  // Static: the classes' storage stays off the stack, which has 8 KiB.
  static platform::dos::DosPlatform machine;
  // MS-DOS 1 has no handles to write to; start_program refuses it.
  patch::Procedure procedure = patch::run_patch;
  if (calls::dos_version().major >= 2) {
    static Words words;
    split_command_tail(words);
    const patch::Options options =
        patch::parse_options({words.word, words.count}, patch::kDosConventions);
    procedure = patch::procedure_for(options.command);
    if (procedure == nullptr) return answer(options, machine.console);
  }
  return runtime::start_program(machine.platform, procedure);
}
