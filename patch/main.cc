// tastpatch: applies the keyboard patch to QBX.EXE in the current directory.
#include "patch/patch_driver.h"
#include "platform/posix/memory_reserve.h"
#include "platform/posix/posix_console_device.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/standard_handles.h"
#include "runtime/error_report.h"
#include "runtime/program.h"

int main() {
  using namespace tastpatch;
  // Before anything else, so that QBX.EXE can never become standard output.
  if (!platform::posix::open_standard_handles()) return runtime::kErrorExitCode;
  const platform::posix::MemoryReserve reserve;
  // None of these allocates before start_program, where running out of memory is reported.
  platform::posix::PosixFileSystem files;
  platform::posix::PosixConsoleDevice console;
  platform::posix::PosixProcess process;
  if (!reserve.held()) return runtime::end_out_of_memory(console);
  const platform::Platform machine{files, console, process, process};
  return runtime::start_program(machine, patch::run_patch);
}
