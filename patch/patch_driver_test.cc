#include "patch/patch_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "runtime/program.h"
#include "tests/support/expected_texts.h"

namespace tastpatch::patch {
namespace {

using platform::DeviceReport;
using platform::ExtendedError;
using platform::Refusal;
using platform::SystemError;
using platform::sim::Call;
// The texts a run writes, and the places its reports name (kAt...).
using namespace tastpatch::testing;

constexpr std::size_t kOffset = kPatchPosition - 1;

std::string file_with(std::uint32_t value, std::size_t size = 180000) {
  std::string bytes(size, '\x5A');
  for (std::size_t i = 0; i < 4; ++i) bytes[kOffset + i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

struct Machine : platform::sim::SimPlatform {
  Machine() { console.set_console(platform::StandardHandle::kOutput, false); }
  [[nodiscard]] int run(void (*procedure)(runtime::Services&) = run_patch) {
    return runtime::start_program(platform, procedure);
  }
};

const SystemError kDenied{Refusal::kAccessDenied, ExtendedError::kNone, DeviceReport::kNone};
const SystemError kRefused{Refusal::kOther, ExtendedError::kNone, DeviceReport::kNone};
const SystemError kDeviceError{Refusal::kOther, ExtendedError::kNone,
                               DeviceReport::kOtherDeviceError};

// 180 pieces of the copy and its check at the patch position, then the patch and its
// read-back.
constexpr int kPieces = 180;

TEST(PatchDriver, BacksUpThenWritesTheValueOnceAndReadsItBack) {
  Machine machine;
  machine.files.add_file("QBX.EXE", file_with(kUnpatchedValue));
  EXPECT_EQ(machine.run(), 0);
  EXPECT_EQ(machine.console.output(), kBanner + kBackedUp + kPatchedEnd);
  EXPECT_EQ(machine.files.contents("QBX.EXE"), file_with(kPatchedValue));
  EXPECT_EQ(machine.files.contents("QBX.BAK"), file_with(kUnpatchedValue));
  EXPECT_EQ(machine.files.count(Call::kWrite), kPieces + 1);
  EXPECT_EQ(machine.files.count(Call::kRead), 1 + kPieces + 1 + 1);
  EXPECT_EQ(machine.files.open_handles(), 0);
  EXPECT_FALSE(machine.files.exists("QBXBAK.TMP"));
}

// Pieces of exactly kCopyChunk bytes and one of the rest, whatever the length.
TEST(PatchDriver, CopiesInPiecesOfAThousandBytesAndOneOfTheRest) {
  for (const std::size_t size : {180000U, 180001U, 180999U}) {
    SCOPED_TRACE(size);
    Machine machine;
    machine.files.add_file("QBX.EXE", file_with(kUnpatchedValue, size));
    EXPECT_EQ(machine.run(), 0);
    std::vector<std::size_t> pieces;
    for (const auto& call : machine.files.log()) {
      if (call.call == Call::kWrite) pieces.push_back(call.requested);
    }
    ASSERT_FALSE(pieces.empty());
    pieces.pop_back();  // the patch
    std::vector<std::size_t> expected(size / 1000, 1000);
    if (size % 1000 != 0) expected.push_back(size % 1000);
    EXPECT_EQ(pieces, expected);
  }
}

// A look-up, a flush or a close that cannot be made is a failure, never an answer: no
// "not found", no backup beside one that could not be seen, no "fertig".
TEST(PatchDriver, AFailedLookOrFlushEndsTheRunWithTheReport) {
  struct Case {
    const char* label;
    std::function<void(platform::sim::SimFileSystem&)> fault;
    std::string expected_output;  // after the banner
    bool old_backup = true;       // qbx.bak, else no backup at all
  };
  const SystemError no_handle{Refusal::kNoFreeHandle};
  const SystemError no_memory{Refusal::kNoMemory};
  const std::vector<Case> cases = {
      {"QBX.EXE cannot be looked up: no handle for the directory",
       [&](auto& files) { files.fail(Call::kFullPath, no_handle); },
       report("Too many files", kAtOpenTarget)},
      {"QBX.EXE cannot be looked up: no memory",
       [&](auto& files) { files.fail(Call::kFullPath, no_memory); },
       report("Out of memory", kAtOpenTarget)},
      {"QBX.EXE cannot be looked up: the directory does not read",
       [](auto& files) { files.fail(Call::kFullPath, kDeviceError); },
       report("Device I/O error", kAtOpenTarget)},
      {"QBX.BAK cannot be looked up",
       [](auto& files) { files.fail(Call::kFullPath, kDeviceError, 2); },
       kAnnounce + report("Device I/O error", kAtBackup)},
      {"QBX.BAK cannot be looked up: access denied",
       [&](auto& files) { files.fail(Call::kFullPath, kDenied, 2); },
       kAnnounce + report("Path/File access error", kAtBackup)},
      {"the backup cannot be flushed", [](auto& files) { files.fail(Call::kFlush, kDeviceError); },
       kAnnounce + report("Device I/O error", kAtBackup), false},
      {"the backup's close is refused", [](auto& files) { files.fail(Call::kClose, kDeviceError); },
       kAnnounce + report("Device I/O error", kAtBackup), false},
      {"the backup cannot take its name", [](auto& files) { files.fail(Call::kRename, kDenied); },
       kAnnounce + report("Path/File access error", kAtBackup), false},
      {"the backup's directory cannot be opened to flush it",
       [&](auto& files) { files.fail(Call::kFlushDirectory, no_handle); },
       kAnnounce + report("Path/File access error", kAtBackup), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Machine machine;
    machine.files.add_file("QBX.EXE", file_with(kUnpatchedValue));
    if (c.old_backup) machine.files.add_file("qbx.bak", "old");
    c.fault(machine.files);
    EXPECT_EQ(machine.run(), 255);
    EXPECT_EQ(machine.console.output(), kBanner + c.expected_output);
    EXPECT_EQ(machine.files.contents("QBX.EXE"), file_with(kUnpatchedValue));
    if (c.old_backup) {
      EXPECT_EQ(machine.files.contents("qbx.bak"), "old");
      EXPECT_FALSE(machine.files.exists("QBX.BAK")) << "a second backup beside qbx.bak";
    }
    // Never a part of a backup: the whole copy under one name or the other, or none.
    for (const char* name : {"QBX.BAK", "QBXBAK.TMP"}) {
      if (const auto copy = machine.files.contents(name); copy && !c.old_backup) {
        EXPECT_EQ(*copy, file_with(kUnpatchedValue)) << name;
      }
    }
    EXPECT_EQ(machine.files.open_handles(), 0);
  }
}

TEST(PatchDriver, WritesNothingToAFileItDoesNotPatch) {
  for (const std::uint32_t value : {std::uint32_t{kPatchedValue}, 0x1C007191u, 0u}) {
    SCOPED_TRACE(value);
    Machine machine;
    machine.files.add_file("QBX.EXE", file_with(value));
    EXPECT_EQ(machine.run(), 0);
    EXPECT_EQ(machine.files.count(Call::kWrite), 0);
    EXPECT_EQ(machine.files.contents("QBX.EXE"), file_with(value));
  }
}

// Each failing call names its own place; the segment is the same for all.
TEST(PatchDriver, ReportsEachFailingCallAtItsOwnPosition) {
  struct Case {
    const char* label;
    std::string contents;  // of QBX.EXE
    std::function<void(platform::sim::SimFileSystem&)> fault;
    std::string expected_output;  // after the banner
    std::string target_after;
  };
  const std::string unpatched = file_with(kUnpatchedValue);
  const std::vector<Case> cases = {
      {"the current directory is gone", unpatched,
       [](auto& files) { files.fail(Call::kFullPath, kRefused); },
       report("Device unavailable", kAtOpenTarget), unpatched},
      {"the length", unpatched, [](auto& files) { files.fail(Call::kSeek, kRefused); },
       report("Bad record number", kAtTargetLength), unpatched},
      {"the value", unpatched, [](auto& files) { files.fail(Call::kRead, kDeviceError); },
       report("Device I/O error", kAtReadValue), unpatched},
      {"inside the backup", unpatched,
       [](auto& files) { files.fail(Call::kRead, kDeviceError, 7); },
       kAnnounce + report("Device I/O error", kAtBackup), unpatched},
      {"the write of the patch", unpatched,
       [](auto& files) { files.fail(Call::kWrite, kDenied, kPieces + 1); },
       kBackedUp + report("Path/File access error", kAtPatchWrite), unpatched},
      {"the check of the copy", unpatched,
       [](auto& files) { files.fail(Call::kRead, kDeviceError, kPieces + 2); },
       kAnnounce + report("Device I/O error", kAtBackup), unpatched},
      {"the read-back", unpatched,
       [](auto& files) { files.fail(Call::kRead, kDeviceError, kPieces + 3); },
       kBackedUp + report("Device I/O error", kAtReadBack), file_with(kPatchedValue)},
      // The first two: the empty old backup, then the new one before it takes its place.
      {"the last close", unpatched, [](auto& files) { files.fail(Call::kClose, kDeviceError, 3); },
       // Flushed and closed before the outcome: no success line before the report.
       kBackedUp + report("Device I/O error", kAtCloseAll), file_with(kPatchedValue)},
      {"the close of an empty file", "", [](auto& files) { files.fail(Call::kClose, kDenied); },
       kNotFound + report("Path/File access error", kAtCloseTarget), ""},
      {"the delete of an empty file", "", [](auto& files) { files.fail(Call::kRemove, kDenied); },
       kNotFound + report("Path/File access error", kAtDeleteTarget), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Machine machine;
    machine.files.add_file("QBX.EXE", c.contents);
    machine.files.add_file("QBX.BAK", "");  // filled without a question or a create
    c.fault(machine.files);
    EXPECT_EQ(machine.run(), 255);
    EXPECT_EQ(machine.console.output(), kBanner + c.expected_output);
    EXPECT_EQ(machine.files.contents("QBX.EXE"), c.target_after);
    EXPECT_EQ(machine.files.open_handles(), 0);
  }
}

TEST(PatchDriver, SaysSoWhenTheValueReadBackIsNotThePatch) {
  Machine machine;
  machine.files.add_file("QBX.EXE", file_with(kUnpatchedValue));
  machine.files.lose_write(kPieces + 1);
  EXPECT_EQ(machine.run(), 0);
  EXPECT_EQ(machine.console.output(), kBanner + kBackedUp + kNotPatchedEnd);
  EXPECT_EQ(machine.files.contents("QBX.EXE"), file_with(kUnpatchedValue));
}

// A write that says it took all four bytes but took two: the read-back differs, the value
// found goes back, and the file is as it was when the failure is told.
TEST(PatchDriver, AReadBackThatDiffersPutsTheValueBack) {
  for (const std::size_t kept : {0U, 1U, 2U, 3U}) {
    SCOPED_TRACE(kept);
    Machine machine;
    machine.files.add_file("QBX.EXE", file_with(kUnpatchedValue));
    machine.files.lose_write(kPieces + 1, kept);
    EXPECT_EQ(machine.run(), 0);
    EXPECT_EQ(machine.console.output(), kBanner + kBackedUp + kNotPatchedEnd);
    EXPECT_EQ(machine.files.contents("QBX.EXE"), file_with(kUnpatchedValue));
    EXPECT_EQ(machine.files.count(Call::kWrite), kPieces + 2);
  }
}

// The put-back is read back too: a disk that keeps neither value is a run-time error,
// not the message that the file was left as it was.
TEST(PatchDriver, APutBackThatDoesNotReadBackIsAnError) {
  Machine machine;
  machine.files.add_file("QBX.EXE", file_with(kUnpatchedValue));
  machine.files.lose_write(kPieces + 1, 2);
  machine.files.lose_write(kPieces + 2, 0);
  EXPECT_EQ(machine.run(), 255);
  EXPECT_EQ(machine.console.output(),
            kBanner + kBackedUp + report("Device I/O error", kAtReadBack));
  EXPECT_EQ(machine.files.open_handles(), 0);
}

// Every way the backup step refuses to go on: the file, its old backup and everything else
// as before, and no scratch file left.
TEST(PatchDriver, TheBackupRefusesWhatIsNoSafeCopy) {
  struct Case {
    const char* label;
    std::function<void(platform::sim::SimFileSystem&)> prepare;
    std::string input;
    std::string expected_output;  // after the banner
    std::optional<std::string> backup_after;
    int created = 1;  // scratch files
    int held = 0;     // handles of others
  };
  const std::vector<Case> cases = {
      // Another run holds QBX.EXE: nothing is looked at but the file.
      {"QBX.EXE held by another run",
       [](auto& files) {
         (void)files.open("/sim/QBX.EXE", platform::Access::kReadWrite, platform::Links::kFollow,
                          platform::Sharing::kExclusive);
       },
       "", report("Permission denied", kAtOpenTarget), std::nullopt, 0, 1},
      // A yes would copy the file over itself; refused before the question.
      {"QBX.BAK a second name of QBX.EXE",
       [](auto& files) { files.add_link("QBX.EXE", "QBX.BAK"); }, "j\r\n",
       kAnnounce + report("File already open", kAtBackup), file_with(kUnpatchedValue), 0},
      // The disk gives back other bytes than were written at the patch position.
      {"a copy without the unpatched value", [](auto& files) { files.lose_write(176, 502); }, "",
       kAnnounce + report("Permission denied", kAtBackup), std::nullopt},
      {"a copy that fails after a yes",
       [](auto& files) {
         files.add_file("QBX.BAK", "old");
         files.fail(Call::kWrite, kDeviceError, 5);
       },
       "j\r\n",
       kAnnounce + kOverwrite + "j\r\n\r\n" + kAnnounce + report("Device I/O error", kAtBackup),
       "old"},
      {"a copy that cannot be checked after a yes",
       [](auto& files) {
         files.add_file("QBX.BAK", "old");
         files.fail(Call::kRead, kDeviceError, kPieces + 2);
       },
       "j\r\n",
       kAnnounce + kOverwrite + "j\r\n\r\n" + kAnnounce + report("Device I/O error", kAtBackup),
       "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Machine machine;
    machine.files.add_file("QBX.EXE", file_with(kUnpatchedValue));
    c.prepare(machine.files);
    machine.console.set_console(platform::StandardHandle::kInput, false);
    machine.keyboard.redirect_input(c.input);
    EXPECT_EQ(machine.run(), 255);
    EXPECT_EQ(machine.console.output(), kBanner + c.expected_output);
    EXPECT_EQ(machine.files.contents("QBX.EXE"), file_with(kUnpatchedValue));
    EXPECT_EQ(machine.files.contents("QBX.BAK"), c.backup_after);
    EXPECT_FALSE(machine.files.exists("QBXBAK.TMP"));
    EXPECT_EQ(machine.files.open_handles(), c.held);
    EXPECT_EQ(machine.files.count(Call::kCreate), c.created) << "scratch files made";
  }
}

// QBX.BAK and qbx.bak side by side: one question, about the one the name resolves to, and
// a yes replaces that one only.
TEST(PatchDriver, OfTwoSpellingsOnlyTheResolvedBackupIsAskedAboutAndReplaced) {
  Machine machine;
  machine.files.add_file("QBX.EXE", file_with(kUnpatchedValue));
  machine.files.add_file("QBX.BAK", "upper");
  machine.files.add_file("qbx.bak", "lower");
  machine.console.set_console(platform::StandardHandle::kInput, false);
  machine.keyboard.redirect_input("j\r\n");
  EXPECT_EQ(machine.run(), 0);
  EXPECT_EQ(machine.console.output(),
            kBanner + kAnnounce + kOverwrite + "j\r\n\r\n" + kBackedUp + kPatchedEnd);
  EXPECT_EQ(machine.files.contents("QBX.BAK"), file_with(kUnpatchedValue));
  EXPECT_EQ(machine.files.contents("qbx.bak"), "lower");
  EXPECT_EQ(machine.files.contents("QBX.EXE"), file_with(kPatchedValue));
}

// What a killed run left under the scratch name is replaced, and the old backup only
// once the copy is complete: until the rename, QBX.BAK is the old one.
TEST(PatchDriver, TheNewBackupTakesTheOldOnesPlaceOnlyWhenComplete) {
  Machine machine;
  machine.files.add_file("QBX.EXE", file_with(kUnpatchedValue));
  machine.files.add_file("QBX.BAK", "old");
  machine.files.add_file("QBXBAK.TMP", "left by a killed run");
  machine.console.set_console(platform::StandardHandle::kInput, false);
  machine.keyboard.redirect_input("j\r\n");
  EXPECT_EQ(machine.run(), 0);
  EXPECT_EQ(machine.files.contents("QBX.BAK"), file_with(kUnpatchedValue));
  EXPECT_FALSE(machine.files.exists("QBXBAK.TMP"));
  std::vector<Call> order;
  for (const auto& call : machine.files.log()) {
    if (call.call == Call::kRemove || call.call == Call::kRename || call.call == Call::kFlush ||
        call.call == Call::kFlushDirectory || call.call == Call::kCreate) {
      order.push_back(call.call);
    }
  }
  // The leftover goes, the copy is made, flushed, renamed over QBX.BAK, and that is flushed.
  EXPECT_EQ(order, (std::vector<Call>{Call::kCreate, Call::kRemove, Call::kCreate, Call::kFlush,
                                      Call::kRename, Call::kFlushDirectory}));
  for (const auto& call : machine.files.log()) {
    if (call.call == Call::kRename) {
      EXPECT_EQ(call.path, "/sim/QBXBAK.TMP");
      EXPECT_EQ(call.to, "/sim/QBX.BAK");
    }
  }
}

// A QBX.BAK that is not what the check found when the copy takes its place: the run
// ends with the report the check gives, and what stands under the name stays.
TEST(PatchDriver, ABackupThatChangedSinceTheCheckIsKept) {
  const std::string asked = kAnnounce + kOverwrite + "j\r\n\r\n" + kAnnounce;
  const std::string refused = report("Path/File access error", kAtBackup);
  struct Case {
    const char* label;
    bool old_backup;
    Call when;  // the first call of this kind changes QBX.BAK
    std::function<void(platform::sim::SimFileSystem&)> change;
    std::string expected_output;  // after the banner
    std::string backup_after;
  };
  const auto make = [](bool read_only) {
    return [read_only](platform::sim::SimFileSystem& files) {
      files.add_file("QBX.BAK", "made meanwhile", read_only);
    };
  };
  const std::vector<Case> cases = {
      {"a read-only one made during the copy", false, Call::kWrite, make(true), kAnnounce + refused,
       "made meanwhile"},
      {"one made during the copy", false, Call::kWrite, make(false), kAnnounce + refused,
       "made meanwhile"},
      {"another one swapped in while the question waits", true, Call::kCreate,
       [](platform::sim::SimFileSystem& files) {
         (void)files.remove("/sim/QBX.BAK");
         files.add_file("QBX.BAK", "swapped in");
       },
       asked + refused, "swapped in"},
      {"the old one made read-only while the question waits", true, Call::kCreate,
       [](platform::sim::SimFileSystem& files) { files.set_read_only("QBX.BAK", true); },
       asked + refused, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Machine machine;
    machine.files.add_file("QBX.EXE", file_with(kUnpatchedValue));
    if (c.old_backup) machine.files.add_file("QBX.BAK", "old");
    machine.console.set_console(platform::StandardHandle::kInput, false);
    machine.keyboard.redirect_input("j\r\n");
    bool changed = false;
    machine.files.on_each_call([&](Call call) {
      if (call != c.when || changed) return;
      changed = true;
      c.change(machine.files);
    });
    EXPECT_EQ(machine.run(), 255);
    EXPECT_EQ(machine.console.output(), kBanner + c.expected_output);
    EXPECT_EQ(machine.files.contents("QBX.BAK"), c.backup_after);
    EXPECT_EQ(machine.files.contents("QBX.EXE"), file_with(kUnpatchedValue));
    EXPECT_EQ(machine.files.open_handles(), 0);
  }
}

// A scratch file that another run holds ends a run at once, and touches nothing; on a
// disk that keeps no locks, as a share without its lock service, nothing is held, and
// the run goes on as on DOS without SHARE.
TEST(PatchDriver, OnlyADiskWithLocksKeepsARunOut) {
  const std::string held = kAnnounce + report("Permission denied", kAtBackup);
  for (const bool locks : {true, false}) {
    SCOPED_TRACE(locks ? "locks" : "no locks");
    Machine machine;
    machine.files.add_file("QBX.EXE", file_with(kUnpatchedValue));
    machine.files.add_file("QBXBAK.TMP", "another run's copy");
    machine.files.hold_elsewhere("QBXBAK.TMP");
    machine.files.set_locks(locks);
    EXPECT_EQ(machine.run(), locks ? 255 : 0);
    EXPECT_EQ(machine.console.output(), kBanner + (locks ? held : kBackedUp + kPatchedEnd));
    EXPECT_EQ(machine.files.contents("QBXBAK.TMP"),
              locks ? std::optional<std::string>("another run's copy") : std::nullopt);
    EXPECT_EQ(machine.files.contents("QBX.BAK"),
              locks ? std::nullopt : std::optional(file_with(kUnpatchedValue)));
    EXPECT_EQ(machine.files.open_handles(), 0);
  }
}

// However few of the four bytes the disk takes, the value found goes back and is read
// back before the report: never a mix of the two values.
TEST(PatchDriver, AShortWriteOfThePatchIsDiskFullAndPutsTheValueBack) {
  for (const std::size_t taken : {0U, 1U, 2U, 3U}) {
    SCOPED_TRACE(taken);
    Machine machine;
    machine.files.add_file("QBX.EXE", file_with(kUnpatchedValue));
    machine.files.short_write(taken, kPieces + 1);
    EXPECT_EQ(machine.run(), 255);
    EXPECT_EQ(machine.console.output(), kBanner + kBackedUp + report("Disk full", kAtPatchWrite));
    EXPECT_EQ(machine.files.contents("QBX.EXE"), file_with(kUnpatchedValue));
    // The last calls on QBX.EXE: the short write, the put-back, its read-back, the close.
    const auto& log = machine.files.log();
    std::vector<Call> tail;
    for (auto it = log.rbegin(); it != log.rend() && tail.size() < 6; ++it) {
      tail.insert(tail.begin(), it->call);
    }
    EXPECT_EQ(tail, (std::vector<Call>{Call::kWrite, Call::kSeek, Call::kWrite, Call::kSeek,
                                       Call::kRead, Call::kClose}));
    EXPECT_EQ(machine.files.open_handles(), 0);
  }
}

// The undo's failures, each at its own place, and what the patch's care leaves: a write
// that fails or reads back other bytes puts the patched value back before it is told.
TEST(Undo, ReportsEachFailureAtItsOwnPlaceAndLeavesTheFileWhole) {
  struct Case {
    const char* label;
    std::function<void(platform::sim::SimFileSystem&)> fault;
    std::string expected_output;  // after the banner
    int exit_code;
    std::uint32_t value_after;  // in QBX.EXE
    int writes;                 // to QBX.EXE
  };
  const std::vector<Case> cases = {
      {"the look-up", [](auto& files) { files.fail(Call::kFullPath, kDeviceError); },
       report("Device I/O error", kAtUndoOpen), 255, kPatchedValue, 0},
      {"held by another run",
       [](auto& files) {
         (void)files.open("/sim/QBX.EXE", platform::Access::kReadOnly, platform::Links::kFollow,
                          platform::Sharing::kExclusive);
       },
       report("Permission denied", kAtUndoOpen), 255, kPatchedValue, 0},
      {"the length", [](auto& files) { files.fail(Call::kSeek, kRefused); },
       report("Bad record number", kAtUndoLength), 255, kPatchedValue, 0},
      {"the value", [](auto& files) { files.fail(Call::kRead, kDeviceError); },
       report("Device I/O error", kAtUndoReadValue), 255, kPatchedValue, 0},
      {"the write refused", [](auto& files) { files.fail(Call::kWrite, kDenied); },
       report("Path/File access error", kAtUndoWrite), 255, kPatchedValue, 2},
      {"the write short", [](auto& files) { files.short_write(2); },
       report("Disk full", kAtUndoWrite), 255, kPatchedValue, 2},
      {"the read-back", [](auto& files) { files.fail(Call::kRead, kDeviceError, 2); },
       report("Device I/O error", kAtUndoReadBack), 255, kUnpatchedValue, 1},
      {"a read-back that differs", [](auto& files) { files.lose_write(1, 2); }, kNotUndone, 0,
       kPatchedValue, 2},
      {"a put-back that does not read back",
       [](auto& files) {
         files.lose_write(1, 2);
         files.lose_write(2, 0);
       },
       report("Device I/O error", kAtUndoReadBack), 255, 0x14000000 | (kUnpatchedValue & 0xFFFF),
       2},
      {"the last close", [](auto& files) { files.fail(Call::kClose, kDeviceError); },
       report("Device I/O error", kAtUndoCloseAll), 255, kUnpatchedValue, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Machine machine;
    machine.files.add_file("QBX.EXE", file_with(kPatchedValue));
    c.fault(machine.files);
    EXPECT_EQ(machine.run(run_undo), c.exit_code);
    EXPECT_EQ(machine.console.output(), kBanner + c.expected_output);
    EXPECT_EQ(machine.files.contents("QBX.EXE"), file_with(c.value_after));
    EXPECT_EQ(machine.files.count(Call::kWrite), c.writes);
    EXPECT_EQ(machine.files.count(Call::kCreate), 0);
    EXPECT_EQ(machine.files.count(Call::kRemove), 0);
    EXPECT_FALSE(machine.files.exists("QBX.BAK"));
  }
}

// The dry run opens for reading only, never writes, makes or removes a file, and each of
// its failing calls has its own place.
TEST(DryRun, OnlyReadsAndReportsEachFailureAtItsOwnPlace) {
  struct Case {
    const char* label;
    std::string contents;  // of QBX.EXE
    std::function<void(platform::sim::SimFileSystem&)> fault;
    std::string expected_end;  // of the output
    int exit_code;
  };
  const std::string unpatched = file_with(kUnpatchedValue);
  const auto none = [](auto&) {};
  const std::vector<Case> cases = {
      {"unpatched", unpatched, none, kOldBackupAsked, 0},
      {"patched", file_with(kPatchedValue), none, kFoundPatched, 1},
      {"wrong", file_with(0), none, kFoundWrong, 3},
      {"empty", "", none, kFoundEmpty, 4},
      {"the look-up", unpatched, [](auto& files) { files.fail(Call::kFullPath, kDeviceError); },
       report("Device I/O error", kAtCheckOpen), 255},
      // A run holding QBX.EXE may be writing it: what it holds is not told meanwhile.
      {"held by another run", unpatched,
       [](auto& files) {
         (void)files.open("/sim/QBX.EXE", platform::Access::kReadWrite, platform::Links::kFollow,
                          platform::Sharing::kExclusive);
       },
       report("Permission denied", kAtCheckOpen), 255},
      {"the length", unpatched, [](auto& files) { files.fail(Call::kSeek, kRefused); },
       report("Bad record number", kAtCheckLength), 255},
      {"the value", unpatched, [](auto& files) { files.fail(Call::kRead, kDeviceError); },
       report("Device I/O error", kAtCheckReadValue), 255},
      {"the backup's look-up", unpatched,
       [](auto& files) { files.fail(Call::kFullPath, kDeviceError, 2); },
       report("Device I/O error", kAtCheckOpenBackup), 255},
      {"the backup's length", unpatched, [](auto& files) { files.fail(Call::kSeek, kRefused, 5); },
       report("Bad record number", kAtCheckBackupLength), 255},
      {"the last close", unpatched, [](auto& files) { files.fail(Call::kClose, kDeviceError); },
       report("Device I/O error", kAtCheckCloseAll), 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Machine machine;
    machine.files.add_file("QBX.EXE", c.contents);
    machine.files.add_file("QBX.BAK", "old");
    c.fault(machine.files);
    EXPECT_EQ(machine.run(run_dry_run), c.exit_code);
    const std::string output = machine.console.output();
    EXPECT_TRUE(output.starts_with(kBanner)) << output;
    EXPECT_TRUE(output.ends_with(c.expected_end)) << output;
    EXPECT_EQ(machine.files.contents("QBX.EXE"), c.contents);
    EXPECT_EQ(machine.files.contents("QBX.BAK"), "old");
    for (const Call call : {Call::kWrite, Call::kCreate, Call::kRemove, Call::kRename}) {
      EXPECT_EQ(machine.files.count(call), 0);
    }
    // Only the other run's open asks for more than reading.
    const int held = c.label == std::string("held by another run") ? 1 : 0;
    EXPECT_EQ(std::ranges::count_if(machine.files.log(),
                                    [](const auto& call) {
                                      return call.call == Call::kOpen &&
                                             call.access != platform::Access::kReadOnly;
                                    }),
              held);
    EXPECT_EQ(machine.files.open_handles(), held);
  }
}

}  // namespace
}  // namespace tastpatch::patch
