// The run-time services that the patch procedure calls, handed to it as one
// bundle by start-up; they live as long as the run.
#pragma once

#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/line_input/line_input.h"
#include "runtime/program_state.h"
#include "runtime/text.h"

namespace tastpatch::runtime {

struct Services {
  Console& console;
  ChannelTable& channels;
  ProgramState& state;
  LineInput& line_input;
  TextStore& texts;
};

}  // namespace tastpatch::runtime
