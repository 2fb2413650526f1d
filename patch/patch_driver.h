// The patch driver: identifies QBX.EXE by one 32-bit value, has it backed up,
// replaces the value and reads it back, reporting each outcome in German.
// It handles no failure: an error a service raises ends the run.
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
inline constexpr std::int32_t kPatchPosition = 175503;  // counted from 1
inline constexpr PatchValue kUnpatchedValue = 0x1C007190;
inline constexpr PatchValue kPatchedValue = 0x14006180;

using ValueBytes = std::array<std::byte, 4>;

// The value as the file holds it, and back: byte order is the file's, not the host's.
[[nodiscard]] ValueBytes encode(PatchValue value);
[[nodiscard]] PatchValue decode(const ValueBytes& bytes);

void run_patch(runtime::Services& services);

}  // namespace tastpatch::patch
