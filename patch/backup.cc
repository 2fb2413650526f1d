#include "patch/backup.h"

namespace tastpatch::patch {

// The copy and its questions arrive with the line input; until then the
// driver patches without a backup.
void make_backup(runtime::Services& /*services*/) {}

}  // namespace tastpatch::patch
