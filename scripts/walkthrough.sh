#!/usr/bin/env bash
# The end-to-end walkthrough: the real updater in its real window, against the demo's virtual devices,
# driven as a person drives it. Clicks land on the real buttons (xdotool); each page is waited for and
# recognised by comparing the window with reference pictures drawn by the real components; a picture of
# every page seen is kept; the checks read the window and the updater's log.
# Usage: scripts/walkthrough.sh [--installed UPDATER] BUILD_DIR [OUTPUT_FOLDER]
#   --installed: only a Korvan 50 to "Firmware Updated" with the installed updater (the Debian package's), run as
#   the unprivileged user nobody with the device nodes given to it as the package's udev rule gives them, and the
#   stand-in esptool as the owner's esptool on PATH (run as root; the updater itself never is).
# Needs a display without other windows: run it under xvfb-run with the server option -noreset.
set -euo pipefail
# The updater's power guards ask the system bus during a write: never the machine's own from here.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus_socket
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
installed=""
if [ "${1:-}" = "--installed" ]; then
  installed="$2"
  shift 2
fi
build="$(cd "$1" && pwd)"
out="${2:-$build/walkthrough}"
demo="$build/virtual/demo/korvan_demo"
window_tool="$build/tools/screens/korvan_window"
refs="$out/references"
macos="$build/app/Korvan Firmware Updater/Contents/MacOS"
demo_args=()
if [ -n "$installed" ]; then
  macos="$(dirname "$installed")"
  demo_args=(--updater "$installed" --as-user 65534)
  # The owner's esptool, as the package's launcher finds it: first on PATH.
  owner_bin="$(mktemp -d)"
  chmod 0755 "$owner_bin"
  ln -s "$build/virtual/tools/esptool" "$owner_bin/esptool"
  export PATH="$owner_bin:$PATH"
fi

rm -rf "$out"
mkdir -p "$out"
# No window manager here: the updater itself makes the atoms of its close protocol (checked below with xprop).
"$build/tools/screens/korvan_screens" --references "$refs" "$root/firmware" >/dev/null

fail() {
  echo "walkthrough FAILED ($run): $*" >&2
  echo "walkthrough: pictures and logs kept in $out" >&2
  [ -n "${demo_pid:-}" ] && kill "$demo_pid" 2>/dev/null
  exit 1
}

# find_window: the updater's window (JUCE may replace its first window while it sets the window up).
find_window() {
  window=""
  for _ in $(seq 150); do
    window="$(xdotool search --onlyvisible --name '^Korvan Firmware Updater$' 2>/dev/null | tail -1 || true)"
    [ -n "$window" ] && return 0
    kill -0 "$demo_pid" 2>/dev/null || fail "the demo ended before a window appeared: $(cat "$out/$run/demo.txt")"
    sleep 0.1
  done
  fail "no window titled \"Korvan Firmware Updater\" appeared"
}

# start RUN SCENARIO [STEP_MS]: the demo with the scenario; its standard input is the device's buttons.
start() {
  run="$1"
  mkdir -p "$out/$run"
  rm -f "$out/$run/buttons"
  mkfifo "$out/$run/buttons"
  "$demo" "${demo_args[@]}" --step-ms "${3:-150}" "$2" <"$out/$run/buttons" >"$out/$run/demo.txt" 2>"$out/$run/updater-stderr.txt" &
  demo_pid=$!
  exec 3>"$out/$run/buttons"
  echo "== $run (scenario $2)"
  find_window # a window JUCE replaces while it sets the window up is found again by expect
  updater_pid="$(pgrep -P "$demo_pid" | head -1 || true)"
  [ -n "$updater_pid" ] || fail "the demo runs no updater"
  grep "^Uid:" "/proc/$updater_pid/status" >"$out/$run/updater-uid" || true
  docs="$(sed -n 's/^korvan_demo: documents folder of this run: //p' "$out/$run/demo.txt")"
  log="$docs/Tessaline/korvan-updater.log"
}

# wait_for_tool NAME [TIMEOUT_S]: waits until the updater runs its bundled flashing program NAME.
wait_for_tool() {
  local deadline=$(( $(date +%s%N) + ${2:-30} * 1000000000 )) p
  while :; do
    for p in $(pgrep -P "$updater_pid" || true); do
      [ "$(readlink "/proc/$p/exe" 2>/dev/null || true)" = "$macos/$1" ] && return 0
    done
    [ "$(date +%s%N)" -lt "$deadline" ] || fail "the updater did not run $1 within ${2:-30} s"
    sleep 0.02
  done
}

# expect PAGE [TIMEOUT_S]: waits until the window shows the model's page (reference PAGE).
expect() {
  local status
  for _ in 1 2 3; do
    status=0
    "$window_tool" wait "$window" "$refs" "$1" "$out/$run" "$(( ${2:-30} * 1000 ))" || status=$?
    [ "$status" -eq 3 ] || break
    find_window # the window was replaced
  done
  [ "$status" -eq 0 ] || fail "expected the page $1"
}

# A person reads a page before pressing its button: two presses on the same spot closer together than the
# double-click time (400 ms) would be one double click, of which only the first click acts.
pause_since_last_click() {
  local now
  now=$(date +%s%N)
  if [ -n "${last_click_ns:-}" ] && [ $(( (now - last_click_ns) / 1000000 )) -lt 600 ]; then
    sleep 0.6
  fi
}

# click PAGE: presses the page's action button where the real layout puts it, then moves the pointer away.
click() {
  local x y
  read -r x y < <(sed -n 's/^button //p' "$refs/$1.txt")
  [ -n "$x" ] || fail "the page $1 has no button to press"
  pause_since_last_click
  xdotool mousemove --window "$window" "$x" "$y" click 1
  last_click_ns=$(date +%s%N)
  # The window may be gone after Quit: the pointer then goes to the screen's corner, so that it does not lie over
  # the button of the next run's window when that opens in the same place.
  xdotool mousemove --window "$window" 5 5 2>/dev/null || xdotool mousemove 0 0 || true
}

# double_click PAGE: an impatient owner's double click on the page's action button.
double_click() {
  local x y
  read -r x y < <(sed -n 's/^button //p' "$refs/$1.txt")
  [ -n "$x" ] || fail "the page $1 has no button to press"
  pause_since_last_click
  xdotool mousemove --window "$window" "$x" "$y" click --repeat 2 --delay 100 1
  last_click_ns=$(date +%s%N)
  xdotool mousemove --window "$window" 5 5 2>/dev/null || true
}

# keys KEY...: presses keys on the keyboard (xdotool key names), 100 ms apart, into the focused window.
keys() {
  pause_since_last_click
  xdotool key --delay 100 "$@"
  last_click_ns=$(date +%s%N)
}

# focus_window: gives the window the keyboard focus, as a window manager does when it opens a window.
focus_window() {
  xdotool windowfocus --sync "$window" || fail "the window could not be given the focus"
}

log_has() {
  grep -qF -- "$1" "$log" || fail "the log $log lacks the line \"$1\""
}

# mcu_written SIZE: the virtual DFU device, written by the real dfu-util, reports the image byte for byte
# and no wrong request (the demo prints its report when the updater has ended).
mcu_written() {
  grep -qF -- "korvan_demo: the DFU device: $1 bytes written, 1 leave request(s), its flash equals the image." \
    "$out/$run/demo.txt" || fail "the DFU device does not hold the image: $(grep 'DFU device' "$out/$run/demo.txt")"
  ! grep -q "wrong request" "$out/$run/demo.txt" || fail "$(grep 'wrong request' "$out/$run/demo.txt")"
}

# progress_rises TEXT [PAGES]: the progress the update view showed on the update page whose text ends in TEXT.
# Each showing of the page (PAGES of them, default 1; a Retry shows it again) starts at 0 % and only rises, and
# 100 % is shown once, as the very last figure: a page whose write failed never reaches it.
progress_rises() {
  local values
  values="$(grep -F "setProgressPercent pct=" "$log" | grep -F -- "$1" | sed 's/.*pct=\([-0-9]*\).*/\1/' | tr '\n' ' ')"
  echo "  progress ($1): $values" | cut -c1-160
  echo "$values" | awk -v want="${2:-1}" '{
    pages = 0
    ok = NF > 0 && $NF == 100
    for (i = 1; i <= NF; i++) {
      if ($i == 0) { pages++; previous = 0; continue }
      if (pages == 0 || $i <= previous || ($i == 100 && i < NF)) ok = 0
      previous = $i
    }
    exit !(ok && pages == want)
  }' || fail "the progress of \"$1\" did not rise from 0 to 100 % on ${2:-1} page(s): $values"
}

# ends WITHIN_S: the updater process ended (its parent, the demo, then ends too).
ends() {
  local deadline=$(( $(date +%s%N) + ${1:-60} * 1000000000 ))
  while [ -e "/proc/$updater_pid" ] && ! grep -q '^State:.*Z' "/proc/$updater_pid/status" 2>/dev/null; do
    [ "$(date +%s%N)" -lt "$deadline" ] || fail "the updater was still running ${1:-60} s later"
    sleep 0.02
  done
  exec 3>&-
  wait "$demo_pid" || true
  demo_pid=""
  if cp "$log" "$out/$run/updater.log" 2>/dev/null; then log="$out/$run/updater.log"; fi
  # The demo keeps its home folder for a person to look at; here the log is copied, so it goes.
  case "$docs" in */korvan-demo-*/Documents) rm -rf "${docs%/Documents}" ;; esac
}

no_flashing_program_left() {
  local p exe
  for p in /proc/[0-9]*; do
    exe="$(readlink "$p/exe" 2>/dev/null || true)"
    case "$exe" in
      "$macos/esptool" | "$macos/dfu-util") fail "a flashing program is still running: pid ${p#/proc/} ($exe)" ;;
    esac
  done
}

korvan_update_half() { # from the MCU start page to the finish page, for a model $1
  expect "$1-start-firmware"; click "$1-start-firmware"
  expect "$1-info-firmware" 60; click "$1-info-firmware"
  expect "$1-update-firmware"
  expect "$1-finish" 60
}

# A Korvan 50 from the connect page to "Firmware Updated".
start korvan-50 korvan-50
expect korvan-50-connect; click korvan-50-connect
expect korvan-50-info-wireless-module 60; click korvan-50-info-wireless-module
expect korvan-50-update-wireless-module
korvan_update_half korvan-50
click korvan-50-finish
ends 60
progress_rises "update process  "
progress_rises "update process.  "
# The version the updater states is the one the build and the package carry.
log_has "Korvan Firmware Updater $(head -n 1 "$root/VERSION") started"
log_has "CDC: updating Korvan 50 (korvan-50)"
log_has "File downloaded successfully"
log_has "Transitioning to dfuMANIFEST state"
mcu_written 49152

if [ -n "$installed" ]; then
  log_has "$macos/esptool version"
  log_has "DFU device found with driver installed"
  grep -q "^Uid:[[:space:]]*65534" "$out/korvan-50/updater-uid" 2>/dev/null || fail "the updater did not run as nobody"
  rm -rf "$owner_bin"
  echo "walkthrough (installed updater, unprivileged) passed; pictures in $out"
  exit 0
fi

# A Lumet Bryn: the user does the button sequence when the page asks for it.
start lumet-bryn lumet-bryn
expect lumet-bryn-connect; click lumet-bryn-connect
expect lumet-bryn-info-wireless-module 60; click lumet-bryn-info-wireless-module
expect lumet-bryn-update-wireless-module
expect lumet-bryn-start-firmware 60; click lumet-bryn-start-firmware
expect lumet-bryn-manual-update-mode
echo >&3 # the buttons, held as the page says
click lumet-bryn-manual-update-mode
expect lumet-bryn-info-firmware 60; click lumet-bryn-info-firmware
expect lumet-bryn-update-firmware
expect lumet-bryn-finish 60
click lumet-bryn-finish
ends 60
progress_rises "update process  "
progress_rises "update process.  "
log_has "DFU device found with driver installed"
mcu_written 49152

# The same Lumet Bryn, every button double-clicked: each double click is one step, and the button-sequence page
# stays for the owner to read instead of being skipped by the second click.
start double-click lumet-bryn
expect lumet-bryn-connect; double_click lumet-bryn-connect
expect lumet-bryn-info-wireless-module 60; double_click lumet-bryn-info-wireless-module
expect lumet-bryn-update-wireless-module
expect lumet-bryn-start-firmware 60; double_click lumet-bryn-start-firmware
expect lumet-bryn-manual-update-mode
sleep 1
expect lumet-bryn-manual-update-mode 2
echo >&3
double_click lumet-bryn-manual-update-mode
expect lumet-bryn-info-firmware 60; double_click lumet-bryn-info-firmware
expect lumet-bryn-update-firmware
expect lumet-bryn-finish 60
click lumet-bryn-finish
ends 60
mcu_written 49152

# The same Lumet Bryn with the keyboard alone: each page's button has the focus when the page appears; Return or
# Space pressed twice as fast as a double click is one step, also where the second press lands on the
# button-sequence page; Escape leaves the page; Tab, Tab (round "Help Center" and back) and Return press Quit.
start keyboard lumet-bryn
expect lumet-bryn-connect
focus_window
keys Return Return
expect lumet-bryn-info-wireless-module 60; keys Return Return
expect lumet-bryn-update-wireless-module
expect lumet-bryn-start-firmware 60; keys space space
expect lumet-bryn-manual-update-mode
sleep 1
expect lumet-bryn-manual-update-mode 2
echo >&3
keys Escape
sleep 1
expect lumet-bryn-manual-update-mode 2
keys Return Return
expect lumet-bryn-info-firmware 60; keys Return
expect lumet-bryn-update-firmware
expect lumet-bryn-finish 60
keys Tab Tab Return
ends 5
log_has "DFU device found with driver installed"
mcu_written 49152

# A Korvan 50 left in firmware update mode by an update that did not finish: found there, its MCU firmware written
# again, and back in normal mode with the image's version.
start in-update-mode korvan-50/in-update-mode
expect korvan-50-connect-undetected; click korvan-50-connect-undetected
expect korvan-50-recover-firmware 60; click korvan-50-recover-firmware
expect korvan-50-info-firmware 60; click korvan-50-info-firmware
expect korvan-50-update-firmware
expect korvan-50-finish-recovered 60
click korvan-50-finish-recovered
ends 60
log_has "Product detected in firmware update mode: Korvan 50 (2BD9:0504)"
log_has "MCU version after the update = 1.3.0"
mcu_written 49152

# A device newer than the updater: E007, and Quit ends the program.
start downgrade downgrade
expect korvan-50-connect; click korvan-50-connect
expect korvan-50-failure-e007 30
log_has "MCU downgrade detected; aborting before ESP32 update"
click korvan-50-failure-e007
ends 60
no_flashing_program_left

# Writing the wireless module fails (the updater tries twice): E003, Retry, the same version on the info page,
# then success.
start esp-fails-once esp-fails-once
expect korvan-50-connect; click korvan-50-connect
expect korvan-50-info-wireless-module 60; click korvan-50-info-wireless-module
expect korvan-50-failure-e003 60; click korvan-50-failure-e003
expect korvan-50-info-wireless-module; click korvan-50-info-wireless-module
expect korvan-50-update-wireless-module
korvan_update_half korvan-50
click korvan-50-finish
ends 60
progress_rises "update process  " 2
progress_rises "update process.  "

# Closing the window while the wireless module is written asks first: the window takes a window manager's close
# (WM_DELETE_WINDOW, which the updater announces though no window manager made its atoms before it started), the
# question's default (Return, Escape) keeps the write going, and "Close anyway" ends the program within a second
# with no flashing program left behind.
start close-during-update korvan-50 300
expect korvan-50-connect; click korvan-50-connect
expect korvan-50-info-wireless-module 60; click korvan-50-info-wireless-module
expect korvan-50-update-wireless-module
wait_for_tool esptool
xprop -id "$window" WM_PROTOCOLS | grep -q "WM_DELETE_WINDOW" ||
  fail "the window does not take a window manager's close: $(xprop -id "$window" WM_PROTOCOLS)"

# find_question: the question's window, once it is shown.
find_question() {
  question=""
  for _ in $(seq 100); do
    question="$(xdotool search --onlyvisible --name '^Update in Progress$' 2>/dev/null | tail -1 || true)"
    [ -n "$question" ] && return 0
    sleep 0.1
  done
  fail "closing during the update asked nothing"
}
# question_gone: the question's window went away.
question_gone() {
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name '^Update in Progress$' >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "the question stayed after its answer"
}

"$window_tool" close "$window" || fail "the close request could not be sent"
find_question
xdotool windowfocus --sync "$question" key Escape
question_gone
wait_for_tool esptool 1 # still writing
"$window_tool" close "$window" || fail "the close request could not be sent"
find_question
xdotool windowfocus --sync "$question" key Tab Return # from the default to "Close anyway"
closed_at=$(date +%s%N)
ends 60
closing_ms=$(( ($(date +%s%N) - closed_at) / 1000000 ))
echo "  the updater ended $closing_ms ms after \"Close anyway\""
no_flashing_program_left
# How fast it ends is a figure of the benchmark (scripts/bench.sh), not a limit a busy machine could exceed here.

echo "walkthrough passed; pictures of every page in $out"
