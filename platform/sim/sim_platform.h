// A whole simulated machine for tests: file system, console, process and
// keyboard, bundled as the Platform the run-time services take.
#pragma once

#include "platform/platform.h"
#include "platform/sim/sim_console_device.h"
#include "platform/sim/sim_file_system.h"
#include "platform/sim/sim_keyboard.h"
#include "platform/sim/sim_process.h"

namespace tastpatch::platform::sim {

struct SimPlatform {
  SimFileSystem files;
  SimConsoleDevice console;
  SimProcess process;
  SimKeyboard keyboard;
  Platform platform{files, console, process, keyboard};

  SimPlatform() = default;
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;
};

}  // namespace tastpatch::platform::sim
