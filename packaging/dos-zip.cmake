# Makes the DOS release archive: TASTPATC.EXE, LIESMICH.TXT (the German readme in code page
# 437) and LICENSE.TXT, both texts with CR LF line ends, as DOS reads them.
#   cmake -DSOURCE_DIR=... -DPROGRAM=TASTPATC.EXE -DVERSION=1.0 -DSTAGE=folder -DZIP=file.zip
#     -DNM=llvm-nm -DELF=TASTPATC.elf -P dos-zip.cmake
# LIESMICH states the program's memory from the layout's symbols (cmake/dos/dos.ld).
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/files)
file(COPY_FILE ${PROGRAM} ${STAGE}/files/TASTPATC.EXE)

execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
foreach(name memory_need memory_to_load)
  if(NOT symbols MATCHES "([0-9a-f]+) [a-zA-Z] __${name}\n")
    message(FATAL_ERROR "${ELF} has no __${name}")
  endif()
  string(TOUPPER ${name} variable)
  math(EXPR ${variable} "0x${CMAKE_MATCH_1}")
  math(EXPR ${variable}_KB "(${${variable}} + 1023) / 1024")
endforeach()

# The texts with CR LF, still in UTF-8.
configure_file(${SOURCE_DIR}/doc/liesmich.txt ${STAGE}/liesmich.txt @ONLY)
foreach(pair "${STAGE}/liesmich.txt|${STAGE}/LIESMICH.UTF8"
    "${SOURCE_DIR}/LICENSE|${STAGE}/files/LICENSE.TXT")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  file(READ ${from} content)
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${to} "${content}")
endforeach()
# iconv fails on a character that code page 437 lacks, rather than dropping it.
execute_process(COMMAND iconv -f UTF-8 -t CP437 ${STAGE}/LIESMICH.UTF8
  OUTPUT_FILE ${STAGE}/files/LIESMICH.TXT COMMAND_ERROR_IS_FATAL ANY)

file(REMOVE ${ZIP})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip
    "--mtime=2026-12-25 00:00:00" TASTPATC.EXE LIESMICH.TXT LICENSE.TXT
  WORKING_DIRECTORY ${STAGE}/files COMMAND_ERROR_IS_FATAL ANY)
