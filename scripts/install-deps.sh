#!/usr/bin/env bash
# Installs what the updater and its tests need, and says what it installs.
#   Debian 12: the packages below with apt-get (as root, or through sudo when it is available). Safe to run
#              again: nothing is installed that is already there.
#   macOS:     Homebrew's formulae below with brew (its esptool is 5.x); JUCE 7.0.5 is not a Homebrew formula at
#              that version, so the script checks for it and says how to install it (docs/macos.md).
set -euo pipefail

if [ "$(uname -s)" = "Darwin" ]; then
  formulae=(cmake pkg-config fmt libserialport dfu-util googletest esptool)
  if ! xcode-select -p >/dev/null 2>&1; then
    echo "install-deps: the Xcode command-line tools are missing; run: xcode-select --install" >&2
    exit 1
  fi
  if ! command -v brew >/dev/null 2>&1; then
    echo "install-deps: Homebrew is missing (https://brew.sh); then run this script again" >&2
    exit 1
  fi
  missing=()
  for f in "${formulae[@]}"; do
    brew list --formula "$f" >/dev/null 2>&1 || missing+=("$f")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "install-deps: brew install ${missing[*]}"
    brew install "${missing[@]}"
  fi
  status=0
  juce=0
  for prefix in ${CMAKE_PREFIX_PATH//:/ } /usr/local /opt/homebrew; do
    [ -f "$prefix/lib/cmake/JUCE-7.0.5/JUCEConfig.cmake" ] && juce=1
  done
  if [ "$juce" -eq 0 ]; then
    echo "install-deps: JUCE 7.0.5 is needed: build and install it from its tag 7.0.5 and give its prefix in" \
         "CMAKE_PREFIX_PATH (docs/macos.md)" >&2
    status=1
  fi
  exit "$status"
fi

packages=(
  build-essential cmake pkg-config
  juce-modules-source libfmt-dev libserialport-dev libgtest-dev
  umockdev libumockdev-dev dfu-util
  libx11-dev
  xvfb xauth xdotool x11-utils
  libglib2.0-dev dbus-daemon python3-dbusmock
  clang-14 libclang-rt-14-dev
  dpkg-dev file librsvg2-bin desktop-file-utils appstream lintian
  stress-ng
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: apt-get install ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
