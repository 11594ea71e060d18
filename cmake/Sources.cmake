# The system's code in three lists: the portable sources, and the files of each platform, written out.
#
# korvan_common (an object library) compiles the portable sources once; korvan_core is those objects with the
# platform files of the system built for, and every program links korvan_core.
#
# KORVAN_SERIAL_MAC_VARIANT: the macOS serial hang-up check (select() and the read's own result, as macOS's
# poll() does not support ttys) in place of the Linux one (poll()) in every program; without it, the tests run the
# macOS check too, on korvan_core_serial_mac (below).

set(KORVAN_LINUX_SOURCES
  ${CMAKE_SOURCE_DIR}/Source/EmbeddedTypeface_linux.cpp
  ${CMAKE_SOURCE_DIR}/Source/Memory_linux.cpp
  ${CMAKE_SOURCE_DIR}/Source/PictureDecoder_linux.cpp
  ${CMAKE_SOURCE_DIR}/Source/Transcript_linux.cpp
  ${CMAKE_SOURCE_DIR}/Source/wrapper/Bundle_linux.cpp
  ${CMAKE_SOURCE_DIR}/Source/wrapper/CdcWrapper_linux.cpp
  ${CMAKE_SOURCE_DIR}/Source/wrapper/DeviceAccess_linux.cpp
  ${CMAKE_SOURCE_DIR}/Source/wrapper/EspWrapper_linux.cpp
  ${CMAKE_SOURCE_DIR}/Source/wrapper/UsbDriverWrapper_linux.cpp)
set(KORVAN_MAC_SOURCES
  ${CMAKE_SOURCE_DIR}/Source/EmbeddedTypeface_mac.cpp
  ${CMAKE_SOURCE_DIR}/Source/Memory_mac.cpp
  ${CMAKE_SOURCE_DIR}/Source/PictureDecoder_mac.cpp
  ${CMAKE_SOURCE_DIR}/Source/Transcript_mac.cpp
  ${CMAKE_SOURCE_DIR}/Source/wrapper/Bundle_mac.cpp
  ${CMAKE_SOURCE_DIR}/Source/wrapper/CdcWrapper_mac.cpp
  ${CMAKE_SOURCE_DIR}/Source/wrapper/DeviceAccess_mac.cpp
  ${CMAKE_SOURCE_DIR}/Source/wrapper/EspWrapper_mac.cpp
  ${CMAKE_SOURCE_DIR}/Source/wrapper/UsbDriverWrapper_mac.cpp)
# The files that talk to the machine's own system (the power guards: the system bus or IOKit; the display's window
# manager atoms): korvan_mac_platform, built on Linux, takes the Linux ones.
set(KORVAN_HOST_LINUX_SOURCES
  ${CMAKE_SOURCE_DIR}/Source/Power_linux.cpp
  ${CMAKE_SOURCE_DIR}/Source/WindowManagerAtoms_linux.cpp)
set(KORVAN_HOST_MAC_SOURCES
  ${CMAKE_SOURCE_DIR}/Source/Power_mac.cpp
  ${CMAKE_SOURCE_DIR}/Source/WindowManagerAtoms_mac.cpp)
set(KORVAN_SERIAL_LINUX_SOURCES ${CMAKE_SOURCE_DIR}/orn/serial/LineCheck_linux.cpp)
set(KORVAN_SERIAL_MAC_SOURCES ${CMAKE_SOURCE_DIR}/orn/serial/LineCheck_mac.cpp)

option(KORVAN_SERIAL_MAC_VARIANT "Use the macOS serial hang-up check (select and read) on Linux too" OFF)
if(APPLE OR KORVAN_SERIAL_MAC_VARIANT)
  set(KORVAN_SERIAL_SOURCES ${KORVAN_SERIAL_MAC_SOURCES})
else()
  set(KORVAN_SERIAL_SOURCES ${KORVAN_SERIAL_LINUX_SOURCES})
endif()
if(APPLE)
  set(KORVAN_HOST_SOURCES ${KORVAN_HOST_MAC_SOURCES})
  set(KORVAN_PLATFORM_SOURCES ${KORVAN_MAC_SOURCES} ${KORVAN_HOST_SOURCES} ${KORVAN_SERIAL_SOURCES})
else()
  set(KORVAN_HOST_SOURCES ${KORVAN_HOST_LINUX_SOURCES})
  set(KORVAN_PLATFORM_SOURCES ${KORVAN_LINUX_SOURCES} ${KORVAN_HOST_SOURCES} ${KORVAN_SERIAL_SOURCES})
endif()

# Everything else, but the application's entry point.
file(GLOB_RECURSE KORVAN_COMMON_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/Source/*.cpp ${CMAKE_SOURCE_DIR}/orn/*.cpp)
list(REMOVE_ITEM KORVAN_COMMON_SOURCES ${CMAKE_SOURCE_DIR}/Source/AppEntry.cpp
  ${KORVAN_LINUX_SOURCES} ${KORVAN_MAC_SOURCES} ${KORVAN_HOST_LINUX_SOURCES} ${KORVAN_HOST_MAC_SOURCES}
  ${KORVAN_SERIAL_LINUX_SOURCES} ${KORVAN_SERIAL_MAC_SOURCES})
foreach(source IN LISTS KORVAN_COMMON_SOURCES)
  if(source MATCHES "_(mac|linux)\\.cpp$")
    message(FATAL_ERROR "${source} is a platform file missing from cmake/Sources.cmake's lists")
  endif()
endforeach()

# Embedded resources: our pictures and the Roboto faces (resources/fonts, Apache-2.0).
file(GLOB KORVAN_PICTURES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/images/*.png)
juce_add_binary_data(korvan_binary_data
  SOURCES ${KORVAN_PICTURES}
          ${CMAKE_SOURCE_DIR}/resources/fonts/Roboto-Bold.ttf ${CMAKE_SOURCE_DIR}/resources/fonts/Roboto-Medium.ttf
          ${CMAKE_SOURCE_DIR}/resources/fonts/Roboto-Regular.ttf)
set_target_properties(korvan_binary_data PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(korvan_common OBJECT ${KORVAN_COMMON_SOURCES})
target_include_directories(korvan_common PUBLIC ${CMAKE_SOURCE_DIR}/Source ${CMAKE_SOURCE_DIR})
target_link_libraries(korvan_common PUBLIC juce_modules korvan_binary_data fmt::fmt PkgConfig::SERIALPORT
                                           Threads::Threads)
if(APPLE)
  target_link_libraries(korvan_common PUBLIC "-framework IOKit" "-framework CoreFoundation")
else()
  target_link_libraries(korvan_common PUBLIC PkgConfig::GIO)
endif()
target_compile_options(korvan_common PRIVATE ${KORVAN_WARNINGS})

# korvan_platform_library(NAME SOURCES...): the portable objects with the given platform files.
function(korvan_platform_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PUBLIC korvan_common)
  target_compile_options(${name} PRIVATE ${KORVAN_WARNINGS})
endfunction()

korvan_platform_library(korvan_core ${KORVAN_PLATFORM_SOURCES})

# The macOS platform files (plain C++ over JUCE and the subprocess runner) with everything else of this system:
# what the tests of tests/mac and the connect page benchmark run on Linux, against a stand-in registry tool. On
# macOS that is korvan_core itself.
if(APPLE)
  add_library(korvan_mac_platform ALIAS korvan_core)
else()
  korvan_platform_library(korvan_mac_platform ${KORVAN_MAC_SOURCES} ${KORVAN_HOST_SOURCES} ${KORVAN_SERIAL_SOURCES})
  set_target_properties(korvan_mac_platform PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

# korvan_core with the macOS serial hang-up check in place of the Linux one, for the serial and command port tests,
# which the build without sanitizers runs a second time on it (tests/CMakeLists.txt): the macOS check is tested here
# without a build of its own.
if(KORVAN_BUILD_TESTS AND NOT APPLE AND NOT KORVAN_SERIAL_MAC_VARIANT AND KORVAN_SANITIZER STREQUAL "")
  korvan_platform_library(korvan_core_serial_mac ${KORVAN_LINUX_SOURCES} ${KORVAN_HOST_SOURCES}
                          ${KORVAN_SERIAL_MAC_SOURCES})
  set_target_properties(korvan_core_serial_mac PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
