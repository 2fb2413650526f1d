// What the DOS build needs beside the compiler: mem*, strlen and str(n)cmp, operator new
// and delete over the heap, 64-bit division, and the library's throw points, which end the
// run through abort_process, as there are no exceptions.
#pragma once

namespace tastpatch::platform {
class RunBody;
}

namespace tastpatch::platform::dos {

// Writes why and CR LF to standard error and ends the process with exit code 255.
[[noreturn]] void abort_process(const char* why);

// Names the run that memory running out ends, with its report, while the run lasts
// (nullptr: none, and abort_process ends the process instead).
void frame_run(RunBody* run);

}  // namespace tastpatch::platform::dos
