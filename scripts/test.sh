#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once as shipped (the serial and command port tests also
# with the macOS serial hang-up check, SerialMac.*), once under AddressSanitizer
# with UndefinedBehaviorSanitizer, once under ThreadSanitizer, then a short run of every fuzz target. Any
# failure or sanitizer report fails.
# Usage: scripts/test.sh [--quick]   (--quick skips the sanitizer builds and the fuzz targets)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
quick=0
[ "${1:-}" = "--quick" ] && quick=1

"$root/scripts/install-deps.sh"

# Nothing here reaches the machine's own system bus (the updater's power guards ask it during a write): the tests
# that check them start a bus of their own.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus_socket

run_suite() {
  local dir="$1"
  shift
  "$root/scripts/build.sh" "$dir" "$@"
  # JUCE needs a display for windows and fonts; each test run gets its own virtual one. A failure fails
  # the first time: no test is run again.
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 300
}

echo "== tests"
run_suite "$root/build-tests"

echo "== walkthrough: the real window, driven as a person drives it"
# -noreset: the server keeps its atoms from one run of the updater to the next, as a desktop's does.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$root/scripts/walkthrough.sh" "$root/build-tests"

echo "== the Debian package: built and checked, installed, its updater run by an unprivileged user"
# package.sh fails on an error of desktop-file-validate, appstreamcli or lintian. The installed updater then
# updates a virtual Korvan as the user nobody (root only starts it and hands it the device nodes).
"$root/scripts/package.sh"
deb="$(ls "$root"/build-package/korvan-firmware-updater_*.deb)"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo -E"
$sudo dpkg -i "$deb" || $sudo apt-get -f install -y -q
$sudo xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$root/scripts/walkthrough.sh" \
  --installed /usr/lib/korvan-firmware-updater/Contents/MacOS/korvan-firmware-updater "$root/build-tests" \
  "$root/build-tests/walkthrough-installed"

if [ "$quick" -eq 0 ]; then
  echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite "$root/build-asan" -DKORVAN_SANITIZER=address -DCMAKE_BUILD_TYPE=Debug

  echo "== tests under ThreadSanitizer"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    run_suite "$root/build-tsan" -DKORVAN_SANITIZER=thread -DCMAKE_BUILD_TYPE=Debug

  echo "== fuzz targets, short runs (scripts/fuzz.sh --long runs them long)"
  "$root/scripts/fuzz.sh"
fi
