// tastpatch: applies the keyboard patch to QBX.EXE in the current directory.
#include "patch/patch_driver.h"
#include "platform/posix/posix_console_device.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_keyboard.h"
#include "platform/posix/posix_process.h"
#include "runtime/program.h"

int main() {
  using namespace tastpatch;
  platform::posix::PosixFileSystem files;
  platform::posix::PosixConsoleDevice console;
  platform::posix::PosixKeyboard keyboard;
  platform::posix::PosixProcess process(keyboard);
  const platform::Platform machine{files, console, process, keyboard};
  return runtime::start_program(machine, patch::run_patch);
}
