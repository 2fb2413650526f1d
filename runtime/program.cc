#include "runtime/program.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
constexpr std::uint16_t kOutOfMemoryCode = error_code(ErrorNumber::kOutOfMemory);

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

// The services of one run, made when it is set up.
struct RunServices {
  RunServices(const platform::Platform& platform, CodePosition& resume_point)
      : console(platform.console),
        channels(platform.files),
        line_input(console, platform, texts),
        services{console, channels, resume_point, line_input, texts} {}

  Console console;
  ChannelTable channels;
  TextStore texts;
  LineInput line_input;
  Services services;
};

// One run: its set-up, the patch procedure, its state, and its ends, which are the ends
// in force while it lasts. Every end runs the common tail once and leaves through the
// platform.
class ProgramRun final : public platform::RunBody, public RunEnds {
 public:
  ProgramRun(const platform::Platform& platform, const Procedure& procedure)
      : platform_(platform),
        procedure_(procedure),
        previous_ends_(std::exchange(ends_in_force, this)) {}
  ~ProgramRun() { ends_in_force = previous_ends_; }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // From here on every allocation may fail: the environment's copy, the console's
  // character set and glyphs, the run's own state. Before the run is set up nothing
  // is open and nothing was asked, so the report and the exit code are all there is.
  int run() override {
    const std::vector<std::string> environment = platform_.process.environment();
    const std::string_view value = math_override(environment);
    if (!value.empty()) {
      std::string line(value);
      line += "\r\n";
      platform_.console.write_output(line);
    }
    platform_.process.take_over();

    services_.emplace(platform_, resume_point_);
    ready_ = true;
    procedure_(services_->services);
    exit_code_ = static_cast<std::uint8_t>(services_->services.exit_code);
    // Back the way it came, with nothing to unwind: the end that costs least.
    finish_steps();
    return exit_code_;
  }

  [[noreturn]] void out_of_memory() override { report_runtime_error(kOutOfMemoryCode); }

  [[noreturn]] void end_program() override { finish_program(); }

  [[noreturn]] void break_program() override {
    if (begin_end()) write_break();
    finish_program();
  }

  [[noreturn]] void report_runtime_error(std::uint16_t code) override {
    if (begin_end()) write_report(code);
    finish_program();
  }

 private:
  enum Step { kClearTerminal, kCloseChannels, kKeyWait, kHandBack, kDone };

  // Only the first end of a run writes; a failure inside the tail only goes on with it.
  [[nodiscard]] bool begin_end() { return !std::exchange(ending_, true); }

  void write_direct(std::string_view bytes) { platform_.console.write_output(bytes); }

  void write_break() {
    platform_.process.discard_type_ahead();
    error_code_ = kBreakCode;
    write_direct(*message_text(kBreakCode));
  }

  void write_report(std::uint16_t code) {
    error_code_ = code;
    exit_code_ = kErrorExitCode;
    if (!ready_) platform_.process.hand_back();
    write_direct(report_text(code, resume_point_).view());
  }

  // The common tail of every end. Each step runs once: an error raised inside one (no
  // memory to redraw, a refused close) comes back here and goes on with the next, so the
  // label row may stay and every channel entry is gone all the same.
  [[noreturn]] void finish_program() {
    finish_steps();
    platform_.process.end_run(exit_code_);
    __builtin_trap();  // end_run broke its promise
  }

  void finish_steps() {
    ending_ = true;
    while (step_ != kDone) {
      const Step step = step_;
      step_ = static_cast<Step>(step + 1);
      // Before the run was set up there is nothing to clear, close or wait for.
      if (!ready_ && step != kHandBack) continue;
      switch (step) {
        case kClearTerminal:
          services_->line_input.clear_terminal();
          break;
        case kCloseChannels:
          services_->channels.close_channels({});
          break;
        case kKeyWait:
          if (error_code_ != 0 && services_->console.output_is_screen() &&
              services_->console.input_is_keyboard()) {
            key_wait();
          }
          break;
        case kHandBack:
          platform_.process.hand_back();
          ready_ = false;
          break;
        case kDone:
          break;
      }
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
  const Procedure& procedure_;
  RunEnds* previous_ends_;
  std::optional<RunServices> services_;
  std::uint16_t error_code_ = 0;  // why the run ends: 0 for the normal and the cancel end
  std::uint8_t exit_code_ = 0;
  bool ready_ = false;         // set while the patch procedure runs
  CodePosition resume_point_;  // after the driver's call in progress
  bool ending_ = false;
  Step step_ = kClearTerminal;
};

}  // namespace

int start_program(const platform::Platform& platform, const Procedure& procedure) {
  const SystemVersion version = platform.process.version();
  if (version < kFirstHandleSystem) return 0;
  if (version < kRequiredSystem) {
    platform.console.write_output(kVersionRefusal);
    return kErrorExitCode;
  }
  ProgramRun run(platform, procedure);
  return platform.process.run_framed(run);
}

int report_out_of_memory(platform::ConsoleDevice& console) {
  console.write_output(report_text(kOutOfMemoryCode, CodePosition{}).view());
  return kErrorExitCode;
}

}  // namespace tastpatch::runtime
