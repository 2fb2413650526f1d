// tastpatch: applies the keyboard patch to QBX.EXE in the current directory.
#include <new>
#include <span>
#include <string>

#include "patch/options.h"
#include "patch/patch_driver.h"
#include "platform/posix/memory_reserve.h"
#include "platform/posix/posix_console_device.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_keyboard.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/standard_handles.h"
#include "runtime/error_report.h"
#include "runtime/program.h"

int main(int argc, char** argv) {
  using namespace tastpatch;
  // Before anything else, so that QBX.EXE can never become standard output.
  if (!platform::posix::open_standard_handles()) return runtime::kErrorExitCode;
  const platform::posix::MemoryReserve reserve;

  // Options are answered without touching the folder.
  std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
  if (!arguments.empty()) arguments = arguments.subspan(1);  // the program's own name
  const patch::Conventions& conventions = patch::kPosixConventions;
  const patch::Options options = patch::parse_options(arguments, conventions);
  const patch::Procedure procedure = patch::procedure_for(options.command);
  if (procedure == nullptr) {
    try {
      platform::posix::PosixConsoleDevice output;
      const patch::Answer answer = patch::answer_options(options, conventions, output);
      // An answer that did not arrive, as on a full disk, must not pass for one.
      const std::string failure = platform::posix::write_reporting(1, answer.output);
      if (!failure.empty()) {
        const std::string line = std::string(conventions.name) + std::string(patch::kWriteFailure) +
                                 ": " + failure + "\n";
        (void)platform::posix::write_reporting(2, line);
        return runtime::kErrorExitCode;
      }
      (void)platform::posix::write_reporting(2, answer.errors);
      return answer.exit_code;
    } catch (const std::bad_alloc&) {
      return runtime::kErrorExitCode;
    }
  }

  // None of these allocates before start_program, where running out of memory is reported.
  platform::posix::PosixFileSystem files;
  platform::posix::PosixConsoleDevice console;
  platform::posix::PosixKeyboard keyboard;
  platform::posix::PosixProcess process(keyboard);
  if (!reserve.held()) return runtime::report_out_of_memory(console);
  const platform::Platform machine{files, console, process, keyboard};
  return runtime::start_program(machine, procedure);
}
