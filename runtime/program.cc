#include "runtime/program.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.h"
#include "runtime/error_report.h"

namespace tastpatch::runtime {
namespace {

using platform::SystemVersion;

constexpr SystemVersion kFirstHandleSystem{2, 0};
constexpr SystemVersion kRequiredSystem{2, 10};
constexpr std::string_view kVersionRefusal =
    "\r\nrun-time error R6004\r\n- DOS 2.10 or later required";
constexpr std::string_view kMathOverride = "NO87=";
constexpr int kPauseRounds = 200;
constexpr int kPauseSteps = 1000;
constexpr auto kOutOfMemoryCode = static_cast<std::uint16_t>(ErrorNumber::kOutOfMemory);

// The value of the "NO87=" string after its leading blanks, if any remains.
[[nodiscard]] std::string_view math_override(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    if (!entry.starts_with(kMathOverride)) continue;
    std::string_view value(entry);
    value.remove_prefix(kMathOverride.size());
    const std::size_t first = value.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view() : value.substr(first);
  }
  return {};
}

// The pause before the key wait lasts as long as the processor takes for it.
void pause() {
  for (int round = 0; round < kPauseRounds; ++round) {
    volatile int step = kPauseSteps;
    while (step > 0) step = step - 1;
  }
}

class Run {
 public:
  explicit Run(const platform::Platform& platform)
      : platform_(platform),
        console_(platform.console),
        channels_(platform.files),
        line_input_(console_, platform, texts_) {}

  void execute(const Procedure& procedure) {
    state_.ready = true;
    try {
      procedure(services_);
    } catch (End end) {
      if (end == End::kBreak) write_break();
    } catch (const RuntimeError& error) {
      report(error.code());
    } catch (const std::bad_alloc&) {
      report(kOutOfMemoryCode);
    }
    finish_program();
  }

  [[nodiscard]] int exit_code() const { return state_.exit_code; }

 private:
  void write_direct(std::string_view bytes) { platform_.console.write_output(bytes); }

  void write_break() {
    platform_.process.discard_type_ahead();
    state_.error_code = kBreakCode;
    write_direct(*message_text(kBreakCode));
  }

  void report(std::uint16_t code) {
    state_.error_code = code;
    state_.exit_code = kErrorExitCode;
    write_direct(report_text(code, state_.resume_point).view());
  }

  // The common tail of every end in the ready state.
  void finish_program() {
    try {
      line_input_.clear_terminal();
    } catch (const std::bad_alloc&) {
      // Out of memory to redraw: the label row stays, the end goes on with one report.
    }
    if (state_.ready) close_all_channels();
    if (state_.error_code != 0 && console_.output_is_screen() && console_.input_is_keyboard()) {
      key_wait();
    }
    platform_.process.hand_back();
    state_.ready = false;
  }

  void close_all_channels() {
    try {
      channels_.close_channels({});
    } catch (const RuntimeError&) {
      // Every entry is gone all the same; the end already has its reason.
    }
  }

  void key_wait() {
    write_direct("\r\n");
    write_direct(*message_text(kHitAnyKeyCode));
    pause();
    platform_.process.wait_for_key();
    write_direct("\r\n");
  }

  const platform::Platform& platform_;
  ProgramState state_;
  Console console_;
  ChannelTable channels_;
  TextStore texts_;
  LineInput line_input_;
  Services services_{console_, channels_, state_, line_input_, texts_};
};

}  // namespace

int start_program(const platform::Platform& platform, const Procedure& procedure) {
  const SystemVersion version = platform.process.version();
  if (version < kFirstHandleSystem) return 0;
  if (version < kRequiredSystem) {
    platform.console.write_output(kVersionRefusal);
    return kErrorExitCode;
  }
  // From here on every allocation may fail: the environment's copy, the console's
  // character set and glyphs, the run's own state. Before the run is set up nothing
  // is open and nothing was asked, so the report and the exit code are all there is.
  try {
    const std::vector<std::string> environment = platform.process.environment();
    const std::string_view value = math_override(environment);
    if (!value.empty()) platform.console.write_output(std::string(value) + "\r\n");
    platform.process.take_over();

    Run run(platform);
    run.execute(procedure);
    return run.exit_code();
  } catch (const std::bad_alloc&) {
    platform.process.hand_back();
    return end_out_of_memory(platform.console);
  }
}

int end_out_of_memory(platform::ConsoleDevice& console) {
  console.write_output(report_text(kOutOfMemoryCode, CodePosition{}).view());
  return kErrorExitCode;
}

}  // namespace tastpatch::runtime
