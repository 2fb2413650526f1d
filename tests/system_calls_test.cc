// The system calls of a run on streams, counted by strace: what the work needs and little
// more. A count is the same on every machine, unlike a time; the loader's calls before
// main vary with the build and are left out, all from the banner on are counted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"

// The tests are built as the program is: with a sanitizer, both are.
#if defined(__SANITIZE_ADDRESS__)
#define TASTPATCH_SANITIZED 1
#elif defined(__has_feature)
#define TASTPATCH_SANITIZED __has_feature(address_sanitizer)
#else
#define TASTPATCH_SANITIZED 0
#endif

namespace tastpatch::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 409600;          // 400 KiB
constexpr int kPieces = (kSize + 999) / 1000;  // of the copy, the last one short
constexpr int kBeyondThePieces = 70;           // the rest from the banner on
constexpr int kMostPointerMoves = 7;           // lseek, all in all

const std::set<std::string> kMemoryCalls = {"brk",      "mmap",    "munmap",
                                            "mprotect", "madvise", "mremap"};

// What a traced run did, counted.
struct Calls {
  std::map<std::string, int> all;  // by name, from the banner on
  int terminal_handlers = 0;       // rt_sigaction of a signal only a terminal needs handled
  int reads_of_exe = 0;            // read on QBX.EXE
  int writes_of_scratch = 0;       // write on QBXBAK.TMP
  int from_banner = 0;             // but the allocator's
};

[[nodiscard]] Calls count_calls(const fs::path& log) {
  Calls calls;
  std::ifstream in(log);
  std::string line;
  static const std::regex kCall(R"(^\d+\s+([a-z0-9_]+)\((\d+<([^>]*)>)?)");
  // A resize, a stop and the ending signals that nothing else here handles.
  static const std::regex kTerminalSignal(R"(\((SIGWINCH|SIGTSTP|SIGCONT|SIGUSR1|SIGALRM|SIGRT))");
  bool banner_seen = false;
  std::smatch match;
  while (std::getline(in, line)) {
    if (!std::regex_search(line, match, kCall)) continue;
    const std::string name = match[1];
    const std::string path = match[3];
    if (name == "rt_sigaction" && std::regex_search(line, kTerminalSignal)) {
      ++calls.terminal_handlers;
    }
    if (!banner_seen && name == "write" && line.find("Tastaturpatch") != std::string::npos) {
      banner_seen = true;
    }
    if (!banner_seen) continue;
    ++calls.all[name];
    // What the allocator asks of the system depends on the allocator (a sanitizer's too).
    if (!kMemoryCalls.contains(name)) ++calls.from_banner;
    if (name == "read" && path.ends_with("/QBX.EXE")) ++calls.reads_of_exe;
    if (name == "write" && path.ends_with("/QBXBAK.TMP")) ++calls.writes_of_scratch;
  }
  return calls;
}

TEST(SystemCalls, AStreamRunMakesOneReadAndOneWriteAPieceAndLittleElse) {
#if TASTPATCH_SANITIZED
  GTEST_SKIP() << "a sanitizer's own calls (its checks through a pipe, its signal stacks) "
                  "would be counted with the program's";
#endif
  const StraceProbe probe = probe_strace("it counts the calls");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  ScratchDir dir;
  ScratchDir logs;
  const fs::path log = fs::canonical(logs.path()) / "calls.log";
  dir.write("QBX.EXE", synthetic_exe(kSize, kUnpatched));
  RunOptions options;
  options.env = kUntraceable;
  options.wrapper = {probe.strace->string(), "-f", "-qq", "-y", "-o", log.string()};
  const RunResult run = run_program(dir.path(), options);
  ASSERT_EQ(run.output, kBanner + kBackedUp + kPatchedEnd);

  Calls calls = count_calls(log);
  ASSERT_GT(calls.from_banner, 0) << "nothing traced";
  // The value, the pieces, the value read back.
  EXPECT_EQ(calls.reads_of_exe, kPieces + 2);
  EXPECT_EQ(calls.writes_of_scratch, kPieces);
  EXPECT_LE(calls.all["lseek"], kMostPointerMoves);
  // The backup, its directory after the rename, QBX.EXE.
  EXPECT_EQ(calls.all["fsync"], 3);
  // No terminal: none of its handlers.
  EXPECT_EQ(calls.terminal_handlers, 0);
  EXPECT_LE(calls.from_banner, 2 * kPieces + kBeyondThePieces);
}

}  // namespace
}  // namespace tastpatch::testing
