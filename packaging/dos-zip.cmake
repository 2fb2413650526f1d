# Makes the DOS release archive: TASTPATC.EXE, LIESMICH.TXT (the German readme in code page
# 437) and LICENSE.TXT, both texts with CR LF line ends, as DOS reads them.
#   cmake -DSOURCE_DIR=... -DPROGRAM=TASTPATC.EXE -DVERSION=1.0 -DSTAGE=folder -DZIP=file.zip
#     -P dos-zip.cmake
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/files)
file(COPY_FILE ${PROGRAM} ${STAGE}/files/TASTPATC.EXE)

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
