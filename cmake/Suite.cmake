# Common settings of the suite's targets.
#
# Every deliverable and stand-in library lands in one output folder, the suite as it is
# installed: ${SUITE_OUT}. The upgrade programs live in its Mutil_Tool/ subfolder and the test
# programs in its tests/ subfolder.
set(SUITE_OUT ${CMAKE_BINARY_DIR}/out)
set(SUITE_TOOL_OUT ${SUITE_OUT}/Mutil_Tool)
set(SUITE_TEST_OUT ${SUITE_OUT}/tests)
file(MAKE_DIRECTORY ${SUITE_OUT} ${SUITE_TOOL_OUT} ${SUITE_TEST_OUT})
# Qt's runtime folder for the tests (it must be the user's alone): in the build, not
# /tmp/runtime-$USER, which Qt makes where XDG_RUNTIME_DIR is not set and nobody removes.
set(SUITE_TEST_RUNTIME ${CMAKE_BINARY_DIR}/test-runtime)
file(MAKE_DIRECTORY ${SUITE_TEST_RUNTIME})
file(CHMOD ${SUITE_TEST_RUNTIME} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${SUITE_OUT})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${SUITE_OUT})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
# Programs and libraries find the suite's shared libraries beside themselves.
set(CMAKE_BUILD_RPATH "$ORIGIN;$ORIGIN/..")
set(CMAKE_INSTALL_RPATH "$ORIGIN;$ORIGIN/..")

if(SUITE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # GCC's flow analysis is confused by the sanitizers' instrumentation and reports
  # uninitialised values inside libstdc++ (std::regex) that the plain build does not see.
  add_compile_options(-Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
elseif(SUITE_SANITIZE STREQUAL "fuzz")
  # libFuzzer targets (scripts/fuzz, clang): the code under test carries the fuzzer's coverage
  # and the address and undefined-behaviour checks; only the targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(SUITE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Warnings for our own code: call on every target we write.
function(suite_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# suite_library(name [STATIC|SHARED|OBJECT] SOURCES ... [INCLUDES ...] [PUBLIC_LIBS ...] [LIBS ...])
#
# INCLUDES     the target's public header folders (every user of the target sees them).
# PUBLIC_LIBS  what the target's public headers need: a library whose headers they include or
#              whose code their inline functions call. Passed on to every user of the target.
# LIBS         what only the target's sources use. Linked privately: a user does not see these
#              libraries' headers and must name them itself if it includes them. A static
#              library still hands them on to the final link (CMake's $<LINK_ONLY:...>).
#
# A library used by a public header belongs in PUBLIC_LIBS; every other one in LIBS. An OBJECT
# library compiles sources once for several libraries (SOURCES $<TARGET_OBJECTS:name>).
function(suite_library name)
  cmake_parse_arguments(A "STATIC;SHARED;OBJECT" "" "SOURCES;LIBS;PUBLIC_LIBS;INCLUDES" ${ARGN})
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "suite_library(${name}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
  elseif(A_OBJECT)
    add_library(${name} OBJECT ${A_SOURCES})
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  suite_warnings(${name})
  if(A_INCLUDES)
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
  endif()
  if(A_PUBLIC_LIBS)
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS})
  endif()
  if(A_LIBS)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
endfunction()

# suite_test(name SOURCES ... [LIBS ...] [LABELS ...])
# A GoogleTest program in out/tests, registered with CTest case by case.
function(suite_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  suite_warnings(${name})
  # Not a product: free to link the simulators (cmake/SimLinkCheck.cmake).
  set_target_properties(${name} PROPERTIES SUITE_TEST ON)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SUITE_TEST_OUT})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # Where the tests find the suite as installed and their fixtures in the source tree.
  target_compile_definitions(${name} PRIVATE SUITE_OUT_DIR="${SUITE_OUT}" SUITE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # Discovered tests take one label text: several labels are joined with ",". CTest's -L and -LE
  # match labels as regular expressions, so "-L tsan" selects "serial,tsan".
  string(JOIN "," A_LABELS ${A_LABELS})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${SUITE_TEST_OUT}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "XDG_RUNTIME_DIR=set:${SUITE_TEST_RUNTIME}")
endfunction()
