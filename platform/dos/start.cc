// The process entry of the DOS build. MS-DOS starts it with DS = ES = the PSP, SS = the data
// segment and SP on a small first stack past the data, as the MZ header of dos.ld asks.
#include <cstdint>

#include "platform/dos/cpu_check.h"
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
  tastpatch::platform::dos::heap_init(__heap_start, __heap_end);
  for (auto* constructor = __init_array_start; constructor != __init_array_end; ++constructor) {
    (*constructor)();
  }
}
}

// First, in 8086 code, what an 8086, 8088 or 286 can run: the CPU check, then whether the block
// holds the whole data segment (the header asks only for the image and a small first stack,
// so that a short memory is said rather than refused by the shell without a word). Either
// refusal writes its line and ends with 255; under MS-DOS 1, which has no 4Ch, through the
// PSP's INT 20h.
asm(".code16\n"
    "  .section .text.start,\"ax\",@progbits\n"
    "  .globl _start\n"
    "_start:\n" TASTPATCH_DOS_CPU_CHECK("  pushfw\n  popw %ax\n", "  pushw %ax\n  popfw\n",
                                        ".Lolder_cpu") R"(
  movw %ss, %ax
  addw $0x1000, %ax
  cmpw 2, %ax
  ja .Lshort_memory
  movw $0xfffe, %sp
  jmp tastpatch_dos_start_386
.Lolder_cpu:
  movw $.Lolder_cpu_text, %dx
  jmp .Lrefuse
.Lshort_memory:
  movw $.Lshort_memory_text, %dx
.Lrefuse:
  pushw %cs
  popw %ds
  movb $0x09, %ah
  int $0x21
  movw $0x4cff, %ax
  int $0x21
  pushw %es
  xorw %ax, %ax
  pushw %ax
  lretw
)");

// From here on 386 code. It uses 32-bit addresses through ESP and EBP, so their upper halves
// must be 0. main gets argc 0: MS-DOS passes no program name, and the command tail stays in the
// PSP, where main reads it (calls::copy_command_tail). The refusals' lines are in code page 437,
// for function 09h.
asm(R"(
  .section .text.start,"ax",@progbits
  .globl tastpatch_dos_start_386
tastpatch_dos_start_386:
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
.Lolder_cpu_text:
  .ascii "Fehler: TASTPATC braucht einen 386 oder einen neueren Prozessor.\r\n$"
.Lshort_memory_text:
  .ascii "Fehler: Zu wenig freier Speicher f\201r TASTPATC.\r\n$"
)");
