// The patch driver: identifies QBX.EXE by one 32-bit value, has it backed up, replaces the
// value and reads it back, reporting each outcome in German; the undo and the dry run beside
// it. It handles no failure: an error a service raises ends the run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/services.h"

namespace tastpatch::patch {

// A 32-bit value that travels to and from the file as four bytes, least
// significant first.
using PatchValue = std::int32_t;

inline constexpr std::string_view kTargetFile = "QBX.EXE";
inline constexpr int kTargetChannel = 1;  // QBX.EXE's, from its open to the last close
inline constexpr std::int32_t kPatchPosition = 175503;  // counted from 1
inline constexpr PatchValue kUnpatchedValue = 0x1C007190;
inline constexpr PatchValue kPatchedValue = 0x14006180;

using ValueBytes = std::array<std::byte, 4>;

// The value as the file holds it, and back: byte order is the file's, not the host's.
[[nodiscard]] ValueBytes encode(PatchValue value);
[[nodiscard]] PatchValue decode(const ValueBytes& bytes);

void run_patch(runtime::Services& services);

// Puts the unpatched value back into a patched QBX.EXE, as carefully as the patch writes
// its own: no backup is read or made, and nothing else is written.
void run_undo(runtime::Services& services);

// Says what run_patch would find and do, touching nothing: QBX.EXE is only read, QBX.BAK
// only looked for. The exit code tells the state of QBX.EXE.
void run_dry_run(runtime::Services& services);
inline constexpr int kWouldPatchCode = 0;
inline constexpr int kPatchedCode = 1;
inline constexpr int kWrongFileCode = 3;  // a wrong value, or a length the patch refuses
inline constexpr int kNoFileCode = 4;     // none, or an empty one that a run deletes

}  // namespace tastpatch::patch
