# The sources of the code that both builds compile, listed once, from the project's root.
# The Linux build makes a library of each list; the DOS build compiles them all once more
# with its own flags, as tastpatch_shared_dos (platform/dos/CMakeLists.txt).

# Code page 437, which the runtime and the DOS platform classes both read.
set(TASTPATCH_CP437_SOURCES platform/cp437.cc)

set(TASTPATCH_RUNTIME_SOURCES
  runtime/channels.cc
  runtime/console.cc
  runtime/ends.cc
  runtime/error_report.cc
  runtime/text.cc)

# The start and the end of a run.
set(TASTPATCH_PROGRAM_SOURCES runtime/program.cc)

set(TASTPATCH_LINE_INPUT_SOURCES
  runtime/line_input/key_decoder.cc
  runtime/line_input/keys.cc
  runtime/line_input/line_input.cc
  runtime/line_input/reply_editor.cc
  runtime/line_input/reply_items.cc
  runtime/line_input/reply_screen.cc)
# The repaint after a resize or a stop: where the screen may change under a run (Linux), and
# where it never does (DOS), which saves the DOS program the code.
set(TASTPATCH_REPAINT_SOURCES runtime/line_input/resize_repaint.cc)
set(TASTPATCH_FIXED_SCREEN_SOURCES runtime/line_input/fixed_screen.cc)

# The patch procedure, without either program's main.
set(TASTPATCH_PATCH_SOURCES
  patch/backup.cc
  patch/options.cc
  patch/patch_driver.cc)

# All of them, as the DOS program has them. The DOS link takes the members of its archive in this order, and the code's
# layout in TASTPATC.EXE follows it: a new order moves bytes, though nothing else changes.
set(TASTPATCH_SHARED_SOURCES ${TASTPATCH_CP437_SOURCES} ${TASTPATCH_RUNTIME_SOURCES}
  ${TASTPATCH_PROGRAM_SOURCES} ${TASTPATCH_LINE_INPUT_SOURCES} ${TASTPATCH_FIXED_SCREEN_SOURCES}
  ${TASTPATCH_PATCH_SOURCES})
