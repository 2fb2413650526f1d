#include "runtime/program.h"

#include "runtime/error.h"
#include "runtime/error_report.h"

namespace tastpatch::runtime {
namespace {

// The common tail of every end.
void finish_program(ChannelTable& channels, ProgramState& state) {
  if (state.ready) {
    try {
      channels.close_channels({});
    } catch (const RuntimeError&) {
      // The run is over; a refused close changes neither the report nor the code.
    }
  }
  state.ready = false;
}

}  // namespace

int start_program(const platform::Platform& platform, const Procedure& procedure) {
  ProgramState state;
  Console console(platform.console);
  ChannelTable channels(platform.files);
  Services services{console, channels, state};

  state.ready = true;
  try {
    procedure(services);
  } catch (const RuntimeError& error) {
    state.error_code = error.code();
    state.exit_code = kErrorExitCode;
    platform.console.write_output(report_text(error.code(), state.resume_point));
  }
  finish_program(channels, state);
  return state.exit_code;
}

}  // namespace tastpatch::runtime
