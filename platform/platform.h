// The services of the machine the program runs on, one interface each; the
// run-time services reach the system only through these.
#pragma once

#include "platform/console_device.h"
#include "platform/file_system.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace tastpatch::platform {

struct Platform {
  FileSystem& files;
  ConsoleDevice& console;
  Process& process;
  Keyboard& keyboard;
};

}  // namespace tastpatch::platform
