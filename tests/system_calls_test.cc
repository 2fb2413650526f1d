// The system calls of a run on streams, counted by strace: what the work needs and little
// more. A count is the same on every machine, unlike a time; the loader's calls before
// main vary with the build and are left out, all from the banner on are counted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"

namespace tastpatch::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 409600;          // 400 KiB
constexpr int kPieces = (kSize + 999) / 1000;  // of the copy, the last one short
constexpr int kBeyondThePieces = 70;           // the rest from the banner on
constexpr int kMostSignalActions = 3;          // SIGPIPE, SIGXFSZ, SIGINT
constexpr int kMostPointerMoves = 7;           // lseek, all in all

// What a traced run did, counted.
struct Calls {
  std::map<std::string, int> all;  // by name, from the banner on
  int signal_actions = 0;          // rt_sigaction, the whole run
  int reads_of_exe = 0;            // read on QBX.EXE
  int writes_of_scratch = 0;       // write on QBXBAK.TMP
  int from_banner = 0;
};

[[nodiscard]] Calls count_calls(const fs::path& log) {
  Calls calls;
  std::ifstream in(log);
  std::string line;
  static const std::regex kCall(R"(^\d+\s+([a-z0-9_]+)\((\d+<([^>]*)>)?)");
  bool banner_seen = false;
  std::smatch match;
  while (std::getline(in, line)) {
    if (!std::regex_search(line, match, kCall)) continue;
    const std::string name = match[1];
    const std::string path = match[3];
    if (name == "rt_sigaction") ++calls.signal_actions;
    if (!banner_seen && name == "write" && line.find("Tastaturpatch") != std::string::npos) {
      banner_seen = true;
    }
    if (!banner_seen) continue;
    ++calls.all[name];
    ++calls.from_banner;
    if (name == "read" && path.ends_with("/QBX.EXE")) ++calls.reads_of_exe;
    if (name == "write" && path.ends_with("/QBXBAK.TMP")) ++calls.writes_of_scratch;
  }
  return calls;
}

TEST(SystemCalls, AStreamRunMakesOneReadAndOneWriteAPieceAndLittleElse) {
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
  EXPECT_LE(calls.signal_actions, kMostSignalActions);
  EXPECT_LE(calls.from_banner, 2 * kPieces + kBeyondThePieces);
}

}  // namespace
}  // namespace tastpatch::testing
