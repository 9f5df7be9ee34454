#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Does a batch stay as fast per file and as small in memory when it grows? Times the same resize
# on 10, 100 and 1,000 files (copies of the corpus photos at several sizes), and converts one
# 100-megapixel PNG to JPEG beside vips. Nothing here is committed or kept: the pictures are
# made in a work folder under $TMPDIR. See bench/README.md.
# Usage: bench/growth.sh [--files N] [--keep]   (N: the largest batch, default 1000)
set -Eeuo pipefail
trap 'echo "growth: error: command failed at line $LINENO of bench/growth.sh" >&2' ERR

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MAX_FILES=1000
KEEP=0
BUILD_DIR="${LUMEN_BENCH_BUILD:-$ROOT/build-bench}"
BIN="${LUMEN_BENCH_BIN:-}"

while [ $# -gt 0 ]; do
    case "$1" in
        --files) MAX_FILES="$2"; shift 2 ;;
        --keep) KEEP=1; shift ;;
        -h|--help) sed -n '3,7p' "$0"; exit 0 ;;
        *) echo "growth: unknown option '$1'" >&2; exit 2 ;;
    esac
done
[[ "$MAX_FILES" =~ ^[1-9][0-9]*$ ]] || { echo "growth: --files needs a positive number" >&2; exit 2; }

# shellcheck source=../scripts/deps.sh
source "$ROOT/scripts/deps.sh"
lumen_install_missing libvips-tools imagemagick time plasma-workspace-wallpapers mate-backgrounds
if [ -z "$BIN" ]; then
    lumen_install_missing "${LUMEN_BUILD_PACKAGES[@]}"
    [ -f "$BUILD_DIR/CMakeCache.txt" ] ||
        cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMEN_GUI=OFF -DLUMEN_TESTS=OFF >/dev/null
    cmake --build "$BUILD_DIR" --target lumenstack-batch -j 2 >/dev/null
    BIN="$BUILD_DIR/bin/lumenstack-batch"
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/lumen-growth.XXXXXX")"
[ "$KEEP" = 1 ] && echo "growth: work folder $WORK" || trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
mkdir -p "$HOME"

# The files: ten pictures, the corpus photos at two or three sizes, copied round-robin (copies,
# so that no file is read from another's pages in the cache). Ten, so that the smallest batch
# holds every one of them too: its peak then differs from the larger batches' by their number
# alone, not by pictures it never saw (with twelve, the 10-file batch lacked the largest).
PW=/usr/share/wallpapers
MB=/usr/share/backgrounds/mate
mkdir -p "$WORK/sizes"
n=0
for picture in "$PW/ColdRipple/contents/images/2560x1600.jpg 1024 1600 2400" \
    "$PW/Kite/contents/images/2560x1600.jpg 1024 1600 2400" "$MB/nature/Wood.jpg 1600 2400" \
    "$MB/nature/Storm.jpg 1600 2400"; do
    read -r photo widths <<<"$picture"
    for width in $widths; do
        n=$((n + 1))
        convert "$photo" -resize "${width}x" -quality 90 "$WORK/sizes/$(printf '%02d' "$n").jpg"
    done
done
sizes=("$WORK"/sizes/*.jpg)

echo "| files | wall s | CPU s | ms per file (wall) | peak MB |"
echo "|---|---|---|---|---|"
for count in 10 100 "$MAX_FILES"; do
    [ "$count" -le "$MAX_FILES" ] || continue
    dir="$WORK/in$count"
    mkdir -p "$dir"
    for ((i = 0; i < count; i++)); do cp "${sizes[i % ${#sizes[@]}]}" "$dir/$(printf 'IMG_%05d.jpg' "$i")"; done
    cat "$dir"/*.jpg >/dev/null
    rm -rf "$WORK/out"
    /usr/bin/time -o "$WORK/time" -f '%e %U %S %M' \
        "$BIN" resize -q -f jpg --quality 85 --width 800 --filter lanczos3 --if-exists overwrite \
        -o "$WORK/out" "$dir" >/dev/null
    read -r wall user sys peak <"$WORK/time"
    awk -v n="$count" -v w="$wall" -v u="$user" -v s="$sys" -v m="$peak" \
        'BEGIN { printf "| %d | %.2f | %.2f | %.1f | %.0f |\n", n, w, u + s, 1000 * w / n, m / 1024 }'
    rm -rf "$dir"
done

# One picture of 100 megapixels (12,500 x 8,000), as PNG: to JPEG by both tools.
convert "$PW/Kite/contents/images/2560x1600.jpg" -resize '12500x8000!' "$WORK/big.png"
echo
echo "| 100 MP PNG to JPEG | wall s | CPU s | peak MB |"
echo "|---|---|---|---|"
measure() {
    local name=$1
    shift
    /usr/bin/time -o "$WORK/time" -f '%e %U %S %M' "$@" >/dev/null 2>&1
    read -r wall user sys peak <"$WORK/time"
    awk -v t="$name" -v w="$wall" -v u="$user" -v s="$sys" -v m="$peak" \
        'BEGIN { printf "| %s | %.2f | %.2f | %.0f |\n", t, w, u + s, m / 1024 }'
}
measure "lumenstack-batch convert -f jpg" "$BIN" convert -q -f jpg --quality 85 --if-exists overwrite -o "$WORK/bigout" "$WORK/big.png"
measure "vips copy big.png big.jpg[Q=85]" vips copy "$WORK/big.png" "$WORK/big-vips.jpg[Q=85]"
