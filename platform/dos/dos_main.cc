// TASTPATC.EXE: applies the keyboard patch to QBX.EXE in the current directory, on MS-DOS.
// It takes no arguments there, so the command tail is not read.
#include "patch/patch_driver.h"
#include "platform/dos/dos_platform.h"
#include "runtime/program.h"

int main() {
  // Static: the classes' storage stays off the stack, which has 8 KiB.
  static tastpatch::platform::dos::DosPlatform machine;
  return tastpatch::runtime::start_program(machine.platform, tastpatch::patch::run_patch);
}
