# KORVAN_FUZZ: libFuzzer targets for the parsers of outside input (fuzz/, run by scripts/fuzz.sh). Needs
# clang; everything is built with the fuzzer's coverage instrumentation, AddressSanitizer and
# UndefinedBehaviorSanitizer, and JUCE's assertions are compiled in so that a target can stop on one.
# Included before any target is made, so that the flags reach every target; the targets themselves are added
# last, from fuzz/.
option(KORVAN_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(KORVAN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT KORVAN_SANITIZER STREQUAL "")
    message(FATAL_ERROR "KORVAN_FUZZ needs clang (CXX=clang++-14) and no KORVAN_SANITIZER")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(JUCE_LOG_ASSERTIONS=1)
endif()
