#!/usr/bin/env bash
# Regenerates the vector sources (svg/) and renders them to the PNG files in images/ that the build
# embeds. The PNGs are committed, so building needs no renderer; run this after changing a picture.
# Needs python3, rsvg-convert (Debian: librsvg2-bin) and, optionally, optipng.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
python3 "$here/make_svgs.py"
mkdir -p "$here/images"
for src in "$here"/svg/*.svg; do
  name="$(basename "$src" .svg)"
  rsvg-convert --format png --output "$here/images/$name.png" "$src"
done
if command -v optipng >/dev/null; then
  optipng -quiet -o2 -strip all "$here"/images/*.png
fi
