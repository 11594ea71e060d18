# The application folder: the bundle's inner layout, Contents/MacOS with the executable and the two flashing
# programs, Contents/Resources/Images/<slug>/... with the firmware images and their version files.
#
# KORVAN_FIRMWARE_DIR: the folder of per-model firmware folders to bundle (default: the repository's samples).
# KORVAN_FLASH_TOOLS:  "virtual" (the system's dfu-util, which writes the virtual device's DFU mode through
#                      libusb, and the stand-in esptool; for the demo), "standin" (both simulated programs of
#                      virtual/tools) or "system" (the system's dfu-util and an esptool 4.7+ or 5.x found on the system,
#                      for a real build).
set(KORVAN_FIRMWARE_DIR "${CMAKE_SOURCE_DIR}/firmware" CACHE PATH "Per-model firmware folders to bundle")
set(KORVAN_FLASH_TOOLS "virtual" CACHE STRING "Flashing programs to bundle: virtual, standin or system")
set_property(CACHE KORVAN_FLASH_TOOLS PROPERTY STRINGS virtual standin system)

if(NOT IS_DIRECTORY "${KORVAN_FIRMWARE_DIR}")
  message(FATAL_ERROR "KORVAN_FIRMWARE_DIR is not a folder: ${KORVAN_FIRMWARE_DIR}")
endif()

# The system's programs, checked once at configure time. The system's dfu-util is wanted for the virtual
# device too (the flow tests write it with the real program whatever this option says).
find_program(KORVAN_DFU_UTIL dfu-util)
if(KORVAN_FLASH_TOOLS STREQUAL "virtual" AND NOT KORVAN_DFU_UTIL)
  message(FATAL_ERROR "KORVAN_FLASH_TOOLS=virtual needs the system's dfu-util (scripts/install-deps.sh installs it).")
endif()
if(KORVAN_FLASH_TOOLS STREQUAL "system")
  find_program(KORVAN_DFU_UTIL dfu-util REQUIRED)
  find_program(KORVAN_ESPTOOL NAMES esptool esptool.py)
  if(KORVAN_ESPTOOL)
    execute_process(COMMAND "${KORVAN_ESPTOOL}" version OUTPUT_VARIABLE _esptool_out ERROR_VARIABLE _esptool_out
                    RESULT_VARIABLE _esptool_rc TIMEOUT 30)
    if(NOT _esptool_out MATCHES "v([0-9]+)\\.([0-9]+)")
      message(FATAL_ERROR "Could not read the version of ${KORVAN_ESPTOOL} (\"${_esptool_out}\").")
    endif()
    if(NOT ((CMAKE_MATCH_1 EQUAL 4 AND CMAKE_MATCH_2 GREATER_EQUAL 7) OR CMAKE_MATCH_1 EQUAL 5))
      message(FATAL_ERROR
        "${KORVAN_ESPTOOL} is esptool ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}. The updater speaks esptool 4.x (4.7 or "
        "later) and 5.x, whose command lines and output it knows. Install one of them and point KORVAN_ESPTOOL at "
        "it.")
    endif()
    message(STATUS "Bundling esptool ${CMAKE_MATCH_1}.${CMAKE_MATCH_2}: ${KORVAN_ESPTOOL}")
  else()
    message(WARNING "No esptool on this system: the application folder carries none, so the wireless module "
                    "cannot be written. Install esptool 4.x (4.7 or later) or 5.x, or set KORVAN_ESPTOOL.")
  endif()
elseif(NOT KORVAN_FLASH_TOOLS STREQUAL "standin" AND NOT KORVAN_FLASH_TOOLS STREQUAL "virtual")
  message(FATAL_ERROR "KORVAN_FLASH_TOOLS must be virtual, standin or system")
endif()

# korvan_app_folder(NAME CONTENTS_DIR TOOLS FIRMWARE_DIR [AFTER TARGET]): a target NAME that fills CONTENTS_DIR/MacOS
# with the flashing programs (TOOLS: virtual, standin or system) and CONTENTS_DIR/Resources/Images with the firmware
# folders. CONTENTS_DIR may be a generator expression such as $<TARGET_BUNDLE_CONTENT_DIR:app>; with AFTER, the
# folder is filled after TARGET is built (a macOS bundle is made by building its executable).
function(korvan_app_folder name contents tools firmware)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "AFTER" "")
  set(macos "${contents}/MacOS")
  if(tools STREQUAL "standin")
    set(esptool $<TARGET_FILE:korvan_standin_esptool>)
    set(dfu_util $<TARGET_FILE:korvan_standin_dfu_util>)
    set(depends korvan_standin_esptool korvan_standin_dfu_util)
  elseif(tools STREQUAL "virtual")
    set(esptool $<TARGET_FILE:korvan_standin_esptool>)
    set(dfu_util "${KORVAN_DFU_UTIL}")
    set(depends korvan_standin_esptool "${KORVAN_DFU_UTIL}")
  else()
    set(esptool "${KORVAN_ESPTOOL}")
    set(dfu_util "${KORVAN_DFU_UTIL}")
    set(depends "${KORVAN_DFU_UTIL}")
  endif()

  set(copy_tools COMMAND ${CMAKE_COMMAND} -E copy_if_different "${dfu_util}" "${macos}/dfu-util")
  if(esptool)
    list(APPEND copy_tools COMMAND ${CMAKE_COMMAND} -E copy_if_different "${esptool}" "${macos}/esptool")
  endif()

  # The images are copied afresh on every build, so an edited firmware folder is never stale.
  add_custom_target(${name} ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory "${macos}"
    ${copy_tools}
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${contents}/Resources/Images"
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${firmware}" "${contents}/Resources/Images"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${contents}/Resources/Images/generate.sh"
    COMMAND ${CMAKE_COMMAND} -DIMAGES=${contents}/Resources/Images -P ${CMAKE_SOURCE_DIR}/cmake/FirmwareManifest.cmake
    VERBATIM)
  foreach(dependency IN LISTS depends)
    if(TARGET ${dependency})
      add_dependencies(${name} ${dependency})
    endif()
  endforeach()
  if(arg_AFTER)
    add_dependencies(${name} ${arg_AFTER})
  endif()
endfunction()
