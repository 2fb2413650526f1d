// The process entry of the DOS build. MS-DOS starts it with DS = ES = the PSP and SS:SP at
// the top of the data segment, as the MZ header of dos.ld asks.
#include <cstdint>

#include "platform/dos/heap.h"

extern "C" {
std::uint16_t tastpatch_dos_psp_segment;
char* tastpatch_dos_no_arguments[1] = {nullptr};

// From dos.ld.
extern char __heap_start[];
extern char __heap_end[];
extern void (*const __init_array_start[])();
extern void (*const __init_array_end[])();

void tastpatch_dos_prepare() {
  tastpatch::dos::heap_init(__heap_start, __heap_end);
  for (auto* constructor = __init_array_start; constructor != __init_array_end; ++constructor) {
    (*constructor)();
  }
}
}

// The code uses 32-bit addresses through ESP and EBP, so their upper halves must be 0.
// main gets argc 0: MS-DOS passes no program name, and the command tail is not read.
asm(R"(
  .section .text.start,"ax",@progbits
  .globl _start
_start:
  movw %ds, %bx
  movw %ss, %ax
  movw %ax, %ds
  movw %ax, %es
  movzwl %sp, %esp
  xorl %ebp, %ebp
  cld
  movw $__bss_start, %di
  movw $__bss_end, %cx
  subw %di, %cx
  xorb %al, %al
  rep stosb
  movw %bx, tastpatch_dos_psp_segment
  calll tastpatch_dos_prepare
  pushl $tastpatch_dos_no_arguments
  pushl $0
  calll main
  movb $0x4c, %ah
  int $0x21
)");
