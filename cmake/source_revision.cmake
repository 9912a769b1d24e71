# Writes OUT with the source revision of SOURCE_DIR ("git describe --always --dirty"), or an
# empty one outside a git checkout; OUT is left alone when the revision has not changed, so that
# nothing is rebuilt for nothing.
execute_process(COMMAND git -C ${SOURCE_DIR} describe --always --dirty --abbrev=12
  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
if(failed)
  set(revision "")
endif()
if(revision)
  set(suffix " (${revision})")
else()
  set(suffix "")
endif()
set(text "// Made by cmake/source_revision.cmake at every build.\n#define CAMERA_TOOLS_REVISION_SUFFIX \"${suffix}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
