# The tests (tests/) and the short soak, for ctest; included with KORVAN_BUILD_TESTS, after the virtual device and
# the benchmark programs.
enable_testing()

# The short soak: four complete runs in one updater process; descriptors and threads must not grow after the
# first, memory stays within a bound (wider under the sanitizers, whose own bookkeeping grows).
if(NOT APPLE)
  if(KORVAN_SANITIZER STREQUAL "")
    set(KORVAN_SOAK_RSS_BOUND 8)
  else()
    set(KORVAN_SOAK_RSS_BOUND 64)
  endif()
  add_test(NAME Soak.FourCompleteRuns
    COMMAND korvan_flow_bench --soak 4 --check --rss-bound-mb ${KORVAN_SOAK_RSS_BOUND})
  set_tests_properties(Soak.FourCompleteRuns PROPERTIES TIMEOUT 900
    ENVIRONMENT "LD_PRELOAD=${KORVAN_TESTBED_PRELOAD}")
  if(KORVAN_SANITIZER STREQUAL "thread")
    set_tests_properties(Soak.FourCompleteRuns PROPERTIES ENVIRONMENT_MODIFICATION
      "TSAN_OPTIONS=string_append: suppressions=${CMAKE_SOURCE_DIR}/virtual/device/tsan-testbed.supp")
  elseif(KORVAN_SANITIZER STREQUAL "address")
    # A small quarantine, so that freed memory held back by AddressSanitizer does not read as growth.
    set_tests_properties(Soak.FourCompleteRuns PROPERTIES ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_append::quarantine_size_mb=16")
  endif()
endif()

add_subdirectory(tests)
