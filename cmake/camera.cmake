# Build rules shared by every folder: sanitizers, the deliverables' link rules and the
# ways tests are run (directly, under qemu-arm, or inside a fresh simulated camera).

# What every test that starts camera programs needs in its environment: the camera's hardware
# shim is preloaded ahead of the sanitizer runtime.
set(CAMERA_TEST_ENVIRONMENT "")
if(CAMERA_SANITIZE)
  set(CAMERA_TEST_ENVIRONMENT "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1")
endif()

if(CAMERA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz build: every library the harnesses link carries libFuzzer's coverage and both
# sanitizers; the harnesses themselves link libFuzzer's main (fuzz/CMakeLists.txt).
if(CAMERA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CAMERA_FUZZ needs clang (cmake --preset fuzz)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# Where the camera's loader and libraries are for qemu-arm.
if(NOT DEFINED CAMERA_ARM_SYSROOT)
  set(CAMERA_ARM_SYSROOT /usr/arm-linux-gnueabihf)
endif()

# camsim is a host program; cross builds borrow the host build's.
if(CMAKE_CROSSCOMPILING)
  if(NOT CAMSIM_HOST)
    set(CAMSIM_HOST ${CMAKE_SOURCE_DIR}/build/default/bin/camsim)
  endif()
  set(CAMSIM_COMMAND ${CAMSIM_HOST})
  set(CAMSIM_ARCH_ARGS --arch armhf)
else()
  set(CAMSIM_COMMAND $<TARGET_FILE:camsim>)
  set(CAMSIM_ARCH_ARGS)
endif()

# A program that ships on the camera: libstdc++ and libgcc linked in, no NEEDED library
# beyond libc, libpthread and the loader, and only the symbols of DYNLIST exported.
# The listed symbols are also forced into the link: they are there for other programs of the
# camera, whether or not this program uses them itself.
function(camera_deliverable target dynlist)
  file(STRINGS ${dynlist} lines REGEX "^[ \t]*[A-Za-z_][A-Za-z_0-9]*;")
  set(keep)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*([A-Za-z_][A-Za-z_0-9]*);.*" "\\1" symbol "${line}")
    list(APPEND keep -Wl,--undefined=${symbol})
  endforeach()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed)
  target_link_libraries(${target} PRIVATE base)
  # The host build runs only inside the simulated camera (base/camera_program.h).
  if(NOT CMAKE_CROSSCOMPILING)
    target_compile_definitions(${target} PRIVATE CAMERA_HOST_BUILD=1)
  endif()
  if(keep)
    target_link_options(${target} PRIVATE -Wl,--dynamic-list=${dynlist} ${keep})
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${dynlist})
  # A camera image's staging root takes them as its own programs (make install-camera).
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT camera)
  install(FILES ${PROJECT_SOURCE_DIR}/man/${target}.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT camera)
  set_property(GLOBAL APPEND PROPERTY CAMERA_DELIVERABLES ${target})
  set_property(GLOBAL APPEND PROPERTY CAMERA_DELIVERABLE_DYNLISTS ${dynlist})
endfunction()

# Test code is compiled for debugging even in the optimised builds: the code under test keeps
# the build's optimisation, and the tests' own sources (GoogleTest macros, long tables) build
# in about half the time. Line tables (-g1) are all a failing test's backtrace needs, and full
# debug information would cost another fifth of that time.
function(camera_test_code target)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -Og)
  endif()
  target_compile_options(${target} PRIVATE -g1)
endfunction()

# GoogleTest's header is a third of a test file's build: it is precompiled once per build,
# with the test code's flags, and every test reuses it.
function(camera_test_headers target)
  if(NOT TARGET camera_test_headers)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/camera_test_headers.cpp CONTENT "")
    # An executable (an empty test program) so that its code model is the tests' own.
    add_executable(camera_test_headers ${CMAKE_BINARY_DIR}/camera_test_headers.cpp)
    set_target_properties(camera_test_headers PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(camera_test_headers PRIVATE GTest::gtest_main)
    camera_test_code(camera_test_headers)
    target_precompile_headers(camera_test_headers PRIVATE <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} REUSE_FROM camera_test_headers)
endfunction()

# camera_test(NAME SOURCES ... LIBS ... [IN_CAMERA | IN_NAND_CAMERA] [LABELS ...] [SHARDS N]
#             [COST SECONDS])
# IN_CAMERA tests run inside a fresh (eMMC) camera root made for the test process,
# IN_NAND_CAMERA tests inside a fresh NAND camera. SHARDS splits a long binary into N tests
# (NAME_0 ...) that ctest runs side by side, each with its share of the cases. COST, the
# seconds a run takes, lets a first run (no timings recorded yet) start the long tests first.
function(camera_test name)
  cmake_parse_arguments(T "IN_CAMERA;IN_NAND_CAMERA" "SHARDS;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  camera_test_code(${name})
  camera_test_headers(${name})
  if(T_IN_CAMERA)
    set(command ${CAMSIM_COMMAND} test --timeout 600 ${CAMSIM_ARCH_ARGS} -- $<TARGET_FILE:${name}>)
  elseif(T_IN_NAND_CAMERA)
    set(command ${CAMSIM_COMMAND} test --nand --timeout 600 ${CAMSIM_ARCH_ARGS} -- $<TARGET_FILE:${name}>)
  elseif(CMAKE_CROSSCOMPILING)
    set(command qemu-arm -L ${CAMERA_ARM_SYSROOT} -E ${CAMERA_ARM_LIBRARY_PATH} $<TARGET_FILE:${name}>)
  else()
    set(command $<TARGET_FILE:${name}>)
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  math(EXPR last_shard "${T_SHARDS} - 1")
  foreach(shard RANGE ${last_shard})
    set(test_name ${name})
    set(environment ${CAMERA_TEST_ENVIRONMENT})
    if(T_SHARDS GREATER 1)
      set(test_name ${name}_${shard})
      list(APPEND environment GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${shard})
    endif()
    add_test(NAME ${test_name} COMMAND ${command})
    if(T_LABELS)
      set_tests_properties(${test_name} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(environment)
      set_tests_properties(${test_name} PROPERTIES ENVIRONMENT "${environment}")
    endif()
    if(T_COST)
      set_tests_properties(${test_name} PROPERTIES COST ${T_COST})
    endif()
  endforeach()
endfunction()

# Runs an already defined camera test binary once more, as another user of the camera.
function(camera_test_as_user name binary uid)
  add_test(NAME ${name} COMMAND ${CAMSIM_COMMAND} test ${CAMSIM_ARCH_ARGS} --uid ${uid} -- $<TARGET_FILE:${binary}>)
  if(CAMERA_TEST_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${CAMERA_TEST_ENVIRONMENT}")
  endif()
endfunction()
