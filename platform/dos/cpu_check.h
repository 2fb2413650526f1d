// The test that tells a 386 or later from an 8086, 8088 or 286, as 8086 code for a top-level
// asm block: `read_flags` puts FLAGS in AX, `write_flags` sets them from AX. It jumps to `older`
// on a CPU before the 386 and falls through on a 386; FLAGS are given back, AX, CX, DX clobbered.
#pragma once

// FLAGS bits 12-15 stay set on an 8086 or 8088 when cleared, stay clear on a 286 in real mode
// when set, and bits 12-14 (IOPL, NT) take what is written on a 386.
// clang-format off
#define TASTPATCH_DOS_CPU_CHECK(read_flags, write_flags, older) \
  read_flags                                                    \
  "  movw %ax, %cx\n"                                           \
  "  andw $0x0fff, %ax\n"                                       \
  write_flags                                                   \
  read_flags                                                    \
  "  andw $0xf000, %ax\n"                                       \
  "  movw %ax, %dx\n"        /* what clearing left set */       \
  "  movw %cx, %ax\n"                                           \
  "  orw $0xf000, %ax\n"                                        \
  write_flags                                                   \
  read_flags                                                    \
  "  xchgw %ax, %cx\n"       /* CX: what setting set */         \
  write_flags                /* the FLAGS found */              \
  "  cmpw $0xf000, %dx\n"                                       \
  "  je " older "\n"                                            \
  "  testw $0x7000, %cx\n"                                      \
  "  jz " older "\n"
// clang-format on
