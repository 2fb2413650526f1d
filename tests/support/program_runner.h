// Runs the built program as a user would: in a scratch directory, given bytes on standard
// input, every byte of standard output captured, under limits or behind a tracer; and makes
// the synthetic stand-ins for QBX.EXE and the directories the tests run it in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tastpatch::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }
  void write(const std::string& name, const std::string& bytes) const;
  [[nodiscard]] std::optional<std::string> read(const std::string& name) const;
  // The names in the directory, sorted.
  [[nodiscard]] std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

struct RunOptions {
  std::string input;                        // standard input, a pipe closed after these bytes
  std::vector<std::string> arguments = {};  // the program's command line after its name
  std::vector<std::string> env = {};        // the whole environment
  bool close_output = false;                // standard output a pipe whose reader is gone
  // Limits set in the child before it starts the program, as by `ulimit -f` and `ulimit -n`.
  std::optional<std::uint64_t> file_size_limit = std::nullopt;  // in bytes
  std::optional<std::uint64_t> open_file_limit = std::nullopt;  // highest descriptor + 1
  std::optional<std::uint64_t> data_limit = std::nullopt;       // heap and data, in bytes
  // Standard descriptors (0, 1, 2) closed before the program starts, as by `>&-`.
  std::vector<int> closed = {};
  // A command run in front of the program, which is then its last argument; its first
  // word is a path to an executable, since the environment may have no PATH.
  std::vector<std::string> wrapper = {};
};

struct RunResult {
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to standard error
  int exit_code = -1;  // -1 when the program did not exit normally
  int signal = 0;      // the signal that ended it, if any
};

// `words` as exec takes them: pointers into the strings, null at the end. The strings must
// outlive the pointers.
[[nodiscard]] std::vector<char*> exec_words(const std::vector<std::string>& words);

// Runs the program in `dir` and waits for it to end.
[[nodiscard]] RunResult run_program(const std::filesystem::path& dir,
                                    const RunOptions& options = {});

// The absolute path of `name` on this process's PATH; nullopt when it is not there.
[[nodiscard]] std::optional<std::filesystem::path> find_executable(const std::string& name);

// LeakSanitizer, when the program is built with it, cannot work under a tracer.
inline const std::vector<std::string> kUntraceable = {"ASAN_OPTIONS=detect_leaks=0"};

// strace, when it is installed and can trace the program here; otherwise the reason to
// skip, which for a missing strace ends with `purpose`, what the test needs it for.
struct StraceProbe {
  std::optional<std::filesystem::path> strace;
  std::string reason;
};
[[nodiscard]] StraceProbe probe_strace(const std::string& purpose);

// A wrapper that runs the program under `strace` with `options` (what to trace, what to
// inject), following its children, for the calls on `path` only; the trace is thrown away.
[[nodiscard]] std::vector<std::string> quiet_strace(const std::filesystem::path& strace,
                                                    std::vector<std::string> options,
                                                    const std::filesystem::path& path);

// A stand-in for QBX.EXE: `size` bytes of a fixed pseudo-random pattern with
// `value` stored little-endian at byte position 175503 (counted from 1), as
// far as the size allows.
[[nodiscard]] std::string synthetic_exe(std::size_t size, std::uint32_t value);

inline constexpr std::size_t kValueOffset = 175502;  // the value's offset from 0
inline constexpr std::uint32_t kUnpatched = 0x1C007190;
inline constexpr std::uint32_t kPatched = 0x14006180;

// A scratch directory with an unpatched QBX.EXE of `size` bytes beside an old QBX.BAK: a
// run there asks whether to overwrite the backup.
class OldBackupDir : public ScratchDir {
 public:
  explicit OldBackupDir(std::size_t size = 200000);

  [[nodiscard]] const std::string& original() const { return original_; }
  // Both files as they were.
  [[nodiscard]] ::testing::AssertionResult untouched() const { return files(false); }
  // QBX.EXE patched, and QBX.BAK a copy of the original.
  [[nodiscard]] ::testing::AssertionResult backup_replaced() const { return files(true); }

 private:
  [[nodiscard]] ::testing::AssertionResult files(bool replaced) const;

  std::string original_;
};

}  // namespace tastpatch::testing
