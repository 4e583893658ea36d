# GoogleTest is built from Debian's sources, the same way for both builds.
set(KIV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT EXISTS ${KIV_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found at ${KIV_GOOGLETEST_SOURCE}: apt-get install googletest")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${KIV_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# kiv_test_code_options(target): the test cases' own code is compiled with
# -Og instead of the build type's -O2/-O3. Most of a test unit's time went into
# optimising GoogleTest's expanded assertions; the code under test is in the
# libraries, which keep the build type's optimisation, and the sanitizers work
# the same on -Og code. Debug builds (-O0) are left as they are.
function(kiv_test_code_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og>)
endfunction()
# GoogleTest itself likewise: how fast its own code runs makes no difference
# to a test, and gtest-all.cc is the largest unit of a build at -O2.
kiv_test_code_options(gtest)
kiv_test_code_options(gtest_main)

# kiv_test_unity_build(target): the test cases' files are compiled a few at a
# time as one unit each. Every test file includes GoogleTest and most of
# foundation's headers, and each unit emits its own copy of the same inline
# GoogleTest code, which the linker then throws away; in one unit the headers
# are read, and that code generated, once. Sources added to a test later are
# batched the same way. The programs and libraries that ship are not batched,
# so what goes into a released file does not depend on how the tests are
# grouped. The files of one test share a unit, so the names in their unnamed
# namespaces must differ from each other; a file that must stay a unit of its
# own sets the source property SKIP_UNITY_BUILD_INCLUSION.
function(kiv_test_unity_build target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# kiv_add_test(name SOURCES ... LIBS ... [DEFINES ...] [ENVIRONMENT_MODIFICATION op]
#              [RESOURCE_LOCK lock] [RUN_SERIAL] [SINGLE_THREADED]):
# one GoogleTest executable whose cases are listed when ctest runs (under Wine
# for the Windows build), so each case shows up in ctest's output on both
# platforms. ENVIRONMENT_MODIFICATION is one entry of the ctest property of
# that name, applied to every case; RESOURCE_LOCK keeps every case from
# running at the same time as any other test that names the same lock;
# RUN_SERIAL keeps every case from running at the same time as any test at all.
# SINGLE_THREADED says that the code under test, in the test process and in
# the programs the test runs, starts no thread and is never used from two
# threads at once. ThreadSanitizer finds races between threads that run at the
# same time and has nothing to look at there, so the ThreadSanitizer build
# leaves such a test out (the executable is still defined, but not built or
# run there); the other builds run it as usual. The tests' own helpers that
# run on threads (the readers of a child's output) stay under
# ThreadSanitizer through every test that keeps the flag off, which is the
# default: a test runs in every build unless it is marked.
function(kiv_add_test name)
  cmake_parse_arguments(T "RUN_SERIAL;SINGLE_THREADED" "ENVIRONMENT_MODIFICATION;RESOURCE_LOCK" "SOURCES;LIBS;DEFINES" ${ARGN})
  set(_left_out OFF)
  if(KIV_TSAN AND T_SINGLE_THREADED)
    set(_left_out ON)
  endif()
  if(_left_out)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
  else()
    add_executable(${name} ${T_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  kiv_test_code_options(${name})
  kiv_test_unity_build(${name})
  # The system the test was built for, known to the test without asking the
  # code under test (tests/support/platform.h).
  if(WIN32)
    set(_windows 1)
  else()
    set(_windows 0)
  endif()
  target_compile_definitions(${name} PRIVATE KIV_TEST_WINDOWS=${_windows} ${T_DEFINES})
  # The Windows lane's cases carry a "windows." prefix, so ctest's output shows
  # that they ran there.
  if(WIN32)
    set(_prefix "windows.")
  else()
    set(_prefix "")
  endif()
  set(_env)
  if(T_ENVIRONMENT_MODIFICATION)
    set(_env ENVIRONMENT_MODIFICATION "${T_ENVIRONMENT_MODIFICATION}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND _env RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_RUN_SERIAL)
    list(APPEND _env RUN_SERIAL TRUE)
  endif()
  if(_left_out)
    return()
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${_prefix}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 120 ${_env})
endfunction()
