# cmake -DIMAGES=<folder> -P FirmwareManifest.cmake
# Writes IMAGES/firmware.sha256: one line per bundled firmware file, its SHA-256 sum, two spaces and its path
# below IMAGES, sorted by path. The updater checks every file it is about to write against these sums.
if(NOT IS_DIRECTORY "${IMAGES}")
  message(FATAL_ERROR "No firmware folder: ${IMAGES}")
endif()
file(GLOB_RECURSE files RELATIVE "${IMAGES}" LIST_DIRECTORIES false "${IMAGES}/*")
list(REMOVE_ITEM files "firmware.sha256")
list(SORT files)
set(manifest "")
foreach(file IN LISTS files)
  file(SHA256 "${IMAGES}/${file}" sum)
  string(APPEND manifest "${sum}  ${file}\n")
endforeach()
file(WRITE "${IMAGES}/firmware.sha256" "${manifest}")
