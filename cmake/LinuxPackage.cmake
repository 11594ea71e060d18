# korvan_made_file(NAME SOURCE OUTPUT [INPUT...]): the program NAME, built from SOURCE with the system's code, writes
# OUTPUT at build time from the product table (and the INPUT files it is given before OUTPUT); target NAME_file.
function(korvan_made_file name source output)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE korvan_core)
  target_compile_options(${name} PRIVATE ${KORVAN_WARNINGS})
  get_filename_component(folder "${output}" DIRECTORY)
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
    COMMAND ${name} ${ARGN} "${output}"
    DEPENDS ${name} ${ARGN} VERBATIM)
  add_custom_target(${name}_file ALL DEPENDS "${output}")
endfunction()

# Linux: the udev rule made from the product table (installable from a build tree with
# scripts/install-udev-rule.sh).
set(KORVAN_UDEV_RULE "${CMAKE_BINARY_DIR}/udev/70-korvan-firmware-updater.rules")
korvan_made_file(korvan_udev_rule tools/udev/main.cpp "${KORVAN_UDEV_RULE}")

# Installation (cmake --install, and the Debian package that scripts/package.sh makes with CPack): the
# application folder under lib/korvan-firmware-updater in the layout the updater expects, a launcher on PATH,
# the desktop entry with icons drawn from the product picture, AppStream metainfo (with the devices it serves) and
# the udev rule. The
# flashing programs are the system's: Contents/MacOS/dfu-util points to Debian's dfu-util, and
# Contents/MacOS/esptool is a launcher for the owner's esptool 4.7+ or 5.x (Debian 12 has none). No stand-in is installed.
set(KORVAN_APP_ID example.tessaline.KorvanFirmwareUpdater)
set(KORVAN_INSTALL_CONTENTS lib/korvan-firmware-updater/Contents)
set(KORVAN_PACKAGING_DIR "${CMAKE_SOURCE_DIR}/packaging/linux")

# The changelog's and the metainfo's newest entries are the release notes of this version: a new VERSION needs both.
file(STRINGS "${KORVAN_PACKAGING_DIR}/changelog" _changelog_top LIMIT_COUNT 1)
if(NOT _changelog_top MATCHES "^korvan-firmware-updater \\(([^)]*)\\)" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/linux/changelog: the newest entry (\"${_changelog_top}\") is not version "
                      "${PROJECT_VERSION} of the file VERSION")
endif()
file(STRINGS "${KORVAN_PACKAGING_DIR}/${KORVAN_APP_ID}.metainfo.xml" _releases REGEX "<release ")
list(GET _releases 0 _release_newest)
if(NOT _release_newest MATCHES "version=\"([^\"]*)\"" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/linux/${KORVAN_APP_ID}.metainfo.xml: the newest release (\"${_release_newest}\") "
                      "is not version ${PROJECT_VERSION} of the file VERSION")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KORVAN_PACKAGING_DIR}/changelog"
             "${KORVAN_PACKAGING_DIR}/${KORVAN_APP_ID}.metainfo.xml")

# The metainfo as installed: the template's marker line replaced by the product table's USB ids (modaliases), so
# that a software centre offers the updater when a device is plugged in.
set(KORVAN_METAINFO "${CMAKE_BINARY_DIR}/package/${KORVAN_APP_ID}.metainfo.xml")
korvan_made_file(korvan_metainfo tools/metainfo/main.cpp "${KORVAN_METAINFO}"
                 "${KORVAN_PACKAGING_DIR}/${KORVAN_APP_ID}.metainfo.xml")

install(TARGETS KorvanFirmwareUpdater RUNTIME DESTINATION ${KORVAN_INSTALL_CONTENTS}/MacOS)
install(PROGRAMS "${KORVAN_PACKAGING_DIR}/esptool" DESTINATION ${KORVAN_INSTALL_CONTENTS}/MacOS)
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
# Relative, from /usr/lib/korvan-firmware-updater/Contents/MacOS to /usr/bin/dfu-util.
file(CREATE_LINK ../../../../bin/dfu-util "${CMAKE_BINARY_DIR}/package/dfu-util" SYMBOLIC)
install(FILES "${CMAKE_BINARY_DIR}/package/dfu-util" DESTINATION ${KORVAN_INSTALL_CONTENTS}/MacOS)
install(DIRECTORY "${KORVAN_FIRMWARE_DIR}/" DESTINATION ${KORVAN_INSTALL_CONTENTS}/Resources/Images
        PATTERN generate.sh EXCLUDE)
# The sums of the bundled firmware, which the updater checks before every write, as the application folder has them.
install(FILES "${KORVAN_APP_FOLDER}/Contents/Resources/Images/firmware.sha256"
        DESTINATION ${KORVAN_INSTALL_CONTENTS}/Resources/Images)
install(PROGRAMS "${KORVAN_PACKAGING_DIR}/korvan-firmware-updater" DESTINATION bin)
install(FILES "${KORVAN_PACKAGING_DIR}/${KORVAN_APP_ID}.desktop" DESTINATION share/applications)
install(FILES "${KORVAN_METAINFO}" DESTINATION share/metainfo)
install(FILES "${KORVAN_UDEV_RULE}" DESTINATION lib/udev/rules.d)
install(FILES "${KORVAN_PACKAGING_DIR}/copyright" DESTINATION share/doc/korvan-firmware-updater)

# The changelog, compressed as Debian wants it (no name or time stamp in the gzip header).
set(KORVAN_CHANGELOG "${CMAKE_BINARY_DIR}/package/changelog.gz")
add_custom_command(OUTPUT "${KORVAN_CHANGELOG}"
  COMMAND gzip -9nc "${KORVAN_PACKAGING_DIR}/changelog" > "${KORVAN_CHANGELOG}"
  DEPENDS "${KORVAN_PACKAGING_DIR}/changelog")
add_custom_target(korvan_changelog ALL DEPENDS "${KORVAN_CHANGELOG}")
install(FILES "${KORVAN_CHANGELOG}" DESTINATION share/doc/korvan-firmware-updater)

# Icons: the Korvan's picture on a square page, at the usual hicolor sizes.
find_program(KORVAN_RSVG_CONVERT rsvg-convert)
if(KORVAN_RSVG_CONVERT)
  set(KORVAN_ICON_SOURCE "${CMAKE_SOURCE_DIR}/resources/svg/korvan_normal.svg") # 375 x 295
  set(KORVAN_ICONS)
  foreach(size 48 64 128 256)
    set(icon "${CMAKE_BINARY_DIR}/package/icons/${size}/${KORVAN_APP_ID}.png")
    math(EXPR height "${size} * 295 / 375")
    math(EXPR top "(${size} - ${height}) / 2")
    add_custom_command(OUTPUT "${icon}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/package/icons/${size}"
      COMMAND "${KORVAN_RSVG_CONVERT}" --width ${size} --height ${height} --page-width ${size}
              --page-height ${size} --top ${top} --output "${icon}" "${KORVAN_ICON_SOURCE}"
      DEPENDS "${KORVAN_ICON_SOURCE}" VERBATIM)
    list(APPEND KORVAN_ICONS "${icon}")
    install(FILES "${icon}" DESTINATION share/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(korvan_icons ALL DEPENDS ${KORVAN_ICONS})
else()
  message(STATUS "rsvg-convert not found (librsvg2-bin): no icons are installed")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvan-firmware-updater)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR Tessaline)
set(CPACK_PACKAGE_CONTACT "Tessaline <support@tessaline.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for Korvan and Lumet USB audio devices")
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the extended description below it.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A step-by-step wizard that identifies the connected model, refuses to install\n"
  "firmware older than the device's own, writes the wireless module with the\n"
  "owner's esptool (4.7 or later, or 5.x) and the main microcontroller with\n"
  "dfu-util. A udev rule lets the user at the computer open the device.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://help.tessaline.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dfu-util")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pipx")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
include(CPack)
