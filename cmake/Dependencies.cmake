# The libraries the system is built on (scripts/install-deps.sh installs them), and juce_modules: the JUCE
# modules, compiled once for the app, the tests and the tools.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SERIALPORT REQUIRED IMPORTED_TARGET libserialport)
if(NOT APPLE)
  # GDBus, for the power guards' calls on the system bus (Source/Power_linux.cpp).
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
endif()
find_package(Threads REQUIRED)

add_library(juce_modules STATIC)
target_link_libraries(juce_modules
  PRIVATE juce::juce_core juce::juce_cryptography juce::juce_events juce::juce_data_structures juce::juce_graphics juce::juce_gui_basics
  PUBLIC juce::juce_recommended_config_flags)
# Debian's JUCE decodes images with the system's libraries; a JUCE built from its source (as on a Mac) carries
# its own.
if(NOT APPLE)
  find_package(PNG REQUIRED)
  find_package(JPEG REQUIRED)
  find_package(ZLIB REQUIRED)
  target_link_libraries(juce_modules PUBLIC PNG::PNG JPEG::JPEG ZLIB::ZLIB)
endif()
target_compile_definitions(juce_modules
  PUBLIC JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_MODAL_LOOPS_PERMITTED=1
         JUCE_STANDALONE_APPLICATION=1
  INTERFACE $<TARGET_PROPERTY:juce_modules,COMPILE_DEFINITIONS>)
target_include_directories(juce_modules SYSTEM
  INTERFACE $<TARGET_PROPERTY:juce_modules,INCLUDE_DIRECTORIES>)
