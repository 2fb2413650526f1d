// The line input's side of a resize where the screen never changes under a run, as on
// MS-DOS: the console keeps its size, and no stop hands it to another program. Nothing asks
// for a repaint there; this stands in for resize_repaint.cc, which such a program need not
// carry.
#include "runtime/line_input/line_input.h"
#include "runtime/line_input/resize_repaint.h"

namespace tastpatch::runtime {

void ResizeRepaint::know_terminal(std::optional<int> /*kind*/) {}

void LineInput::repaint(ReplyScreen& /*screen*/, Repaint /*why*/) {}

}  // namespace tastpatch::runtime
