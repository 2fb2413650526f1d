#include "runtime/ends.h"

namespace tastpatch::runtime {

void end_program() { throw End::kNormal; }

void break_program() { throw End::kBreak; }

}  // namespace tastpatch::runtime
