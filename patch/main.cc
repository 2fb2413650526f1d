// tastpatch: applies the keyboard patch to QBX.EXE in the current directory.
#include <span>

#include "patch/options.h"
#include "patch/patch_driver.h"
#include "platform/posix/posix_console_device.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_process.h"
#include "runtime/program.h"

int main(int argc, char** argv) {
  using namespace tastpatch;
  std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
  if (!arguments.empty()) arguments = arguments.subspan(1);  // the program's own name
  const patch::Options options = patch::parse_options(arguments);
  if (options.command != patch::Command::kPatch) {
    platform::posix::PosixConsoleDevice output;
    platform::posix::PosixConsoleDevice errors({.output_fd = 2});
    return patch::answer_options(options, output, errors);
  }

  platform::posix::PosixFileSystem files;
  platform::posix::PosixConsoleDevice console;
  platform::posix::PosixProcess process;
  const platform::Platform machine{files, console, process, process};
  return runtime::start_program(machine, patch::run_patch);
}
