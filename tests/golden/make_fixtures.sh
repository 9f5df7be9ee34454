#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the pictures of the recorded-outputs test with the tools that write each kind. Run once;
# the pictures are kept in fixtures/ so that the recorded outputs never depend on the tools'
# versions. Usage: tests/golden/make_fixtures.sh
set -euo pipefail
cd "$(dirname "$0")/fixtures"
IM=/usr/bin/convert
# A smooth photo-like scene: a blurred plasma with a few hard edges.
$IM -size 320x240 -seed 7 plasma:fuchsia-navy -blur 0x3 \
    -fill '#204060' -draw 'rectangle 40,150 120,230' -fill '#f0e0a0' -draw 'circle 240,80 270,100' -depth 8 scene.ppm
$IM scene.ppm -quality 88 -sampling-factor 2x2 photo.jpg
$IM scene.ppm -quality 80 -interlace JPEG progressive.jpg
# A photo stored sideways, as phones store portraits: the camera's tags and Orientation 6.
$IM scene.ppm -resize 200x150 -quality 90 sideways.jpg
exiftool -q -overwrite_original -Make=Golden -Model="Fixture One" -DateTimeOriginal="2026:12:24 10:11:12" \
    -Copyright="(c) Fixture" -Orientation#=6 sideways.jpg
$IM scene.ppm -resize 160x120 -colorspace CMYK -quality 90 cmyk.jpg
# Transparency, depth and palettes.
$IM -size 120x90 gradient:'#ff8000-#0040ff' \( -size 120x90 radial-gradient:white-'rgba(0,0,0,0)' \) \
    -compose CopyOpacity -composite -depth 8 alpha.png
$IM -size 100x80 gradient:'#102030-#f0e0d0' -depth 16 deep.png
$IM scene.ppm -resize 110x82 -colors 32 palette.gif
$IM scene.ppm -resize 150x110 -depth 8 -compress lzw scan.tif
# Modern formats from their own encoders.
$IM scene.ppm -resize 160x120 web.png
cwebp -quiet -q 75 web.png -o web.webp
heif-enc -q 60 -o phone.heic web.png >/dev/null
rm -f web.png
# Large enough for the paths that never hold a picture whole (row by row, shrunk as decoded).
$IM -size 1600x1200 -seed 3 plasma:tomato-steelblue -blur 0x12 -quality 85 big.jpg
$IM -size 1500x1000 gradient:'#203040-#e0c080' -depth 8 big.png
# The watermark's picture.
$IM -size 40x24 xc:'#ffffff' -fill '#c00000' -draw 'rectangle 4,4 35,19' mark.png
rm -f scene.ppm
