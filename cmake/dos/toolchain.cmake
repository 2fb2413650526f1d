# MS-DOS in 16-bit real mode, small model: clang 14 and ld.lld from Debian, the hosted i386
# C++ headers as headers only, no library linked. The result is an MZ program (see dos.ld).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

find_program(TASTPATCH_DOS_CXX NAMES clang++-14 clang++ REQUIRED)
find_program(TASTPATCH_DOS_LINKER NAMES ld.lld-14 ld.lld REQUIRED)
find_program(TASTPATCH_DOS_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy REQUIRED)
find_program(TASTPATCH_DOS_NM NAMES llvm-nm-14 llvm-nm REQUIRED)
find_program(TASTPATCH_DOS_OBJDUMP NAMES llvm-objdump-14 llvm-objdump REQUIRED)
set(CMAKE_CXX_COMPILER ${TASTPATCH_DOS_CXX})
set(CMAKE_LINKER ${TASTPATCH_DOS_LINKER})
# The i386 GNU/Linux target finds the 32-bit libstdc++ headers; -m16 makes it real mode.
set(CMAKE_CXX_COMPILER_TARGET i386-linux-gnu)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The x86 asm/ headers that <cerrno> reaches are those of the host's multiarch folder.
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -fno-builtin -fno-exceptions -fno-rtti -fno-pic \
-fno-asynchronous-unwind-tables -fno-threadsafe-statics -mno-sse -mno-mmx \
-ffunction-sections -fdata-sections -idirafter /usr/include/x86_64-linux-gnu \
-U__linux__ -U__linux -U__gnu_linux__ -Ulinux -U__unix__ -U__unix -Uunix")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os -DNDEBUG")

# Objects to an ELF image laid out by dos.ld; tastpatch_dos_program (platform/dos/) turns it
# into the .EXE and prints its sizes with print_sizes.cmake. Nothing of the host's libraries
# is linked.
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_LINKER> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(TASTPATCH_DOS_LAYOUT ${CMAKE_CURRENT_LIST_DIR}/dos.ld)
set(TASTPATCH_DOS_PRINT_SIZES ${CMAKE_CURRENT_LIST_DIR}/print_sizes.cmake)

set(TASTPATCH_DOS ON CACHE BOOL "Build the MS-DOS programs of platform/dos and tests/dos" FORCE)
