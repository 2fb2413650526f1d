# Run by cpack -G DEB after it installed the files into its staging folder: checks that the
# packager gave a maintainer and has the tools that a correct package needs, then adds what
# Debian expects of a package beside the program (copyright, changelog, lintian overrides)
# and takes the compiler's .comment out of the stripped program.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

if(CPACK_DEBIAN_PACKAGE_MAINTAINER STREQUAL "")
  message(FATAL_ERROR "The package needs a maintainer: configure with "
    "-DTASTPATCH_MAINTAINER=\"Name <address>\"")
endif()
# Without file, cpack stops half-way; without dpkg-shlibdeps (dpkg-dev), it quietly builds a
# package with no Depends.
foreach(tool file dpkg-shlibdeps)
  find_program(tool_path ${tool} NO_CACHE)
  if(NOT tool_path)
    message(FATAL_ERROR "Building the package needs ${tool}: apt-get install file dpkg-dev")
  endif()
  unset(tool_path)
endforeach()

set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})
file(MAKE_DIRECTORY ${doc} ${root}/share/lintian/overrides)
file(COPY_FILE ${CPACK_TASTPATCH_SOURCE_DIR}/packaging/copyright ${doc}/copyright)
file(COPY_FILE ${CPACK_TASTPATCH_SOURCE_DIR}/packaging/lintian-overrides
  ${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME})
configure_file(${CPACK_TASTPATCH_SOURCE_DIR}/packaging/changelog.in ${doc}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${doc}/changelog COMMAND_ERROR_IS_FATAL ANY)
# Debian's modes whatever the checkout's umask gave the sources.
file(CHMOD ${root}/share/doc ${doc} ${root}/share/lintian ${root}/share/lintian/overrides
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
file(CHMOD ${doc}/copyright ${doc}/changelog.gz
  ${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND ${CPACK_TASTPATCH_OBJCOPY} --remove-section=.comment
  ${root}/bin/tastpatch COMMAND_ERROR_IS_FATAL ANY)
