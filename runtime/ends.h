// The ends that leave the patch procedure early: the normal and the cancel end,
// and the break end of the line input. Each unwinds to start_program, whose
// common tail then finishes the run.
#pragma once

namespace tastpatch::runtime {

// How an end unwinds the patch procedure: nothing but start_program catches it.
enum class End { kNormal, kBreak };

// The normal and the cancel end: no further output, exit code 0.
[[noreturn]] void end_program();

// The break end: "*Break*", the key wait when due, exit code 0.
[[noreturn]] void break_program();

}  // namespace tastpatch::runtime
