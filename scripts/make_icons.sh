#!/usr/bin/env bash
# Makes quadweb's icons from its own picture: the web of seed 1 after 40
# frames, on a black tile with rounded corners. Writes dist/icons/quadweb.svg
# (the picture itself embedded, the tile drawn) and the PNG sizes under
# dist/icons/NxN/. The results are kept in the tree; run this again only when
# the picture or the sizes change.
#   scripts/make_icons.sh [path/to/quadweb]      (default: build/quadweb)
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/quadweb}
seed=1
frames=40
sizes=(16 22 24 32 48 64 128 256)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$program" --headless --seed "$seed" --frames "$frames" --save "$work/web.png"

# The 640 x 480 picture centred on a 640 x 640 tile: the web's black ground
# runs on into the tile's.
convert -size 640x640 xc:none -fill black -draw "roundrectangle 0,0 639,639 72,72" "$work/tile.png"
convert "$work/tile.png" "$work/web.png" -gravity center -composite "$work/icon.png"

mkdir -p dist/icons
for s in "${sizes[@]}"; do
  mkdir -p "dist/icons/${s}x${s}"
  convert "$work/icon.png" -resize "${s}x${s}" -strip "dist/icons/${s}x${s}/quadweb.png"
done

{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"'
  echo '     width="640" height="640" viewBox="0 0 640 640">'
  echo "  <title>quadweb: the web of seed $seed after $frames frames</title>"
  echo '  <rect x="0" y="0" width="640" height="640" rx="72" ry="72" fill="#000000"/>'
  printf '  <image x="0" y="80" width="640" height="480" xlink:href="data:image/png;base64,'
  base64 -w0 "$work/web.png"
  echo '"/>'
  echo '</svg>'
} >dist/icons/quadweb.svg
echo "icons written to dist/icons/"
