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

# kiv_add_test(name SOURCES ... LIBS ... [DEFINES ...] [ENVIRONMENT_MODIFICATION op]
#              [RESOURCE_LOCK lock] [RUN_SERIAL]):
# one GoogleTest executable whose cases are listed when ctest runs (under Wine
# for the Windows build), so each case shows up in ctest's output on both
# platforms. ENVIRONMENT_MODIFICATION is one entry of the ctest property of
# that name, applied to every case; RESOURCE_LOCK keeps every case from
# running at the same time as any other test that names the same lock;
# RUN_SERIAL keeps every case from running at the same time as any test at all.
function(kiv_add_test name)
  cmake_parse_arguments(T "RUN_SERIAL" "ENVIRONMENT_MODIFICATION;RESOURCE_LOCK" "SOURCES;LIBS;DEFINES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  kiv_test_code_options(${name})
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
  gtest_discover_tests(${name}
    TEST_PREFIX "${_prefix}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 120 ${_env})
endfunction()
