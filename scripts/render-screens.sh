#!/usr/bin/env bash
# Renders every page of an update run to PNG files with the real components, under a virtual
# display. Usage: scripts/render-screens.sh [OUTPUT_FOLDER]   (default: build-screens/screens)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/build-screens/screens}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build-screens" -DKORVAN_BUILD_TESTS=OFF -DKORVAN_BUILD_TOOLS=ON
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build-screens/tools/screens/korvan_screens" "$out"
