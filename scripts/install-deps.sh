#!/usr/bin/env bash
# Installs the Debian packages the updater and its tests need. Safe to run again: apt-get skips
# what is already there. Runs as root (or through sudo when it is available).
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  juce-modules-source libfmt-dev libserialport-dev libgtest-dev
  umockdev libumockdev-dev dfu-util
  fonts-roboto-unhinted
  libx11-dev
  xvfb xauth xdotool
  clang-14 libclang-rt-14-dev
  dpkg-dev file librsvg2-bin desktop-file-utils appstream lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
