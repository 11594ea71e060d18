# KORVAN_SANITIZER: empty, "address" (AddressSanitizer with UndefinedBehaviorSanitizer) or "thread"; every target
# of the build is compiled and linked with it (scripts/test.sh builds build-asan and build-tsan).
set(KORVAN_SANITIZER "" CACHE STRING "Sanitizer build: address or thread")
if(KORVAN_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KORVAN_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KORVAN_SANITIZER STREQUAL "")
  message(FATAL_ERROR "KORVAN_SANITIZER must be empty, address or thread")
endif()
