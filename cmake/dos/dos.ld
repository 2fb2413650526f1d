/* The small model as an MZ program: CS = the load segment with the code from
   offset 0; DS = ES = SS = the paragraph after the code, holding the data, the
   heap and the stack in one 64 KiB segment. No relocations. */

ENTRY(_start)

/* A load segment for each part, so that llvm-objcopy -O binary writes each at its AT()
   place in the file although code and data both start at address 0. */
PHDRS
{
  header PT_LOAD;
  code PT_LOAD;
  data PT_LOAD;
  bss PT_LOAD;
}

__stack_size = 0x2000;

SECTIONS
{
  /* The 32-byte MZ header, written by the linker from the layout below. */
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                                /* "MZ" */
    SHORT(__file_size % 512)                     /* bytes in the last page */
    SHORT((__file_size + 511) / 512)             /* pages of 512 bytes */
    SHORT(0)                                     /* relocations */
    SHORT(2)                                     /* header paragraphs */
    SHORT(__first_stack_paragraphs)              /* minimum: the first stack, see start.cc */
    SHORT(__extra_paragraphs)                    /* maximum: no more, so that exec works */
    SHORT(__data_paragraph)                      /* SS, relative to the load segment */
    SHORT(__first_stack_top)                     /* SP */
    SHORT(0)                                     /* checksum, unused */
    SHORT(_start)                                /* IP */
    SHORT(0)                                     /* CS, relative to the load segment */
    SHORT(0x1C)                                  /* relocation table offset */
    SHORT(0)                                     /* overlay */
    LONG(0)                                      /* up to 32 bytes */
  } :header

  .text 0 : AT(32)
  {
    KEEP(*(.text.start))
    *(.text .text.*)
  } :code
  __text_size = SIZEOF(.text);
  __data_paragraph = (__text_size + 15) / 16;

  .data 0 : AT(32 + __data_paragraph * 16)
  {
    /* Offset 0 is the null pointer: no object may lie there. */
    LONG(0)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    *(.data .data.*)
  } :data
  __data_size = SIZEOF(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } :bss
  __heap_start = __bss_end;
  __heap_end = 0x10000 - __stack_size;

  __file_size = 32 + __data_paragraph * 16 + __data_size;
  __extra_paragraphs = (0x10000 - __data_size + 15) / 16;
  /* The image and 512 bytes after it: enough for the start to say that memory is short. */
  __first_stack_paragraphs = 0x20;
  __first_stack_top = (__data_size + 15) / 16 * 16 + __first_stack_paragraphs * 16;
  /* The free memory in one block that a run needs (its arena header, the PSP, the code and
     the whole data segment), and the least with which MS-DOS loads it to say that. */
  __memory_need = 16 + 256 + __data_paragraph * 16 + 0x10000;
  __memory_to_load = 16 + 256 + __data_paragraph * 16 + __first_stack_top;

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) *(.fini_array*) *(.dtors) }
}

ASSERT(__text_size <= 0x10000, "the code exceeds its 64 KiB segment")
ASSERT(__first_stack_top <= 0xFFFE, "the data leave no room for the first stack")
ASSERT(__heap_start + 0x400 <= __heap_end, "data and .bss leave no room for the heap and the stack")
