// The line input's repaint where the screen never changes under a run, as on MS-DOS: the
// console keeps its size, and no stop hands it to another program. Nothing asks for a
// repaint there; this stands in for repaint.cc, which such a program need not carry.
#include "runtime/line_input/line_input.h"

namespace tastpatch::runtime {

void LineInput::repaint(ReplyScreen& /*screen*/, Repaint /*why*/) {}

}  // namespace tastpatch::runtime
