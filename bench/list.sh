#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times the main window on a big folder: adding 2,000 image files to the list, the longest
# stall of the event loop meanwhile, and the preview of a 2560 x 1600 photo. See README.md.
# Usage: bench/list.sh [--files N] [--rounds N] [--keep]
set -Eeuo pipefail
trap 'echo "list bench: error: command failed at line $LINENO of bench/list.sh" >&2' ERR

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FILES=2000
ROUNDS=3
KEEP=0
BUILD_DIR="${LUMEN_LISTBENCH_BUILD:-$ROOT/build-listbench}"

die() {
    echo "list bench: error: $*" >&2
    exit 1
}

while [ $# -gt 0 ]; do
    case "$1" in
        --files) [ $# -ge 2 ] || die "--files needs a number"; FILES="$2"; shift 2 ;;
        --rounds) [ $# -ge 2 ] || die "--rounds needs a number"; ROUNDS="$2"; shift 2 ;;
        --keep) KEEP=1; shift ;;
        -h|--help)
            echo "Usage: bench/list.sh [--files N (default 2000)] [--rounds N (default 3)] [--keep]"
            echo "Environment: LUMEN_LISTBENCH_BUILD names the build folder (default build-listbench)"
            exit 0 ;;
        *) die "unknown option '$1'" ;;
    esac
done
[[ "$FILES" =~ ^[1-9][0-9]*$ ]] || die "--files must be a positive integer"
[[ "$ROUNDS" =~ ^[1-9][0-9]*$ ]] || die "--rounds must be a positive integer"

# shellcheck source=../scripts/deps.sh
source "$ROOT/scripts/deps.sh"
lumen_install_missing imagemagick plasma-workspace-wallpapers mate-backgrounds
lumen_install_missing "${LUMEN_BUILD_PACKAGES[@]}"

# A release build with the tool switched on.
if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD_DIR/CMakeCache.txt")
    [ "$type" = "Release" ] || die "$BUILD_DIR is a '$type' build; the benchmark needs Release"
fi
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMEN_GUI=ON -DLUMEN_BENCH=ON >/dev/null
echo "list bench: building listbench"
cmake --build "$BUILD_DIR" --target listbench -j 2 >/dev/null \
    || die "the build failed; run: cmake --build $BUILD_DIR --target listbench"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/lumen-listbench.XXXXXX")"
cleanup() {
    if [ "$KEEP" = 1 ]; then echo "list bench: work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
mkdir -p "$WORK/folder" "$WORK/small" "$WORK/home/.config"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" QT_QPA_PLATFORM=offscreen

# The folder: real camera photos (the benchmark's corpus), made 1024 pixels wide with their
# EXIF kept, copied round-robin under numbered names. Copies, not hard links: the list drops a
# second name of the same file. Most are JPEG; every tenth is a PNG, as folders are mixed.
PW=/usr/share/wallpapers
MB=/usr/share/backgrounds/mate
SOURCES=(
    "$PW/ColdRipple/contents/images/2560x1600.jpg" "$MB/abstract/Elephants_5640x3172.jpg"
    "$PW/Kite/contents/images/2560x1600.jpg" "$MB/nature/Wood.jpg"
    "$PW/FallenLeaf/contents/images/2560x1600.jpg" "$PW/BytheWater/contents/images/2560x1600.jpg"
    "$MB/nature/Storm.jpg" "$PW/ColorfulCups/contents/images/2560x1600.jpg"
    "$PW/DarkestHour/contents/images/2560x1600.jpg" "$MB/nature/Blinds.jpg"
    "$PW/OneStandsOut/contents/images/2560x1600.jpg" "$PW/Path/contents/images/2560x1600.jpg"
)
small=()
for i in "${!SOURCES[@]}"; do
    src="${SOURCES[$i]}"
    [ -f "$src" ] || die "$src is missing"
    convert "$src" -resize 1024x -quality 85 "$WORK/small/p$i.jpg" 2>>"$WORK/convert.log"
    small+=("$WORK/small/p$i.jpg")
done
convert "${small[0]}" "$WORK/small/p.png"
n=${#small[@]}
for ((k = 0; k < FILES; k++)); do
    if ((k % 10 == 9)); then
        cp "$WORK/small/p.png" "$(printf '%s/folder/IMG_%05d.png' "$WORK" "$k")"
    else
        cp "${small[$((k % n))]}" "$(printf '%s/folder/IMG_%05d.jpg' "$WORK" "$k")"
    fi
done
# The photo the preview shows: a full-size 2560 x 1600 camera picture, outside the folder.
mkdir -p "$WORK/photo"
cp -L "$PW/Kite/contents/images/2560x1600.jpg" "$WORK/photo/Kite.jpg"
cat "$WORK"/folder/* "$WORK/photo/Kite.jpg" >/dev/null # into the page cache before timing

echo "list bench: $FILES files ($(du -sh "$WORK/folder" | cut -f1)), $ROUNDS rounds, $(nproc) cores," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
"$BUILD_DIR/bin/listbench" "$WORK/folder" "$WORK/photo/Kite.jpg" "$ROUNDS"
echo "list bench: load average after $(cut -d' ' -f1-3 /proc/loadavg)"
