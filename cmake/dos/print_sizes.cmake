# Prints a DOS program's code and data sizes from the layout's symbols in its ELF image, and
# fails when its code is over CODE_BUDGET bytes, if one is given:
# cmake -DNM=llvm-nm -DELF=NAME.elf [-DCODE_BUDGET=BYTES] -P print_sizes.cmake
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
foreach(name text_size data_size bss_start bss_end heap_end stack_size memory_need
    memory_to_load)
  if(NOT symbols MATCHES "([0-9a-f]+) [a-zA-Z] __${name}\n")
    message(FATAL_ERROR "${ELF} has no __${name}")
  endif()
  math(EXPR ${name} "0x${CMAKE_MATCH_1}")
endforeach()
math(EXPR bss "${bss_end} - ${bss_start}")
math(EXPR heap "${heap_end} - ${bss_end}")
get_filename_component(program ${ELF} NAME_WE)
message(STATUS "${program}.EXE: code ${text_size} of 65536 bytes; data ${data_size}, "
  ".bss ${bss}, heap ${heap} and stack ${stack_size} bytes in one segment of 65536; "
  "a run needs ${memory_need} bytes of memory in one block, and says so from ${memory_to_load}")
if(CODE_BUDGET AND text_size GREATER CODE_BUDGET)
  math(EXPR over "${text_size} - ${CODE_BUDGET}")
  message(FATAL_ERROR "${program}.EXE: code ${text_size} bytes is over its budget of "
    "${CODE_BUDGET} bytes by ${over}")
endif()
