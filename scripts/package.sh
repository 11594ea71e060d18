#!/usr/bin/env bash
# Builds the Debian package in build-package/ and checks it: desktop-file-validate, appstreamcli validate and
# lintian, none of which may report an error. Prints the package's path last.
# Usage: scripts/package.sh [cmake options...]   (-DKORVAN_FIRMWARE_DIR=FOLDER bundles your firmware folders)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-package"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DKORVAN_BUILD_TESTS=OFF \
  -DKORVAN_BUILD_DEMO=OFF -DKORVAN_BUILD_TOOLS=OFF "$@"
rm -f "$build"/korvan-firmware-updater_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/korvan-firmware-updater_*.deb)"

# The checks read the files as installed.
check="$build/package-check"
rm -rf "$check"
dpkg-deb -x "$deb" "$check"
desktop-file-validate "$check/usr/share/applications/example.tessaline.KorvanFirmwareUpdater.desktop"
appstreamcli validate --no-net --explain "$check/usr/share/metainfo/example.tessaline.KorvanFirmwareUpdater.metainfo.xml"
if dpkg-deb -c "$deb" | grep -q standin; then
  echo "package.sh: the package holds a stand-in flashing program" >&2
  exit 1
fi
# lintian: errors fail; warnings and notes are shown.
lintian --fail-on error --no-tag-display-limit "$deb"
echo "$deb"
