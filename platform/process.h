// The process services of start and end: the system version, the environment, the
// settings a run takes over (break handling, the terminal's mode) and hands back, the
// keyboard's type-ahead, and the frame of a run, which every end of the run leaves.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tastpatch::platform {

// Numbered as MS-DOS numbers its versions: 2.10 is {2, 10}.
struct SystemVersion {
  int major = 0;
  int minor = 0;
  friend auto operator<=>(const SystemVersion&, const SystemVersion&) = default;
};

inline constexpr std::size_t kMaxScreenRepair = 63;

// One run of the program, as the process frames it: every end of the run leaves it
// through Process::end_run, but the normal end, which returns from run().
class RunBody {
 public:
  // Sets the run up and runs it to one of its ends; answers the exit code of an end
  // that comes back here, past its common tail, instead of leaving through end_run.
  [[nodiscard]] virtual int run() = 0;
  // Memory ran out: ends the run with the report of error 7. Also after the system
  // unwound the run to its frame.
  [[noreturn]] virtual void out_of_memory() = 0;

 protected:
  ~RunBody() = default;
};

class Process {
 public:
  virtual ~Process() = default;

  [[nodiscard]] virtual SystemVersion version() = 0;
  [[nodiscard]] virtual std::vector<std::string> environment() = 0;

  // Takes over, once for the run: Ctrl-C and Ctrl-Break reach the program as
  // keys instead of ending it, and nothing asks the user on a device error.
  virtual void take_over() = 0;
  // Gives back all that take_over() took; harmless when nothing was taken.
  virtual void hand_back() = 0;
  // Bytes that put the terminal's screen right (a scroll region set, say)
  // should the run die of a signal or be stopped; empty for none. False, with
  // the repair unchanged, when they do not fit in kMaxScreenRepair bytes.
  [[nodiscard]] virtual bool set_screen_repair(std::string_view bytes) = 0;

  // Drops the keys typed ahead.
  virtual void discard_type_ahead() = 0;
  // Drops the keys typed ahead, waits for one key read without echo (or a
  // Ctrl-Break, which leaves a key too), then drops what is left of a key that
  // sends several codes.
  virtual void wait_for_key() = 0;

  // Runs `body` in the frame that end_run leaves, and answers the exit code given there
  // or returned by the body. Without unwinding (MS-DOS) end_run ends the process, for a
  // body that returns too, and this never returns.
  [[nodiscard]] virtual int run_framed(RunBody& body) = 0;
  // The last step of an end of a run, after its common tail: leaves run_framed with
  // `exit_code` from any depth, where the system unwinds, or ends the process.
  [[noreturn]] virtual void end_run(int exit_code) = 0;
};

}  // namespace tastpatch::platform
