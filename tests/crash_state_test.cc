// A crash after any call of a whole run on the simulated disk, which keeps what was
// flushed and any prefix of the rest (or any sectors of it): on every disk that can
// survive, and with what the run had printed by then,
// - I1: QBX.EXE is the original or the patched file;
// - I2: if the success line was printed, QBX.EXE is patched;
// - I3: if "fertig" was printed, QBX.BAK is a complete copy;
// - I4: an old QBX.BAK is unchanged or, after a yes to replacing it, a complete copy.
// - I5: a QBX.BAK is there only as the old backup or a complete copy, never in part.
// The same again with the rename of MS-DOS, which deletes the old QBX.BAK before it
// renames the copy: between the two a crash leaves the complete copy under its scratch
// name, and I4 counts that copy as the complete one while no QBX.BAK is there.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "patch/patch_driver.h"
#include "platform/dos_names.h"
#include "platform/sim/sim_platform.h"
#include "runtime/program.h"
#include "tests/support/expected_texts.h"

namespace tastpatch::testing {
namespace {

using platform::sim::Call;
using platform::sim::CrashMode;
using platform::sim::CrashState;

struct Scenario {
  const char* name;
  std::string exe_name;
  std::optional<std::string> backup_name;  // an old backup of that name, if any
  std::string input;
  std::string expected_output;  // of the run without a crash, after the banner
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// How the disk renames: in one step (POSIX), or deleting the old name first (MS-DOS).
enum class Rename { kPosix, kDos };
void PrintTo(Rename rename, std::ostream* out) {
  *out << (rename == Rename::kPosix ? "posix" : "dos");
}
}  // namespace
}  // namespace tastpatch::testing

namespace tastpatch::platform::sim {
void PrintTo(CrashMode mode, std::ostream* out) {
  *out << (mode == CrashMode::kPrefix ? "prefixes" : "sectors");
}
}  // namespace tastpatch::platform::sim

namespace tastpatch::testing {
namespace {

const std::string kYesToReplace = kOverwrite + "j\r\n";

const std::vector<Scenario> kScenarios = {
    {"no_backup", "QBX.EXE", std::nullopt, "", kBackedUp + kPatchedEnd},
    {"old_backup_and_j", "QBX.EXE", "QBX.BAK", "j\r\n",
     kAnnounce + kYesToReplace + "\r\n" + kBackedUp + kPatchedEnd},
    {"old_backup_n_then_j", "QBX.EXE", "QBX.BAK", "n\r\nj\r\n",
     kAnnounce + kOverwrite + "n\r\n" + kGoOn + "j\r\n" + kPatchedEnd},
    {"lower_case_names", "qbx.exe", "qbx.bak", "j\r\n",
     kAnnounce + kYesToReplace + "\r\n" + kBackedUp + kPatchedEnd},
};

constexpr std::string_view kDirectory = "/sim/";

// 180 pieces of the copy; no two sectors alike, so that a sector lost shows.
std::string unpatched_exe() {
  std::string bytes(180000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  const auto value = static_cast<std::uint32_t>(patch::kUnpatchedValue);
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[patch::kPatchPosition - 1 + i] = static_cast<char>(value >> (8 * i));
  }
  return bytes;
}

// The bytes printed, with the line ends and the rest that is not ASCII as escapes.
std::string shown(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (byte < 0x20 || byte >= 0x7F) {
      constexpr std::string_view kHex = "0123456789ABCDEF";
      text += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
    } else {
      text += c;
    }
  }
  return text;
}

// What one file on a surviving disk is.
struct Kind {
  bool original = false;
  bool patched = false;
  bool old_backup = false;
};

// The first disk that broke an invariant, told so that the failure can be read.
struct Violation {
  std::string where;
  std::string disk;
};

class CrashSweep {
 public:
  CrashSweep(const Scenario& scenario, CrashMode mode, Rename rename = Rename::kPosix)
      : scenario_(scenario),
        mode_(mode),
        rename_(rename),
        original_(unpatched_exe()),
        patched_(patched(original_)) {}

  // Runs the scenario once, looking at every disk a crash could leave before each call
  // that may change the disk, and at the end. `prepare` may set faults up.
  void run(const std::function<void(platform::sim::SimFileSystem&)>& prepare = {}) {
    platform::sim::SimPlatform machine;
    machine.files.set_dos_rename(rename_ == Rename::kDos);
    if (prepare) prepare(machine.files);
    machine.console.set_console(platform::StandardHandle::kOutput, false);
    machine.console.set_console(platform::StandardHandle::kInput, false);
    machine.keyboard.redirect_input(scenario_.input);
    machine.files.add_file(scenario_.exe_name, original_);
    if (scenario_.backup_name) machine.files.add_file(*scenario_.backup_name, kOldBackup);
    int calls = 0;
    machine.files.on_each_call([&](Call call) {
      ++calls;
      if (leaves_the_disk_alone(call)) return;
      check_all(machine, "before call " + std::to_string(calls) + " (" + name_of(call) +
                             "), after the output \"" + shown(machine.console.output()) + "\"");
    });
    exit_code_ = runtime::start_program(machine.platform, patch::run_patch);
    machine.files.on_each_call(nullptr);
    check_all(machine, "at the end");
    output_ = machine.console.output();
  }

  [[nodiscard]] int exit_code() const { return exit_code_; }
  [[nodiscard]] const std::string& output() const { return output_; }
  [[nodiscard]] const std::map<std::string, Violation>& violations() const { return violations_; }
  // Disks seen with no QBX.BAK but the complete copy under its scratch name.
  [[nodiscard]] int copies_under_the_scratch_name() const { return scratch_copies_; }

 private:
  [[nodiscard]] static bool leaves_the_disk_alone(Call call) {
    switch (call) {
      case Call::kFullPath:
      case Call::kOpen:
      case Call::kRead:
      case Call::kSeek:
      case Call::kIdentify:
      case Call::kSearch:
        return true;
      default:
        return false;
    }
  }

  [[nodiscard]] static std::string name_of(Call call) {
    switch (call) {
      case Call::kCreate:
        return "create";
      case Call::kClose:
        return "close";
      case Call::kWrite:
        return "write";
      case Call::kRemove:
        return "remove";
      case Call::kFlush:
        return "flush";
      case Call::kRename:
        return "rename";
      case Call::kFlushDirectory:
        return "directory flush";
      default:
        return "call kind " + std::to_string(static_cast<int>(call));
    }
  }

  void check_all(const platform::sim::SimPlatform& machine, const std::string& where) {
    const std::string& out = machine.console.output();
    const bool success = out.find(kPatchedEnd) != std::string::npos;
    const bool done = out.find(kDone) != std::string::npos;
    const bool yes = out.find(kYesToReplace) != std::string::npos;
    // Each version of a file is compared once per moment.
    std::map<std::pair<const char*, std::size_t>, Kind> kinds;
    const auto kind_of = [&](std::string_view bytes) {
      const auto key = std::pair(bytes.data(), bytes.size());
      auto found = kinds.find(key);
      if (found == kinds.end()) {
        found = kinds.emplace(key, Kind{bytes == original_, bytes == patched_, bytes == kOldBackup})
                    .first;
      }
      return found->second;
    };
    machine.files.for_each_crash_state(mode_, [&](const CrashState& disk) {
      std::optional<std::string_view> exe;
      std::vector<std::string_view> backups;
      bool scratch_copy = false;
      for (const auto& [path, bytes] : disk) {
        if (!path.starts_with(kDirectory)) continue;
        const std::string_view name = std::string_view(path).substr(kDirectory.size());
        if (platform::equal_ignoring_case(name, "QBX.EXE")) exe = bytes;
        if (platform::equal_ignoring_case(name, "QBX.BAK")) backups.push_back(bytes);
        if (name == "QBXBAK.TMP") scratch_copy = kind_of(bytes).original;
      }
      // The copy stands complete under its scratch name between the delete and the rename.
      const bool copy_kept_aside = rename_ == Rename::kDos && backups.empty() && scratch_copy;
      if (copy_kept_aside) ++scratch_copies_;
      const auto violated = [&](const char* invariant) {
        if (!violations_.contains(invariant)) {
          violations_[invariant] = Violation{where, describe(disk, kind_of)};
        }
      };
      const bool exe_patched = exe && kind_of(*exe).patched;
      if (!exe || !(kind_of(*exe).original || exe_patched)) violated("I1");
      if (success && !exe_patched) violated("I2");
      const bool complete_backup = backups.size() == 1 && kind_of(backups[0]).original;
      if (done && !complete_backup) violated("I3");
      if (scenario_.backup_name) {
        const bool old_kept = backups.size() == 1 && kind_of(backups[0]).old_backup;
        if (!old_kept && !(yes && (complete_backup || copy_kept_aside))) violated("I4");
      }
      const bool old_or_complete =
          backups.size() == 1 && (kind_of(backups[0]).old_backup || complete_backup);
      if (!backups.empty() && !old_or_complete) violated("I5");
    });
  }

  template <typename KindOf>
  [[nodiscard]] static std::string describe(const CrashState& disk, const KindOf& kind_of) {
    std::string text;
    for (const auto& [path, bytes] : disk) {
      const Kind kind = kind_of(bytes);
      text += " " + path + ": " + std::to_string(bytes.size()) + " bytes" +
              (kind.original     ? ", the original"
               : kind.patched    ? ", patched"
               : kind.old_backup ? ", the old backup"
                                 : "") +
              ";";
    }
    return text.empty() ? " no file" : text;
  }

  const Scenario& scenario_;
  CrashMode mode_;
  Rename rename_;
  std::string original_;
  std::string patched_;
  int exit_code_ = -1;
  std::string output_;
  std::map<std::string, Violation> violations_;
  int scratch_copies_ = 0;
};

// The simulated disk itself: what it keeps of unflushed writes and directory changes.
TEST(SimulatedCrash, KeepsWhatWasFlushedAndAPrefixOfTheRest) {
  platform::sim::SimFileSystem files;
  files.add_file("OLD", "old");
  const auto disks = [&](CrashMode mode) {
    std::set<std::map<std::string, std::string>> seen;
    files.for_each_crash_state(mode, [&](const CrashState& disk) {
      std::map<std::string, std::string> copy;
      for (const auto& [path, bytes] : disk) copy[path] = std::string(bytes);
      seen.insert(copy);
    });
    return seen;
  };
  using Disks = std::set<std::map<std::string, std::string>>;
  EXPECT_EQ(disks(CrashMode::kPrefix), (Disks{{{"/sim/OLD", "old"}}}));

  ASSERT_TRUE(files.remove("/sim/OLD").ok());
  const auto created = files.create("/sim/NEW");
  ASSERT_TRUE(created.ok());
  const std::string sector(512, 'a');
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(files.write(created.value(), std::as_bytes(std::span(sector))).ok());
  }
  // The delete and the create, in this order; the writes each whole, in order.
  EXPECT_EQ(disks(CrashMode::kPrefix), (Disks{{{"/sim/OLD", "old"}},
                                              {},
                                              {{"/sim/NEW", ""}},
                                              {{"/sim/NEW", sector}},
                                              {{"/sim/NEW", sector + sector}}}));
  // Any sector, the file at its new length.
  const std::string zeros(512, '\0');
  EXPECT_EQ(disks(CrashMode::kSectors), (Disks{{{"/sim/OLD", "old"}},
                                               {},
                                               {{"/sim/NEW", zeros + zeros}},
                                               {{"/sim/NEW", sector + zeros}},
                                               {{"/sim/NEW", zeros + sector}},
                                               {{"/sim/NEW", sector + sector}}}));
  // The close flushes the file; the entry create() made waits for its directory's flush.
  ASSERT_TRUE(files.close(created.value()).ok());
  const Disks closed = {{{"/sim/OLD", "old"}}, {}, {{"/sim/NEW", sector + sector}}};
  EXPECT_EQ(disks(CrashMode::kPrefix), closed);
  EXPECT_EQ(disks(CrashMode::kSectors), closed);
  ASSERT_TRUE(files.flush_directory("/sim/NEW").ok());
  EXPECT_EQ(disks(CrashMode::kPrefix), (Disks{{{"/sim/NEW", sector + sector}}}));
  EXPECT_EQ(disks(CrashMode::kSectors), (Disks{{{"/sim/NEW", sector + sector}}}));

  // A write over what is there, unflushed, keeps the bytes it wrote over.
  const auto opened = files.open("/sim/NEW", platform::Access::kReadWrite);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(files.seek(opened.value(), 510, platform::Origin::kStart).ok());
  ASSERT_TRUE(files.write(opened.value(), std::as_bytes(std::span(std::string_view("bbbb")))).ok());
  std::string torn = sector + sector;
  torn.replace(510, 2, "bb");
  std::string whole = torn;
  whole.replace(512, 2, "bb");
  EXPECT_EQ(disks(CrashMode::kPrefix),
            (Disks{{{"/sim/NEW", sector + sector}}, {{"/sim/NEW", whole}}}));
  EXPECT_EQ(disks(CrashMode::kSectors), (Disks{{{"/sim/NEW", sector + sector}},
                                               {{"/sim/NEW", torn}},
                                               {{"/sim/NEW", sector + whole.substr(512)}},
                                               {{"/sim/NEW", whole}}}));
  ASSERT_TRUE(files.close(opened.value()).ok());
  EXPECT_EQ(disks(CrashMode::kPrefix), (Disks{{{"/sim/NEW", whole}}}));

  // A flush makes a new file's bytes durable, not its entry; a rename over a name is one
  // more change of the directory, and the flush of the directory makes both durable.
  const auto temporary = files.create("/sim/TMP");
  ASSERT_TRUE(temporary.ok());
  const std::string_view fresh = "new";
  ASSERT_TRUE(files.write(temporary.value(), std::as_bytes(std::span(fresh))).ok());
  ASSERT_TRUE(files.flush(temporary.value()).ok());
  EXPECT_EQ(disks(CrashMode::kPrefix),
            (Disks{{{"/sim/NEW", whole}}, {{"/sim/NEW", whole}, {"/sim/TMP", "new"}}}));
  ASSERT_TRUE(files.close(temporary.value()).ok());
  ASSERT_TRUE(files.rename("/sim/TMP", "/sim/NEW").ok());
  EXPECT_EQ(disks(CrashMode::kPrefix), (Disks{{{"/sim/NEW", whole}},
                                              {{"/sim/NEW", whole}, {"/sim/TMP", "new"}},
                                              {{"/sim/NEW", "new"}}}));
  ASSERT_TRUE(files.flush_directory("/sim/NEW").ok());
  EXPECT_EQ(disks(CrashMode::kPrefix), (Disks{{{"/sim/NEW", "new"}}}));
}

// The same disk renaming as MS-DOS: the old file goes first, a change of its own, and a
// read-only one refuses with nothing done.
TEST(SimulatedCrash, ARenameAsOnDosDeletesTheOldNameFirst) {
  platform::sim::SimFileSystem files;
  files.set_dos_rename(true);
  files.add_file("OLD", "old");
  files.add_file("TMP", "new");
  files.add_file("KEPT", "kept", true);
  using Disks = std::set<std::map<std::string, std::string>>;
  const auto disks = [&] {
    Disks seen;
    files.for_each_crash_state(CrashMode::kPrefix, [&](const CrashState& disk) {
      std::map<std::string, std::string> copy;
      for (const auto& [path, bytes] : disk) copy[path] = std::string(bytes);
      copy.erase("/sim/KEPT");
      seen.insert(copy);
    });
    return seen;
  };
  const auto refused = files.rename("/sim/TMP", "/sim/KEPT");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().refusal, platform::Refusal::kAccessDenied);
  EXPECT_EQ(files.contents("KEPT"), "kept");
  ASSERT_TRUE(files.rename("/sim/TMP", "/sim/OLD").ok());
  EXPECT_EQ(files.contents("OLD"), "new");
  EXPECT_EQ(disks(), (Disks{{{"/sim/OLD", "old"}, {"/sim/TMP", "new"}},
                            {{"/sim/TMP", "new"}},
                            {{"/sim/OLD", "new"}}}));
}

class CrashStates : public ::testing::TestWithParam<std::tuple<Scenario, CrashMode, Rename>> {};

TEST_P(CrashStates, HoldTheInvariants) {
  const auto& [scenario, mode, rename] = GetParam();
  CrashSweep sweep(scenario, mode, rename);
  sweep.run();
  // The run itself, without a crash, is the normal one.
  EXPECT_EQ(sweep.exit_code(), 0);
  EXPECT_EQ(sweep.output(), kBanner + scenario.expected_output);
  for (const auto& [invariant, violation] : sweep.violations()) {
    ADD_FAILURE() << invariant << " fails first " << violation.where << ", on the disk"
                  << violation.disk;
  }
  // Where an old backup is replaced in two steps, the sweep sees the disk between them.
  const bool replaced =
      scenario.expected_output.find(kYesToReplace + "\r\n" + kBackedUp) != std::string::npos;
  if (rename == Rename::kDos && replaced) {
    EXPECT_GT(sweep.copies_under_the_scratch_name(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, CrashStates,
    ::testing::Combine(::testing::ValuesIn(kScenarios),
                       ::testing::Values(CrashMode::kPrefix, CrashMode::kSectors),
                       ::testing::Values(Rename::kPosix, Rename::kDos)),
    [](const ::testing::TestParamInfo<std::tuple<Scenario, CrashMode, Rename>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == CrashMode::kPrefix ? "_prefixes" : "_sectors") +
             (std::get<2>(info.param) == Rename::kPosix ? "" : "_dos");
    });

// MS-DOS deletes the old backup, and then the rename is refused: the run reports, and
// the complete copy stays under its scratch name, on every disk a crash may leave.
TEST(CrashStatesDos, ARenameRefusedAfterTheDeleteKeepsTheCopy) {
  const Scenario& scenario = kScenarios[1];
  ASSERT_EQ(std::string(scenario.name), "old_backup_and_j");
  CrashSweep sweep(scenario, CrashMode::kPrefix, Rename::kDos);
  sweep.run([](platform::sim::SimFileSystem& files) {
    files.fail(Call::kRename, platform::SystemError{platform::Refusal::kAccessDenied});
  });
  EXPECT_EQ(sweep.exit_code(), 255);
  EXPECT_EQ(sweep.output(), kBanner + kAnnounce + kYesToReplace + "\r\n" + kAnnounce +
                                report("Path/File access error", kAtBackup));
  for (const auto& [invariant, violation] : sweep.violations()) {
    ADD_FAILURE() << invariant << " fails first " << violation.where << ", on the disk"
                  << violation.disk;
  }
  EXPECT_GT(sweep.copies_under_the_scratch_name(), 0);
}

// The next run on the disk that a crash between the delete and the rename leaves: with no
// backup to ask about, the copy under the scratch name is cleared as any leftover and made
// again from QBX.EXE, which is still the original, and the run ends as a first run does.
TEST(CrashStatesDos, TheNextRunMakesTheCopyLeftAsideAgain) {
  const std::string original = unpatched_exe();
  for (const Rename rename : {Rename::kPosix, Rename::kDos}) {
    SCOPED_TRACE(rename == Rename::kPosix ? "posix" : "dos");
    platform::sim::SimPlatform machine;
    machine.files.set_dos_rename(rename == Rename::kDos);
    machine.console.set_console(platform::StandardHandle::kOutput, false);
    machine.console.set_console(platform::StandardHandle::kInput, false);
    machine.files.add_file("QBX.EXE", original);
    machine.files.add_file("QBXBAK.TMP", original);
    EXPECT_EQ(runtime::start_program(machine.platform, patch::run_patch), 0);
    EXPECT_EQ(machine.console.output(), kBanner + kBackedUp + kPatchedEnd);
    EXPECT_TRUE(machine.files.contents("QBX.BAK") == original);
    EXPECT_TRUE(machine.files.contents("QBX.EXE") == patched(original));
    EXPECT_FALSE(machine.files.exists("QBXBAK.TMP"));
  }
}

}  // namespace
}  // namespace tastpatch::testing
