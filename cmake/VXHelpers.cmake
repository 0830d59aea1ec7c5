# Shared build helpers: one library per area, one test program per area,
# benchmark, tool and fuzz programs.

# A dropped status is an error: VXStatus is [[nodiscard]] (see
# foundation/base/VXStatus.h), and a status discarded on purpose is written
# (void)call() with a comment saying why.
set(VX_WARNINGS -Wall -Wextra -Wno-unused-parameter -Werror=unused-result)

# VX_FUZZ (clang only) adds the fuzzer's coverage hooks to every object and
# links the harnesses with libFuzzer. It implies VX_SANITIZE, and the tests,
# tools and benchmarks may be built in the same tree: the coverage hooks are
# inert outside a libFuzzer program, so one set of objects serves the unit
# tests, the corpus replays and the fuzz runs (scripts/test builds it once).
if(VX_FUZZ)
  set(VX_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(VX_SANITIZE)
  # A report of undefined behaviour stops the program, so that a test fails
  # and the fuzzer keeps the input.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# vx_add_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Headers are included by their path from the repository root
# ("foundation/base/VXStatus.h").
function(vx_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${VX_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# The fixtures a test of these libraries links: vx_support_common, and the
# fixtures registered for each library (vx_add_support ... AREA, in
# tests/support/CMakeLists.txt).
function(vx_support_for out)
  set(libs vx_support_common)
  foreach(dep IN LISTS ARGN)
    get_property(support GLOBAL PROPERTY VX_SUPPORT_FOR_${dep})
    list(APPEND libs ${support})
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# vx_add_test(<name> SOURCES ... DEPS ... [SUPPORT ...]): one GoogleTest
# program, each test registered with CTest on its own so that ctest -j
# spreads them. It links the fixtures of its DEPS (vx_support_for) and the
# fixture libraries named in SUPPORT.
function(vx_add_test name)
  if(NOT VX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;SUPPORT" ${ARGN})
  find_package(GTest REQUIRED)
  vx_support_for(support ${ARG_DEPS})
  # A program that calls GDAL itself shares GDAL's settings with the
  # library's calls only once the library's loader has taken it up.
  set(gdal_first)
  if("GDAL::GDAL" IN_LIST ARG_DEPS)
    set(gdal_first ${PROJECT_SOURCE_DIR}/tests/support/GdalLoadedFirst.cpp)
    list(APPEND ARG_DEPS foundation_geo)
  endif()
  add_executable(${name} ${ARG_SOURCES} ${gdal_first})
  target_compile_options(${name} PRIVATE ${VX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ${support} ${ARG_SUPPORT}
                        GTest::gtest GTest::gmock GTest::gtest_main)
  # The test framework's headers are most of what a small test file costs to
  # compile; parsed once per program instead of once per file.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    # Two properties, because a list value would be split by the discovery script.
    PROPERTIES ENVIRONMENT "VX_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "VX_BINARY_DIR=set:${PROJECT_BINARY_DIR}")
endfunction()

# vx_add_bench(<name> SOURCES ... DEPS ...)
function(vx_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# vx_add_tool(<name> SOURCES ... DEPS ...)
function(vx_add_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# vx_add_fuzz(<name> SOURCES ... DEPS ... [CORPUS dir]): a libFuzzer target
# when VX_FUZZ is on, otherwise a plain program (tests/support/
# FuzzReplayMain.cpp). Either way, with the tests on, CTest replays the corpus
# folder through it, so every test build exercises the harness; libFuzzer's
# -runs=0 runs the empty input and each corpus file once, and mutates nothing.
function(vx_add_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(VX_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY VX_FUZZ_TARGETS "${name}|${ARG_CORPUS}")
    set(replay_args -runs=0)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp)
    set(replay_args)
  endif()
  if(VX_BUILD_TESTS)
    add_test(NAME ${name}_replay COMMAND ${name} ${replay_args} ${ARG_CORPUS})
  endif()
endfunction()

# Adds every direct subfolder of <dir> that has a CMakeLists.txt.
function(vx_add_subdirectories dir)
  file(GLOB children RELATIVE ${PROJECT_SOURCE_DIR}/${dir} ${PROJECT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${PROJECT_SOURCE_DIR}/${dir}/${child} ${PROJECT_BINARY_DIR}/${dir}/${child})
    endif()
  endforeach()
endfunction()
