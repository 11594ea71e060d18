#!/usr/bin/env bash
# Installs the updater's udev rule from a build tree, so that the user at the computer's seat may open the
# device in every mode (the Debian package installs the same rule itself). Run as root:
#   sudo scripts/install-udev-rule.sh [BUILD_DIR]
# Then unplug and replug the device.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name=70-korvan-firmware-updater.rules
rule=""
for dir in ${1:-} "$root/build" "$root/build-package" "$root/build-tests"; do
  if [ -f "$dir/udev/$name" ]; then
    rule="$dir/udev/$name"
    break
  fi
done
if [ -z "$rule" ]; then
  echo "No built udev rule found: build first (scripts/build.sh build), or name the build folder." >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "Run as root: sudo $0 ${1:-}" >&2
  exit 1
fi
install -D -m 0644 "$rule" "/etc/udev/rules.d/$name"
if command -v udevadm >/dev/null; then
  udevadm control --reload-rules || true
  udevadm trigger --subsystem-match=usb --subsystem-match=tty || true
fi
echo "Installed /etc/udev/rules.d/$name. Unplug and replug the device."
