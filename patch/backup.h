// The backup procedure: saves the unpatched QBX.EXE, open on kTargetChannel, as
// QBX.BAK before anything is written to it, asking before it replaces an old
// backup and whether to go on without one; a no there is the cancel end.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/services.h"

namespace tastpatch::patch {

inline constexpr std::string_view kBackupFile = "QBX.BAK";
inline constexpr int kBackupChannel = 2;  // the backup's, and an old one's while it is looked at
inline constexpr std::int16_t kCopyChunk = 1000;  // no piece of the copy is longer

void make_backup(runtime::Services& services);

}  // namespace tastpatch::patch
