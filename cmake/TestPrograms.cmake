# How a GoogleTest program becomes CTest tests. Normally each of its tests is one CTest test
# (gtest_discover_tests), so a failure names the test and tests run in parallel. Where starting a
# program costs seconds (WICKERLOOM_BATCHED_TESTS: Windows on ARM64 programs under emulated Wine),
# the program is one CTest test that runs all of its tests in one start; GoogleTest's own output
# then names each failure.
include(GoogleTest)
option(WICKERLOOM_BATCHED_TESTS "Run each GoogleTest program as one CTest test" OFF)
set(WICKERLOOM_BATCHED_TEST_TIMEOUT 900 CACHE STRING
    "Seconds one batched GoogleTest program may take before CTest stops it")

# wickerloom_add_gtests(TARGET [PROPERTIES name value ...])
function(wickerloom_add_gtests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
  if(WICKERLOOM_BATCHED_TESTS)
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES TIMEOUT ${WICKERLOOM_BATCHED_TEST_TIMEOUT}
                         ${arg_PROPERTIES})
  elseif(arg_PROPERTIES)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${arg_PROPERTIES})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
