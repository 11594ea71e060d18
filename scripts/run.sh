#!/usr/bin/env bash
# Installs what is missing, builds the updater and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DKORVAN_BUILD_TESTS=OFF
exec "$root/build/app/Korvan Firmware Updater/Contents/MacOS/korvan-firmware-updater" "$@"
