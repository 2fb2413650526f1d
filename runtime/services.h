// The run-time services that the patch procedure calls, handed to it as one
// bundle by start-up; they live as long as the run.
#pragma once

#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/error_report.h"
#include "runtime/line_input/line_input.h"
#include "runtime/text.h"

namespace tastpatch::runtime {

struct Services {
  Console& console;
  ChannelTable& channels;
  CodePosition& resume_point;  // after the driver's call in progress, which a report names
  LineInput& line_input;
  TextStore& texts;
  int exit_code = 0;  // of the normal end
};

}  // namespace tastpatch::runtime
