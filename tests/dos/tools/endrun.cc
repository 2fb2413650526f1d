// ENDRUN.EXE, the support code's test program: ENDRUN WHAT ends the run through one of the
// library's throw points, the heap's end, the division or abort, each of which writes its
// line to standard error and ends with exit code 255. WHAT: at, new, divide or optional;
// framed runs out of memory inside a run that DosProcess frames, whose own end of error 7
// writes "the run's end of memory" and ends with exit code 7; break calls INT 23h as MS-DOS
// does on a break, and ends with 0 when the handler returns; anything else ends with 0.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/dos/dos_calls.h"
#include "platform/dos/dos_keyboard.h"
#include "platform/dos/dos_process.h"
#include "tests/dos/test_calls.h"

using namespace tastpatch::platform::dos::calls;

namespace {

struct Exhausting final : tastpatch::platform::RunBody {
  int run() override {
    volatile std::size_t size = 30000;
    for (;;) new char[size];
  }
  [[noreturn]] void out_of_memory() override {
    (void)write_text(kStandardError, "the run's end of memory\r\n");
    exit_process(7);
  }
};

}  // namespace

int main() {
  char tail[128];
  copy_command_tail(tail);
  const char* what = tail[0] == ' ' ? tail + 1 : tail;
  volatile std::size_t index = 3;
  if (std::strcmp(what, "at") == 0) {
    std::vector<int> numbers(2);
    return numbers.at(index);
  }
  if (std::strcmp(what, "new") == 0) {
    // Far more than the heap: it holds what the data segment leaves over.
    for (;;) new char[index * 10000];
  }
  if (std::strcmp(what, "divide") == 0) {
    volatile std::int64_t n = 0x123456789A;
    volatile std::int64_t zero = 0;
    return static_cast<int>(n / zero);
  }
  if (std::strcmp(what, "framed") == 0) {
    static tastpatch::platform::dos::DosKeyboard keyboard;
    static tastpatch::platform::dos::DosProcess process(keyboard);
    static Exhausting run;
    return process.run_framed(run);
  }
  if (std::strcmp(what, "break") == 0) (void)call_handler(get_vector(0x23), {});
  if (std::strcmp(what, "optional") == 0) {
    volatile bool none = true;
    const std::optional<int> nothing = none ? std::nullopt : std::optional<int>(1);
    return nothing.value();
  }
  return 0;
}
