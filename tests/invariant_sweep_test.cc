// The invariants of the built program, whatever fails: for the main scenarios, every kind
// of system call a normal run makes on its files fails in turn at several of its
// occurrences (strace's fault injection), a file-size limit is swept across the last
// piece of the copy and the four patch bytes, a memory limit across what a run needs,
// and SIGKILL is sent at points across a run on a large file. After each run:
// - QBX.EXE is as before or exactly patched; no file but QBX.EXE and QBX.BAK is there,
//   but for the complete copy under its scratch name when the rename was refused;
// - the success line only with the patch in place and as the last output;
// - "fertig" only after a complete copy; an old backup changed only after a yes, and a
//   read-only one never; QBX.BAK never a part of a copy;
// - nothing on standard error, no signal, exit code 0 or 255, a report line at 255;
// - an exit code 0, and any run whose only fault was EINTR, is the normal run exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"

namespace tastpatch::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 180000;  // 180 pieces of the copy

struct Scenario {
  const char* name;
  std::string exe_name;
  std::optional<std::string> backup_name;  // an old backup of that name, if any
  bool read_only_backup;
  std::string input;
  bool overwrite;  // the first reply is a yes to replacing the old backup
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

const std::vector<Scenario> kScenarios = {
    {"no_backup", "QBX.EXE", std::nullopt, false, "", false},
    {"old_backup_and_j", "QBX.EXE", "QBX.BAK", false, "j\r\n", true},
    {"old_backup_n_then_j", "QBX.EXE", "QBX.BAK", false, "n\r\nj\r\n", false},
    {"read_only_old_backup", "QBX.EXE", "QBX.BAK", true, "j\r\n", true},
    {"lower_case_names", "qbx.exe", "qbx.bak", false, "j\r\n", true},
};

// No command in front of the program.
std::vector<std::string> unwrapped(const fs::path&) { return {}; }

// What a run left behind.
struct Outcome {
  RunResult run;
  std::map<std::string, std::string> files;  // every name in the directory, with its bytes
};

class Sweep {
 public:
  explicit Sweep(const Scenario& scenario, std::size_t size = kSize)
      : scenario_(scenario), original_(synthetic_exe(size, kUnpatched)) {}

  [[nodiscard]] const std::string& original() const { return original_; }

  // Runs the scenario in a fresh directory; `wrap` gives the command in front of the
  // program for that directory, and `options` gives the rest of the run's settings (its
  // limits); input, wrapper and environment are the sweep's own.
  template <typename Wrap>
  [[nodiscard]] Outcome run(Wrap wrap, RunOptions options = {}) const {
    ScratchDir dir;
    dir.write(scenario_.exe_name, original_);
    if (scenario_.backup_name) {
      dir.write(*scenario_.backup_name, kOldBackup);
      if (scenario_.read_only_backup) {
        fs::permissions(dir / *scenario_.backup_name, fs::perms::owner_read);
      }
    }
    options.input = scenario_.input;
    options.wrapper = wrap(fs::canonical(dir.path()));
    if (!options.wrapper.empty()) options.env = kUntraceable;
    Outcome outcome{run_program(dir.path(), options), {}};
    for (const std::string& name : dir.names()) outcome.files[name] = dir.read(name).value_or("");
    return outcome;
  }

  [[nodiscard]] Outcome normal_run() const { return run(unwrapped); }

  // The invariants, after any fault.
  void check(const Outcome& outcome) const {
    const RunResult& run = outcome.run;
    const std::string& out = run.output;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.signal, 0);
    EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 255) << "exit code " << run.exit_code;
    // The old backup, or the new one made once it is deleted: never both.
    std::string backup_name = scenario_.backup_name.value_or("QBX.BAK");
    int backups = 0;
    for (const auto& [name, bytes] : outcome.files) {
      const bool backup = name == backup_name || name == "QBX.BAK";
      if (backup) {
        ++backups;
        backup_name = name;
      }
      if (name == "QBXBAK.TMP") {
        EXPECT_TRUE(bytes == original_ && run.exit_code == 255) << "a scratch file left";
        continue;
      }
      EXPECT_TRUE(name == scenario_.exe_name || backup) << "a file " << name;
    }
    EXPECT_LE(backups, 1) << "a second backup beside the first";
    const auto exe = outcome.files.find(scenario_.exe_name);
    ASSERT_NE(exe, outcome.files.end()) << "QBX.EXE is gone";
    const bool is_patched = exe->second == patched(original_);
    EXPECT_TRUE(is_patched || exe->second == original_) << "QBX.EXE is neither before nor after";
    EXPECT_EQ(out.find(kNotFound), std::string::npos);
    EXPECT_EQ(out.find("schon gepatcht"), std::string::npos);
    EXPECT_EQ(out.find("Falsche Datei"), std::string::npos);
    if (out.find(kPatchedEnd) != std::string::npos) {
      EXPECT_TRUE(is_patched) << "success told without the patch";
      EXPECT_TRUE(out.ends_with(kPatchedEnd)) << "the success line is not the last";
    }
    const auto backup = outcome.files.find(backup_name);
    const std::optional<std::string> backup_bytes =
        backup == outcome.files.end() ? std::nullopt : std::optional(backup->second);
    if (out.find(kDone) != std::string::npos) {
      EXPECT_TRUE(backup_bytes == original_) << "\"fertig\" without a complete copy";
    }
    if (scenario_.backup_name && (!scenario_.overwrite || scenario_.read_only_backup)) {
      EXPECT_EQ(backup_bytes, kOldBackup) << "the old backup changed";
    } else if (backup_bytes) {
      EXPECT_TRUE(*backup_bytes == kOldBackup || *backup_bytes == original_)
          << "QBX.BAK is a part of a copy";
    }
    if (run.exit_code == 255) {
      static const std::regex kReport(
          "\r\n[A-Za-z/ -]+ in module TORNAVEL at address [0-9A-F]{4}:[0-9A-F]{4}\r\n$");
      EXPECT_TRUE(std::regex_search(out, kReport)) << "no report at the end";
    }
  }

  // A run that must be the normal one exactly.
  static void expect_same(const Outcome& outcome, const Outcome& normal) {
    EXPECT_EQ(outcome.run.output, normal.run.output);
    EXPECT_EQ(outcome.run.exit_code, normal.run.exit_code);
    EXPECT_TRUE(outcome.files == normal.files) << "the files differ from the normal run's";
  }

 private:
  const Scenario& scenario_;
  std::string original_;
};

// strace in front of the program, tracing only calls on the scenario's files and their
// directory, so that the dynamic loader's calls are left alone.
std::vector<std::string> traced(const fs::path& strace, const fs::path& dir,
                                const std::vector<std::string>& options, bool on_paths = true) {
  std::vector<std::string> words = {strace.string(), "-f", "-qq"};
  words.insert(words.end(), options.begin(), options.end());
  if (on_paths) {
    for (const char* name : {"", "QBX.EXE", "QBX.BAK", "qbx.exe", "qbx.bak", "QBXBAK.TMP"}) {
      words.push_back("-P");
      words.push_back((*name == '\0' ? dir : dir / name).string());
    }
  }
  return words;
}

// How often the normal run makes each call on the files: the name of every line of
// strace's log, counted.
std::map<std::string, int> calls_of(const fs::path& strace, const Sweep& sweep,
                                    const std::vector<std::string>& filter, bool on_paths) {
  ScratchDir logs;
  const fs::path log = fs::canonical(logs.path()) / "calls.log";
  const Outcome outcome = sweep.run([&](const fs::path& dir) {
    std::vector<std::string> options = {"-o", log.string()};
    options.insert(options.end(), filter.begin(), filter.end());
    return traced(strace, dir, options, on_paths);
  });
  std::map<std::string, int> counts;
  std::ifstream in(log);
  std::string line;
  static const std::regex kCall(R"(^\d+\s+([a-z0-9_]+)\()");
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_search(line, match, kCall)) ++counts[match[1]];
  }
  return counts;
}

// Every occurrence of a call made a few times; of one made for every piece of the copy,
// the first three, one in the middle and the last two.
std::vector<int> occurrences(int count) {
  constexpr int kEvery = 24;
  std::set<int> chosen;
  for (const int n : {1, 2, 3, count / 2, count - 1, count}) {
    if (n >= 1 && n <= count) chosen.insert(n);
  }
  for (int n = 1; count <= kEvery && n <= count; ++n) chosen.insert(n);
  return {chosen.begin(), chosen.end()};
}

std::vector<std::string> errors_for(const std::string& call) {
  std::vector<std::string> errors = {"EIO", "EINTR"};
  if (call == "write") errors.push_back("ENOSPC");
  if (call == "openat") errors.push_back("EMFILE");
  if (call == "newfstatat" || call == "getdents64") errors.push_back("ENOMEM");
  return errors;
}

class FailedCalls : public ::testing::TestWithParam<Scenario> {};

TEST_P(FailedCalls, HoldTheInvariants) {
  const StraceProbe probe = probe_strace("it injects the faults");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  const fs::path& strace = *probe.strace;
  const Sweep sweep(GetParam());
  const Outcome normal = sweep.normal_run();
  sweep.check(normal);

  // The calls on the files, and getcwd, which names none and which the loader never makes.
  std::map<std::string, int> on_files = calls_of(strace, sweep, {"-etrace=all"}, true);
  ASSERT_GT(on_files["openat"], 0) << "nothing traced";
  const std::map<std::string, int> directory_calls =
      calls_of(strace, sweep, {"-etrace=getcwd"}, false);
  // Each of `counts`' calls failing at its chosen occurrences with each of its errors.
  const auto fail_each = [&](const std::map<std::string, int>& counts, bool on_paths,
                             const auto& errors_of) {
    for (const auto& entry : counts) {
      // Named, not bound: clang before 16 cannot capture a structured binding.
      const std::string& call = entry.first;
      const int count = entry.second;
      for (const int when : occurrences(count)) {
        for (const std::string& error : errors_of(call)) {
          SCOPED_TRACE(call + " #" + std::to_string(when) + " of " + std::to_string(count) +
                       " fails with " + error);
          const Outcome outcome = sweep.run([&](const fs::path& dir) {
            return traced(
                strace, dir,
                {"-o", "/dev/null", "-etrace=" + call,
                 "-einject=" + call + ":error=" + error + ":when=" + std::to_string(when)},
                on_paths);
          });
          sweep.check(outcome);
          if (error == "EINTR" || outcome.run.exit_code == 0) Sweep::expect_same(outcome, normal);
        }
      }
    }
  };
  fail_each(on_files, true, errors_for);
  fail_each(directory_calls, false, [](const std::string&) {
    return std::vector<std::string>{"EIO", "EINTR", "ENOMEM"};
  });
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FailedCalls, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

// The new QBX.BAK's directory entry is flushed before "fertig"; a file system that cannot
// flush a directory at all (EINVAL) is passed over, any other failure there is a report.
TEST(InvariantSweep, TheNewBackupsDirectoryIsFlushed) {
  const StraceProbe probe = probe_strace("it injects the faults");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  const fs::path& strace = *probe.strace;
  const Sweep sweep(kScenarios[0]);
  const Outcome normal = sweep.normal_run();
  ScratchDir logs;
  const fs::path log = fs::canonical(logs.path()) / "fsync.log";
  fs::path traced_dir;
  const Outcome flushed = sweep.run([&](const fs::path& dir) {
    traced_dir = dir;
    return traced(strace, dir, {"-y", "-o", log.string(), "-efsync", "-P", dir.string()}, false);
  });
  Sweep::expect_same(flushed, normal);
  std::ifstream in(log);
  const std::string calls((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(calls.find("fsync("), std::string::npos) << "the directory is never flushed";
  EXPECT_NE(calls.find("<" + traced_dir.string() + ">) = 0"), std::string::npos) << calls;

  const auto directory_flush_fails = [&](const std::string& error) {
    return sweep.run([&](const fs::path& dir) {
      return traced(
          strace, dir,
          {"-o", "/dev/null", "-efsync", "-einject=fsync:error=" + error, "-P", dir.string()},
          false);
    });
  };
  Sweep::expect_same(directory_flush_fails("EINVAL"), normal);
  const Outcome failed = directory_flush_fails("EIO");
  sweep.check(failed);
  EXPECT_EQ(failed.run.output, kBanner + kAnnounce + report("Device I/O error", kAtBackup));
  EXPECT_EQ(failed.run.exit_code, 255);
}

// A file-size limit across the last piece of the copy and across the four patch bytes.
TEST(InvariantSweep, FileSizeLimits) {
  for (const Scenario& scenario : {kScenarios[0], kScenarios[2]}) {
    const Sweep sweep(scenario);
    std::vector<std::uint64_t> limits;
    for (std::uint64_t limit = kSize - 1000; limit <= kSize; limit += 125) limits.push_back(limit);
    for (std::uint64_t limit = kValueOffset - 1; limit <= kValueOffset + 4; ++limit) {
      limits.push_back(limit);
    }
    for (const std::uint64_t limit : limits) {
      SCOPED_TRACE(std::string(scenario.name) + ", limit " + std::to_string(limit));
      RunOptions options;
      options.file_size_limit = limit;
      sweep.check(sweep.run(unwrapped, options));
    }
  }
}

// A limit on the data segment from below what a run needs up to what it needs.
TEST(InvariantSweep, MemoryLimits) {
  const Sweep sweep(kScenarios[1]);
  const Outcome normal = sweep.normal_run();
  const auto under = [&](std::uint64_t limit) {
    RunOptions options;
    options.data_limit = limit;
    return sweep.run(unwrapped, options);
  };
  // The least limit that the normal run needs, to 4 KiB.
  std::uint64_t low = 0;
  std::uint64_t high = std::uint64_t{1} << 30;
  if (under(high).run.output != normal.run.output) {
    GTEST_SKIP() << "the program does not run under a data limit here (a sanitizer's shadow?)";
  }
  while (high - low > 4096) {
    const std::uint64_t middle = low + (high - low) / 2;
    (under(middle).run.output == normal.run.output ? high : low) = middle;
  }
  int reported = 0;
  constexpr std::uint64_t kSwept = std::uint64_t{256} * 1024;
  for (std::uint64_t limit = high > kSwept ? high - kSwept : 0; limit <= high; limit += 8192) {
    SCOPED_TRACE("data limit " + std::to_string(limit));
    const Outcome outcome = under(limit);
    // Below what the dynamic loader needs the program never starts.
    if (outcome.run.exit_code == 127 && !outcome.run.errors.empty()) continue;
    sweep.check(outcome);
    if (outcome.run.exit_code == 255) {
      ++reported;
      EXPECT_TRUE(outcome.run.output.find("Out of memory in module TORNAVEL") != std::string::npos)
          << outcome.run.output;
    } else {
      Sweep::expect_same(outcome, normal);
    }
  }
  EXPECT_GT(reported, 0) << "no limit ran out of memory inside the program";
}

// SIGKILL at points across a run on a large file: whatever is cut short, QBX.EXE is as
// before or patched, QBX.BAK the old backup or a complete copy, and the scratch file at
// most a part of the copy.
TEST(InvariantSweep, KilledAtPointsAcrossALargeRun) {
  const StraceProbe probe = probe_strace("it injects the faults");
  if (!probe.strace) GTEST_SKIP() << probe.reason;
  const fs::path& strace = *probe.strace;
  constexpr std::size_t kLarge = 8 << 20;
  constexpr int kPieces = static_cast<int>(kLarge / 1000) + 1;
  struct Point {
    std::string call;
    std::string file;
    int when;
  };
  const std::vector<Point> points = {
      {"write", "QBXBAK.TMP", 1},       {"write", "QBXBAK.TMP", kPieces / 2},
      {"write", "QBXBAK.TMP", kPieces}, {"fsync", "QBXBAK.TMP", 1},
      {"renameat2", "QBXBAK.TMP", 1},   {"fsync", "", 1},
      {"write", "QBX.EXE", 1},          {"read", "QBX.EXE", kPieces + 2},
      {"fsync", "QBX.EXE", 1},          {"close", "QBX.EXE", 1},
  };
  for (const Scenario& scenario : {kScenarios[0], kScenarios[1]}) {
    const Sweep sweep(scenario, kLarge);
    for (const Point& point : points) {
      SCOPED_TRACE(std::string(scenario.name) + ": " + point.call + " #" +
                   std::to_string(point.when) + " on '" + point.file + "'");
      const Outcome outcome = sweep.run([&](const fs::path& dir) {
        return traced(strace, dir,
                      {"-o", "/dev/null", "-e" + point.call,
                       "-einject=" + point.call + ":signal=KILL:when=" + std::to_string(point.when),
                       "-P", (point.file.empty() ? dir : dir / point.file).string()},
                      false);
      });
      EXPECT_EQ(outcome.run.signal, SIGKILL) << "the run was not cut short there";
      const auto exe = outcome.files.find("QBX.EXE");
      ASSERT_NE(exe, outcome.files.end());
      EXPECT_TRUE(exe->second == sweep.original() || exe->second == patched(sweep.original()))
          << "QBX.EXE is a mix";
      const auto backup = outcome.files.find("QBX.BAK");
      if (backup != outcome.files.end()) {
        EXPECT_TRUE(backup->second == sweep.original() ||
                    (scenario.backup_name && backup->second == kOldBackup))
            << "QBX.BAK is neither the old backup nor a complete copy";
      } else {
        EXPECT_FALSE(scenario.backup_name) << "the old backup is lost";
      }
      if (const auto scratch = outcome.files.find("QBXBAK.TMP"); scratch != outcome.files.end()) {
        EXPECT_TRUE(sweep.original().starts_with(scratch->second)) << "QBXBAK.TMP is no part";
      }
      EXPECT_LE(outcome.files.size(), 3U);
    }
  }
}

}  // namespace
}  // namespace tastpatch::testing
