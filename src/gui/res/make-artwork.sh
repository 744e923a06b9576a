#!/usr/bin/env bash
# Draws the tool's own artwork and writes the files the build embeds and installs:
#   karsto3.bmp          the maker's logo: 284 x 44, 24 bits per pixel, uncompressed, 37,544 bytes
#   appicon.ico          the window icon, images of 16, 24, 32, 48, 64 and 128 pixels
#   ../../../packaging/icons/hx-os-update-<n>.png   the same images for the desktop's icon theme
# Needs ImageMagick and python3. The outputs are committed; run this only to change the artwork.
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

# Icon: a red tile with three white keys and two black ones, drawn at 128 and scaled down.
convert -size 128x128 xc:none \
  -fill '#b31515' -draw 'roundrectangle 4,4 123,123 20,20' \
  -fill white -draw 'roundrectangle 22,30 47,104 4,4 roundrectangle 51,30 76,104 4,4 roundrectangle 80,30 105,104 4,4' \
  -fill '#1a1a1a' -draw 'roundrectangle 39,30 58,76 3,3 roundrectangle 69,30 88,76 3,3' \
  "$work/icon-128.png"
mkdir -p "$icons"
pngs=()
for n in 16 24 32 48 64 128; do
  convert "$work/icon-128.png" -resize ${n}x${n} -strip "PNG32:$icons/hx-os-update-$n.png"
  pngs+=("$icons/hx-os-update-$n.png")
done
convert "${pngs[@]}" "$here/appicon.ico"
