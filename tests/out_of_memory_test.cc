// Every allocation of a whole run on the simulated platform fails in turn, alone or with
// every later one, or with only the room the memory reserve gives back left: each such
// run ends in the report for error 7 with exit code 255 and its files intact, and the
// report itself allocates nothing. Operator new is replaced for this binary alone.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "patch/patch_driver.h"
#include "platform/posix/memory_reserve.h"
#include "platform/sim/sim_platform.h"
#include "runtime/error_report.h"
#include "runtime/program.h"
#include "tests/support/expected_texts.h"

namespace {

// What is left after the allocation that fails.
enum class Shortage {
  kOnce,     // memory again for every later allocation
  kLasting,  // none for any later one
  // None but what the new-handler gives back, as the system's operator new calls it
  // when memory runs out; that serves later allocations until it is used up.
  kGivenBack,
};

// How many allocations are left before the one that fails; negative: none fails.
long g_allocations_left = -1;
long g_allocations = 0;
long g_piece_sized = 0;  // allocations that could hold a piece of the backup copy
bool g_failed = false;
Shortage g_shortage = Shortage::kOnce;
bool g_gone = false;           // no memory left but the room
std::size_t g_room = 0;        // bytes the new-handler gave back, less those served since
std::size_t g_given_back = 0;  // all it gave back
long g_refused = 0;            // allocations that found no memory

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer's allocator interface, whose header not every compiler installs.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// The bytes the heap has handed out and not taken back; AddressSanitizer keeps its own heap.
std::size_t in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Out of memory, as the system's operator new is: the new-handler, while there is one,
// is called to make room; what it frees is the room.
void* from_room(std::size_t size) {
  for (;;) {
    if (size <= g_room) {
      g_room -= size;
      if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr || g_shortage != Shortage::kGivenBack) {
      ++g_refused;
      throw std::bad_alloc();
    }
    const std::size_t before = in_use();
    const auto note_freed = [&] {
      const std::size_t freed = before > in_use() ? before - in_use() : 0;
      g_room += freed;
      g_given_back += freed;
    };
    try {
      handler();
    } catch (...) {
      note_freed();
      ++g_refused;
      throw;
    }
    note_freed();
  }
}

void* allocate(std::size_t size) {
  ++g_allocations;
  if (size >= 1000 && size < 1100) ++g_piece_sized;
  if (g_gone) return from_room(size);
  if (g_allocations_left == 0) {
    g_allocations_left = -1;
    g_failed = true;
    if (g_shortage == Shortage::kOnce) {
      ++g_refused;
      throw std::bad_alloc();
    }
    g_gone = true;
    return from_room(size);
  }
  if (g_allocations_left > 0) --g_allocations_left;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace tastpatch {
namespace {

constexpr std::size_t kOffset = patch::kPatchPosition - 1;

std::string file_with(std::uint32_t value) {
  std::string bytes(180000, '\x5A');
  for (std::size_t i = 0; i < 4; ++i) bytes[kOffset + i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

TEST(OutOfMemory, TheReportAllocatesNothing) {
  const long before = g_allocations;
  const runtime::ReportText text = runtime::report_text(
      runtime::error_code(runtime::ErrorNumber::kOutOfMemory), {0x1A4E, 0x00C3});
  EXPECT_EQ(g_allocations, before);
  EXPECT_EQ(text.view(), testing::report("Out of memory", "00C3"));
}

// The backup's pieces share one buffer: a file ten times as long takes no more of them.
// (The simulated disk's own blocks, 4096 bytes each, do grow with it.)
TEST(OutOfMemory, ThePiecesOfTheCopyShareOneBuffer) {
  for (const std::size_t size : {180000U, 1800000U}) {
    SCOPED_TRACE(size);
    std::string file = file_with(static_cast<std::uint32_t>(patch::kUnpatchedValue));
    file.resize(size, '\x5A');
    platform::sim::SimPlatform machine;
    machine.console.set_console(platform::StandardHandle::kOutput, false);
    machine.files.add_file("QBX.EXE", file);
    const long before = g_piece_sized;
    EXPECT_EQ(runtime::start_program(machine.platform, patch::run_patch), 0);
    EXPECT_EQ(machine.files.contents("QBX.BAK"), file);
    EXPECT_EQ(g_piece_sized - before, 1);
  }
}

// QBX.EXE as `original` and an old backup, and a user who answers yes, on a terminal or on
// redirected streams.
void set_up_yes_to_old_backup(platform::sim::SimPlatform& machine, bool terminal,
                              const std::string& original) {
  if (terminal) {
    machine.keyboard.type("j\r");
  } else {
    machine.console.set_console(platform::StandardHandle::kOutput, false);
    machine.console.set_console(platform::StandardHandle::kInput, false);
    machine.keyboard.redirect_input("j\r\n");
  }
  machine.files.add_file("QBX.EXE", original);
  machine.files.add_file("QBX.BAK", testing::kOldBackup);
}

// On redirected streams, and on a terminal, where the console's glyph table and the
// drawing of the reply allocate as well. With the memory reserve of the program, the
// first allocation that finds no memory frees the reserve and fails; what it gave back
// serves the rest of the end, and later shortages fail plainly.
void every_failing_allocation_ends_in_the_report(Shortage shortage) {
  const std::string original = file_with(static_cast<std::uint32_t>(patch::kUnpatchedValue));
  const std::string patched = file_with(static_cast<std::uint32_t>(patch::kPatchedValue));
  const std::string report = "\r\nOut of memory" + testing::kInModule;
  for (const bool terminal : {false, true}) {
    for (long failing = 0;; ++failing) {
      SCOPED_TRACE(std::string(terminal ? "on a terminal" : "redirected") + ", allocation " +
                   std::to_string(failing));
      std::optional<platform::posix::MemoryReserve> reserve;
      if (shortage == Shortage::kGivenBack) reserve.emplace();
      platform::sim::SimPlatform machine;
      set_up_yes_to_old_backup(machine, terminal, original);
      g_failed = false;
      g_shortage = shortage;
      g_gone = false;
      g_room = 0;
      g_given_back = 0;
      g_refused = 0;
      g_allocations_left = failing;
      const int exit_code = runtime::start_program(machine.platform, patch::run_patch);
      g_allocations_left = -1;
      g_gone = false;
      if (!g_failed) {
        // The run needs fewer allocations than that: it went through.
        EXPECT_EQ(exit_code, 0);
        EXPECT_EQ(machine.files.contents("QBX.EXE"), patched);
        EXPECT_GT(failing, 10) << "a run allocates more than that";
        break;
      }
      const std::string& output = machine.console.output();
      EXPECT_EQ(exit_code, 255);
      const std::size_t at = output.rfind(report);
      ASSERT_NE(at, std::string::npos) << output;
      if (!terminal) {
        EXPECT_EQ(output.size(), at + report.size() + 11) << "more after the report";
      }
      EXPECT_EQ(output.find(report), at) << "two reports";
      EXPECT_EQ(output.find(testing::kScreenPatched), std::string::npos);
      // Patched only when the allocation failed after the patch was flushed and closed.
      const std::optional<std::string> target = machine.files.contents("QBX.EXE");
      EXPECT_TRUE(target == original || target == patched) << "QBX.EXE is a mix";
      const std::optional<std::string> backup = machine.files.contents("QBX.BAK");
      if (backup && *backup != testing::kOldBackup) {
        EXPECT_TRUE(original.starts_with(*backup)) << "QBX.BAK is no part of the copy";
      }
      EXPECT_EQ(machine.files.open_handles(), 0);
      if (shortage == Shortage::kGivenBack) {
        EXPECT_FALSE(reserve->held()) << "the reserve was not given back";
        EXPECT_GT(g_given_back, 0U) << "the reserve freed nothing";
        EXPECT_EQ(std::get_new_handler(), nullptr) << "a second shortage would not fail plainly";
        EXPECT_EQ(g_refused, 1) << "the end found no memory after the reserve was given back";
      }
      if (failing > 100000) FAIL() << "the run never ends";
    }
  }
}

TEST(OutOfMemory, EveryAllocationOfARunThatFailsEndsInTheReport) {
  every_failing_allocation_ends_in_the_report(Shortage::kOnce);
}

TEST(OutOfMemory, TheReportIsWrittenWhenEveryLaterAllocationFails) {
  every_failing_allocation_ends_in_the_report(Shortage::kLasting);
}

TEST(OutOfMemory, WhatTheReserveGivesBackServesTheRestOfTheEnd) {
  every_failing_allocation_ends_in_the_report(Shortage::kGivenBack);
}

}  // namespace
}  // namespace tastpatch
