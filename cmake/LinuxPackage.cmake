# Linux: the udev rule made from the product table (installable from a build tree with
# scripts/install-udev-rule.sh).
add_executable(korvan_udev_rule tools/udev/main.cpp)
target_link_libraries(korvan_udev_rule PRIVATE korvan_core)
target_compile_options(korvan_udev_rule PRIVATE ${KORVAN_WARNINGS})
set(KORVAN_UDEV_RULE "${CMAKE_BINARY_DIR}/udev/70-korvan-firmware-updater.rules")
add_custom_command(OUTPUT "${KORVAN_UDEV_RULE}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/udev"
  COMMAND korvan_udev_rule "${KORVAN_UDEV_RULE}"
  DEPENDS korvan_udev_rule VERBATIM)
add_custom_target(korvan_udev_rule_file ALL DEPENDS "${KORVAN_UDEV_RULE}")
