#!/usr/bin/env bash
# Draws the tool's own artwork and writes the files the build embeds and installs:
#   karsto3.bmp          the maker's logo: 284 x 44, 24 bits per pixel, uncompressed, 37,544 bytes
#   appicon.ico          the window icon, images of 16, 24, 32, 48, 64 and 128 pixels
#   ../../../packaging/icons/hx-os-update.svg, hx-os-update-<n>.png   the desktop's icon theme:
#                        scalable, and the window icon's sizes and 256
# Needs ImageMagick, rsvg-convert (librsvg2-bin) and python3. The outputs are committed; run this only to change the artwork.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
icons="$here/../../../packaging/icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

# Logo: the maker's name in white on the window's red, with a thin underline of keys.
convert -size 284x44 xc:'#b31515' \
  -fill white -font "$font" -pointsize 26 -gravity center -annotate +0-4 'T A M S E L' \
  -fill '#f3d0d0' -draw 'rectangle 62,36 222,38' \
  -fill '#b31515' -draw 'rectangle 82,36 84,38 rectangle 102,36 104,38 rectangle 122,36 124,38 rectangle 142,36 144,38 rectangle 162,36 164,38 rectangle 182,36 184,38 rectangle 202,36 204,38' \
  -depth 8 "$work/logo.ppm"

# The window's BMP is written by hand so that its layout is exactly the one the window expects:
# bottom-up rows of BGR, no compression, two padding bytes after the pixels.
/usr/bin/env python3 - "$work/logo.ppm" "$here/karsto3.bmp" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
parts = data.split(maxsplit=4)
assert parts[0] == b'P6'
w, h = int(parts[1]), int(parts[2])
pix = parts[4]
row = (w * 3 + 3) & ~3
body = bytearray()
for y in range(h - 1, -1, -1):
    line = pix[y * w * 3:(y + 1) * w * 3]
    for x in range(w):
        r, g, b = line[x * 3:x * 3 + 3]
        body += bytes((b, g, r))
    body += b'\0' * (row - w * 3)
body += b'\0\0'
header = struct.pack('<2sIHHI', b'BM', 54 + len(body), 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(body), 2835, 2835, 0, 0)
open(sys.argv[2], 'wb').write(header + info + body)
PY

# Icon: a red tile with three white keys and two black ones. The SVG is the source of every size:
# the desktop's scalable icon, 256 and 128 rendered from it, the smaller ones scaled from 128.
mkdir -p "$icons"
cat >"$icons/hx-os-update.svg" <<'SVG'
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
  <rect x="4" y="4" width="120" height="120" rx="20" fill="#b31515"/>
  <g fill="#ffffff">
    <rect x="22" y="30" width="26" height="75" rx="4"/>
    <rect x="51" y="30" width="26" height="75" rx="4"/>
    <rect x="80" y="30" width="26" height="75" rx="4"/>
  </g>
  <g fill="#1a1a1a">
    <rect x="39" y="30" width="20" height="47" rx="3"/>
    <rect x="69" y="30" width="20" height="47" rx="3"/>
  </g>
</svg>
SVG
rsvg-convert -w 256 -h 256 "$icons/hx-os-update.svg" -o "$work/icon-256.png"
convert "$work/icon-256.png" -strip "PNG32:$icons/hx-os-update-256.png"
rsvg-convert -w 128 -h 128 "$icons/hx-os-update.svg" -o "$work/icon-128.png"
pngs=()
for n in 16 24 32 48 64 128; do
  convert "$work/icon-128.png" -resize ${n}x${n} -strip "PNG32:$icons/hx-os-update-$n.png"
  pngs+=("$icons/hx-os-update-$n.png")
done
convert "${pngs[@]}" "$here/appicon.ico"
