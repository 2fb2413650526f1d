// The whole machine on MS-DOS: file system, console, process and keyboard, bundled as the
// Platform the run-time services take. The console and the process share the keyboard.
#pragma once

#include "platform/dos/dos_console_device.h"
#include "platform/dos/dos_file_system.h"
#include "platform/dos/dos_keyboard.h"
#include "platform/dos/dos_process.h"
#include "platform/platform.h"

namespace tastpatch::platform::dos {

struct DosPlatform {
  DosKeyboard keyboard;
  DosFileSystem files;
  DosConsoleDevice console{keyboard};
  DosProcess process{keyboard};
  Platform platform{files, console, process, keyboard};

  DosPlatform() = default;
  DosPlatform(const DosPlatform&) = delete;
  DosPlatform& operator=(const DosPlatform&) = delete;
};

}  // namespace tastpatch::platform::dos
