# The benchmark programs: each prints figures (scripts/bench.sh runs them); none is part of the tests, but the
# soak (cmake/Tests.cmake) runs korvan_flow_bench.

# Wall time of the subprocess runner.
add_executable(korvan_runner_bench bench/runner_bench.cpp)
target_link_libraries(korvan_runner_bench PRIVATE korvan_core)
target_compile_options(korvan_runner_bench PRIVATE ${KORVAN_WARNINGS})

# The rest runs on the virtual device (Linux), which is built with the tests.
if(NOT KORVAN_BUILD_TESTS OR APPLE)
  return()
endif()

add_executable(usb_bench bench/usb_bench.cpp)
target_link_libraries(usb_bench PRIVATE korvan_virtual_device)
target_compile_options(usb_bench PRIVATE ${KORVAN_WARNINGS})
find_program(KORVAN_BENCH_DFU_UTIL dfu-util)
if(KORVAN_BENCH_DFU_UTIL)
  add_executable(dfu_bench bench/dfu_bench.cpp)
  target_link_libraries(dfu_bench PRIVATE korvan_virtual_device)
  target_compile_options(dfu_bench PRIVATE ${KORVAN_WARNINGS})
  target_compile_definitions(dfu_bench PRIVATE KORVAN_SYSTEM_DFU_UTIL="${KORVAN_BENCH_DFU_UTIL}"
    KORVAN_STANDIN_DFU_UTIL="$<TARGET_FILE:korvan_standin_dfu_util>"
    KORVAN_SAMPLE_FIRMWARE_DIR="${CMAKE_SOURCE_DIR}/firmware")
  add_dependencies(dfu_bench korvan_standin_dfu_util)
endif()

# The updater measured against a virtual device beside a bare JUCE window program built with the same
# flags (scripts/bench.sh), and the soak: many complete runs in one process (scripts/soak.sh).
add_library(korvan_bench_stats STATIC bench/ProcessStats.cpp)
target_include_directories(korvan_bench_stats PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(korvan_bench_stats PRIVATE ${KORVAN_WARNINGS})

add_executable(korvan_bare_window bench/bare_window.cpp)
target_link_libraries(korvan_bare_window PRIVATE juce_modules korvan_bench_stats)
target_compile_options(korvan_bare_window PRIVATE ${KORVAN_WARNINGS})

# The shipped application class with a measuring harness, in an application folder of its own.
set(KORVAN_PROBE_CONTENTS "${CMAKE_BINARY_DIR}/bench/app/Contents")
add_executable(korvan_updater_probe bench/updater_probe.cpp bench/RunDriver.cpp)
target_link_libraries(korvan_updater_probe PRIVATE korvan_core korvan_bench_stats)
target_compile_options(korvan_updater_probe PRIVATE ${KORVAN_WARNINGS})
set_target_properties(korvan_updater_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KORVAN_PROBE_CONTENTS}/MacOS")
korvan_app_folder(korvan_updater_probe_folder "${KORVAN_PROBE_CONTENTS}" standin "${CMAKE_SOURCE_DIR}/firmware")
add_dependencies(korvan_updater_probe korvan_updater_probe_folder)

add_executable(korvan_flow_bench bench/flow_bench.cpp)
target_link_libraries(korvan_flow_bench PRIVATE korvan_virtual_device korvan_bench_stats)
target_compile_options(korvan_flow_bench PRIVATE ${KORVAN_WARNINGS})
target_compile_definitions(korvan_flow_bench PRIVATE KORVAN_PROBE_PATH="$<TARGET_FILE:korvan_updater_probe>")
add_dependencies(korvan_flow_bench korvan_updater_probe korvan_bare_window)

# The connect page identifying the model through the macOS registry queries, with a slow stand-in registry tool.
add_executable(korvan_connect_bench bench/connect_bench.cpp)
target_link_libraries(korvan_connect_bench PRIVATE korvan_mac_platform korvan_bench_stats)
target_compile_options(korvan_connect_bench PRIVATE ${KORVAN_WARNINGS})
target_compile_definitions(korvan_connect_bench PRIVATE
  KORVAN_MAC_STANDIN_DIR="${CMAKE_SOURCE_DIR}/tests/mac/standin"
  KORVAN_MAC_LISTINGS_DIR="${CMAKE_SOURCE_DIR}/tests/mac/listings")
