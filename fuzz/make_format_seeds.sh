#!/usr/bin/env bash
# Writes the small seed files of the PNG, GIF, WebP, TIFF, HEIF, JPEG XL
# and AVIF fuzzers
# into fuzz/seeds/<format>/ with the formats' own tools (scripts/deps.sh
# installs them): each colour layout a reader has a path for, at sizes of a
# few pixels, so that every seed is a few hundred bytes.
set -euo pipefail
cd "$(dirname "$0")/seeds"
im=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
noise() { $im -size "$1" -seed 3 xc: +noise Random -depth 8 "${@:2}"; }
alpha=(\( +clone -colorspace gray -negate \) -alpha off -compose copy_opacity -composite)

mkdir -p png gif webp tiff heif jxl avif
noise 13x7 png/rgb8.png
noise 9x9 -interlace PNG png/interlaced.png
noise 11x5 -colors 12 -type palette png/palette.png
noise 8x8 -colorspace gray -depth 2 -define png:bit-depth=2 -define png:color-type=0 png/grey2.png
noise 7x6 -depth 16 "${alpha[@]}" png/rgba16.png
noise 10x4 -colors 16 -fuzz 20% -transparent '#808080' -type palettealpha png/trns.png

noise 12x9 -colors 16 gif/plain.gif
noise 17x9 -colors 8 -interlace GIF gif/interlaced.gif
noise 6x5 -colors 4 -set page 20x10+3+2 \( -size 20x10 -seed 4 xc: +noise Random -colors 4 \) -loop 0 gif/animated.gif

noise 16x12 "$tmp/s.png"
noise 9x7 "${alpha[@]}" "$tmp/a.png"
cwebp -quiet -q 50 "$tmp/s.png" -o webp/lossy.webp
cwebp -quiet -q 50 "$tmp/a.png" -o webp/lossy_alpha.webp
cwebp -quiet -lossless "$tmp/a.png" -o webp/lossless.webp
gif2webp -quiet gif/animated.gif -o webp/animated.webp

noise 13x7 -compress lzw -define tiff:rows-per-strip=2 tiff/strips.tif
noise 20x20 "$tmp/t.tif"
tiffcp -t -w 16 -l 16 -c zip "$tmp/t.tif" tiff/tiles.tif
noise 9x5 -interlace plane tiff/planes.tif
noise 8x8 -colors 8 -type palette tiff/palette.tif
noise 7x7 -depth 16 "${alpha[@]}" -define tiff:alpha=associated tiff/rgba16.tif

noise 16x16 "$tmp/h.png"
heif-enc -q 20 "$tmp/h.png" -o heif/lossy.heic >/dev/null
heif-enc -q 20 "$tmp/a.png" -o heif/alpha.heic >/dev/null

cjxl -q 30 "$tmp/h.png" jxl/lossy.jxl >/dev/null 2>&1
cjxl -d 0 "$tmp/a.png" jxl/lossless_alpha.jxl >/dev/null 2>&1
avifenc -s 10 --min 40 --max 50 "$tmp/h.png" avif/lossy.avif >/dev/null
avifenc -s 10 -d 10 -y 444 "$tmp/a.png" avif/deep_alpha.avif >/dev/null
