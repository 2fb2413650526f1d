// The roots of the link check of the shared code (CMakeLists.txt beside it): what
// patch/dos_main.cc calls, under names C++ does not mangle, so that the link can name them.
// A root renamed in the shared code fails to compile here; a name changed here fails the link.
#include "patch/patch_driver.h"
#include "platform/platform.h"
#include "runtime/program.h"
#include "runtime/services.h"

extern "C" int tastpatch_start_program(const tastpatch::platform::Platform& platform) {
  return tastpatch::runtime::start_program(platform, tastpatch::patch::run_patch);
}

extern "C" void tastpatch_run_patch(tastpatch::runtime::Services& services) {
  tastpatch::patch::run_patch(services);
}

extern "C" void tastpatch_run_undo(tastpatch::runtime::Services& services) {
  tastpatch::patch::run_undo(services);
}

extern "C" void tastpatch_run_dry_run(tastpatch::runtime::Services& services) {
  tastpatch::patch::run_dry_run(services);
}
