// The backup procedure: saves the unpatched QBX.EXE, open on channel 1, as
// QBX.BAK before anything is written to it.
#pragma once

#include "runtime/services.h"

namespace tastpatch::patch {

void make_backup(runtime::Services& services);

}  // namespace tastpatch::patch
