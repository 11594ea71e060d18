#!/usr/bin/env bash
# Installs what is missing, builds, and starts the demo: the real updater, unchanged, from its application
# folder, in its window on your display, updating a virtual device.
# Usage: scripts/run.sh [SCENARIO]     scripts/run.sh --list   (the scenarios, one line each)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DKORVAN_BUILD_TESTS=OFF -DKORVAN_BUILD_TOOLS=OFF
exec "$root/build/virtual/demo/korvan_demo" "$@"
