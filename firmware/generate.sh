#!/usr/bin/env bash
# Writes the sample firmware folders next to this script: one folder per model slug with the MCU image, its
# version file and the wireless module folder "ESP32bin". The images are patterned filler, not firmware;
# they only let the stand-in flashing programs and the tests run. Real releases bundle another folder of the
# same layout (CMake option KORVAN_FIRMWARE_DIR).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

mcu_version="1.3.0"
esp_version="2.1.4"

# image FILE SIZE LABEL: a header line naming the sample, then filler up to SIZE bytes.
image() {
  local header
  header="KORVAN SAMPLE IMAGE, NOT FIRMWARE: $3"$'\n'
  { printf '%s' "$header"; printf "%$(($2 - ${#header}))s" '' | tr ' ' '.'; } >"$1"
}

for entry in korvan:mcu-fw.bin korvan-50:mcu-fw.bin korvan-100:mcu-fw.bin \
  lumet-vanta:lumet-vanta-fw.bin lumet-bryn:lumet-bryn-fw.bin lumet-corvo:lumet-corvo-fw.bin; do
  slug="${entry%%:*}"
  mcu="${entry#*:}"
  dir="$here/$slug"
  mkdir -p "$dir/ESP32bin"
  printf '%s' "$mcu_version" >"$dir/version.txt"
  image "$dir/$mcu" 49152 "$slug $mcu"
  printf '%s' "$esp_version" >"$dir/ESP32bin/version.txt"
  image "$dir/ESP32bin/bootloader.bin" 20480 "$slug bootloader.bin"
  image "$dir/ESP32bin/partition-table.bin" 3072 "$slug partition-table.bin"
  image "$dir/ESP32bin/ota_data_initial.bin" 8192 "$slug ota_data_initial.bin"
  image "$dir/ESP32bin/esp32-fw.bin" 163840 "$slug esp32-fw.bin"
done
