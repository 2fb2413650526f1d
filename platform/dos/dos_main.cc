// TASTPATCH.EXE: applies the keyboard patch to QBX.EXE in the current directory, on MS-DOS.
// It takes no arguments there, so the command tail is not read.
#include "patch/patch_driver.h"
#include "platform/dos/dos_console_device.h"
#include "platform/dos/dos_file_system.h"
#include "platform/dos/dos_keyboard.h"
#include "platform/dos/dos_process.h"
#include "runtime/program.h"

int main() {
  using namespace tastpatch;
  platform::dos::DosFileSystem files;
  platform::dos::DosKeyboard keyboard;
  platform::dos::DosConsoleDevice console(keyboard);
  platform::dos::DosProcess process(keyboard);
  const platform::Platform machine{files, console, process, keyboard};
  return runtime::start_program(machine, patch::run_patch);
}
