#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the small valid files that seed each fuzz target's corpus (fuzz/corpus/<format>/).
# Run by hand when the seeds need renewing; the results are committed.
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 16x12 gradient:red-blue "$tmp/rgb.png"
convert -size 16x12 gradient:white-black "$tmp/gray.png"
seed() { mkdir -p "$out/$1"; convert "$2" $3 "$out/$1/$4"; }
for f in bmp gif jpeg png ico tiff tga pcx wbmp wmf jp2 jpc pgx pnm ras psd pcd; do mkdir -p "$out/$f"; done
seed bmp "$tmp/rgb.png" "" rgb24.bmp
seed bmp "$tmp/rgb.png" "-colors 16 -type Palette" BMP3:pal4.bmp
seed bmp "$tmp/rgb.png" "-colors 200 -compress RLE" BMP3:rle8.bmp
seed bmp "$tmp/gray.png" "-monochrome" BMP3:mono.bmp
seed bmp "$tmp/rgb.png" "-alpha set -define bmp:format=bmp4" argb.bmp
seed gif "$tmp/rgb.png" "" still.gif
convert -delay 10 "$tmp/rgb.png" "$tmp/gray.png" "$out/gif/anim.gif"
seed jpeg "$tmp/rgb.png" "-quality 80" base.jpg
seed jpeg "$tmp/rgb.png" "-interlace JPEG" prog.jpg
seed jpeg "$tmp/gray.png" "-colorspace Gray" gray.jpg
# The EXIF carry-over's seeds: JPEG files with a real EXIF block, in both byte orders, with
# the EXIF and GPS sub-directories and a thumbnail.
mkdir -p "$out/exif"
convert -size 8x6 gradient:red-blue -quality 70 "$tmp/thumb.jpg"
rm -f "$out/exif/intel-orientation-gps.jpg" "$out/exif/motorola-thumbnail.jpg"
exiftool -q -o "$out/exif/intel-orientation-gps.jpg" -ExifByteOrder=II -Make=Lumen -Model=Seed -Orientation#=6 \
    -XResolution=300 -YResolution=300 -ResolutionUnit=inches "-DateTimeOriginal=2020:01:02 03:04:05" \
    -ExposureTime=0.01 -FNumber=2.8 -ISO=100 -GPSLatitude=48.5 -GPSLatitudeRef=N -GPSLongitude=9.1 \
    -GPSLongitudeRef=E "$out/jpeg/base.jpg"
exiftool -q -o "$out/exif/motorola-thumbnail.jpg" -ExifByteOrder=MM -Make=Lumen -Orientation#=3 \
    "-UserComment=a seed" "-ThumbnailImage<=$tmp/thumb.jpg" "$out/jpeg/base.jpg"
seed png "$tmp/rgb.png" "" PNG24:rgb.png
seed png "$tmp/rgb.png" "-colors 16" PNG8:pal.png
seed png "$tmp/rgb.png" "-alpha set -channel A -evaluate set 50% +channel" PNG32:rgba.png
seed png "$tmp/gray.png" "-interlace PNG -depth 16" PNG48:deep.png
seed ico "$tmp/rgb.png" "" icon.ico
seed tiff "$tmp/rgb.png" "-compress LZW" lzw.tif
seed tiff "$tmp/gray.png" "-monochrome -compress Group4" g4.tif
convert "$tmp/rgb.png" "$tmp/gray.png" -compress None "$out/tiff/pages.tif"
seed tga "$tmp/rgb.png" "-compress RLE" rle.tga
seed tga "$tmp/rgb.png" "-colors 16 -type Palette" pal.tga
seed pcx "$tmp/rgb.png" "" rgb.pcx
seed pcx "$tmp/rgb.png" "-colors 16 -type Palette" pal.pcx
seed wbmp "$tmp/gray.png" "" mono.wbmp
seed jp2 "$tmp/rgb.png" "" rgb.jp2
seed jpc "$tmp/rgb.png" "" rgb.j2k
seed pgx "$tmp/gray.png" "" gray.pgx
seed pnm "$tmp/rgb.png" "" rgb.ppm
seed pnm "$tmp/gray.png" "" gray.pgm
seed pnm "$tmp/gray.png" "-monochrome" mono.pbm
seed pnm "$tmp/rgb.png" "-compress None" ascii.ppm
seed ras "$tmp/rgb.png" "" rgb.ras
seed ras "$tmp/rgb.png" "-colors 16 -type Palette" pal.ras
seed psd "$tmp/rgb.png" "" rgb.psd
seed psd "$tmp/rgb.png" "-compress RLE" rle.psd
# A minimal placeable metafile: header, a filled rectangle, the end record.
python3 - "$out/wmf/rect.wmf" <<'PY'
import struct, sys
recs = b""
def rec(func, *words):
    return struct.pack("<IH", 3 + len(words), func) + b"".join(struct.pack("<h", w) for w in words)
recs += rec(0x020B, 0, 0)                  # SetWindowOrg
recs += rec(0x020C, 100, 100)              # SetWindowExt
recs += rec(0x02FC, 0, 0x00FF, 0x0000, 0)  # CreateBrushIndirect: solid red
recs += rec(0x012D, 0)                     # SelectObject
recs += rec(0x041B, 80, 80, 20, 20)        # Rectangle
recs += rec(0x0000)                        # end
words = (18 + len(recs)) // 2
header = struct.pack("<HHHIHIH", 1, 9, 0x0300, words, 1, 14, 0)
place = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, 100, 100, 96, 0)
checksum = 0
for i in range(0, 20, 2):
    checksum ^= struct.unpack_from("<H", place, i)[0]
place += struct.pack("<H", checksum)
open(sys.argv[1], "wb").write(place + header + recs)
PY
# WebP: lossy, lossless with alpha, lossy with alpha and metadata chunks, an animation.
mkdir -p "$out/webp"
convert -size 16x12 gradient:red-blue -alpha set -channel A -fx 'i/w' +channel PNG32:"$tmp/rgba.png"
cwebp -quiet -q 80 "$tmp/rgb.png" -o "$out/webp/lossy.webp"
cwebp -quiet -lossless "$tmp/rgba.png" -o "$out/webp/lossless-alpha.webp"
cwebp -quiet -q 60 "$tmp/rgba.png" -o "$tmp/alpha.webp"
printf 'II*\0\10\0\0\0\1\0\22\1\3\0\1\0\0\0\6\0\0\0\0\0\0\0' >"$tmp/exif.bin"
webpmux -set exif "$tmp/exif.bin" "$tmp/alpha.webp" -o "$out/webp/alpha-exif.webp"
img2webp -loop 0 -d 100 -lossy "$tmp/rgb.png" -d 100 -lossless "$tmp/gray.png" -o "$out/webp/anim.webp" >/dev/null
# HEIF and AVIF: plain, with alpha and a thumbnail, 10 bits, a rotation in the container.
mkdir -p "$out/heif" "$out/avif"
convert -size 16x12 gradient:red-blue -depth 16 PNG48:"$tmp/rgb16.png"
heif-enc -q 50 "$tmp/rgb.png" -o "$out/heif/plain.heic" >/dev/null
heif-enc -q 50 -t 8 "$tmp/rgba.png" -o "$out/heif/alpha-thumb.heic" >/dev/null
heif-enc -q 50 -b 10 "$tmp/rgb16.png" -o "$out/heif/ten.heic" >/dev/null
avifenc -s 10 "$tmp/rgb.png" "$out/avif/plain.avif" >/dev/null
avifenc -s 10 "$tmp/rgba.png" "$out/avif/alpha.avif" >/dev/null
avifenc -s 10 -d 10 --irot 1 --exif "$tmp/exif.bin" "$tmp/rgb16.png" "$out/avif/ten-turned.avif" >/dev/null
# JPEG XL: a bare lossy code stream, a lossless one with alpha, a container with an EXIF box.
mkdir -p "$out/jxl"
cjxl -q 80 "$tmp/rgb.png" "$out/jxl/lossy.jxl" >/dev/null 2>&1
cjxl -d 0 "$tmp/rgba.png" "$out/jxl/lossless-alpha.jxl" >/dev/null 2>&1
convert "$tmp/rgb.png" "$tmp/exif.jpg"
exiftool -q -overwrite_original -Orientation#=6 "$tmp/exif.jpg"
cjxl --lossless_jpeg=0 -d 1 "$tmp/exif.jpg" "$out/jxl/exif.jxl" >/dev/null 2>&1
# A JPEG kept as its own code: its EXIF box is Brotli-compressed.
cjxl "$tmp/exif.jpg" "$out/jxl/kept-jpeg.jxl" >/dev/null 2>&1
# PhotoCD files are large; the fuzz run makes its seed itself (scripts/fuzz.sh).
du -sh "$out"
