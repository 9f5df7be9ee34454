#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Does naming cost the same whatever the names? Times one batch of N tiny pictures (default
# 5,000) into an empty folder, once with a name of its own for each output and then with one
# name for all of them, which each output after the first gets as "name (k)": given by a
# pattern of the path (named before the batch starts), by a pattern of each picture (named as
# the files are read), and by the title of sources in N folders. The pictures are 8 x 8, so
# that the time is the naming's and the batch's own, not the codecs'. See bench/README.md.
# Usage: bench/names.sh [--files N] [--rounds R] [--keep]
set -Eeuo pipefail
trap 'echo "names: error: command failed at line $LINENO of bench/names.sh" >&2' ERR

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FILES=5000
ROUNDS=3
KEEP=0
BUILD_DIR="${LUMEN_BENCH_BUILD:-$ROOT/build-bench}"
BIN="${LUMEN_BENCH_BIN:-}"

while [ $# -gt 0 ]; do
    case "$1" in
        --files) FILES="$2"; shift 2 ;;
        --rounds) ROUNDS="$2"; shift 2 ;;
        --keep) KEEP=1; shift ;;
        -h|--help) sed -n '3,9p' "$0"; exit 0 ;;
        *) echo "names: unknown option '$1'" >&2; exit 2 ;;
    esac
done
[[ "$FILES" =~ ^[1-9][0-9]*$ ]] || { echo "names: --files needs a positive number" >&2; exit 2; }
[[ "$ROUNDS" =~ ^[1-9][0-9]*$ ]] || { echo "names: --rounds needs a positive number" >&2; exit 2; }

# shellcheck source=../scripts/deps.sh
source "$ROOT/scripts/deps.sh"
lumen_install_missing imagemagick time
if [ -z "$BIN" ]; then
    lumen_install_missing "${LUMEN_BUILD_PACKAGES[@]}"
    [ -f "$BUILD_DIR/CMakeCache.txt" ] ||
        cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMEN_GUI=OFF -DLUMEN_TESTS=OFF >/dev/null
    cmake --build "$BUILD_DIR" --target lumenstack-batch -j 2 >/dev/null
    BIN="$BUILD_DIR/bin/lumenstack-batch"
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/lumen-names.XXXXXX")"
[ "$KEEP" = 1 ] && echo "names: work folder $WORK" || trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
mkdir -p "$HOME"

# One folder of N files with names of their own, and N folders holding one x.png each.
convert -size 8x8 gradient:red-blue "$WORK/one.png"
mkdir -p "$WORK/flat" "$WORK/titled"
for ((i = 1; i <= FILES; i++)); do
    name=$(printf '%05d' "$i")
    cp "$WORK/one.png" "$WORK/flat/IMG_$name.png"
    mkdir "$WORK/titled/$name"
    cp "$WORK/one.png" "$WORK/titled/$name/x.png"
done
titled=("$WORK"/titled/*/x.png)

# measure LABEL ARGS...: the median wall and CPU seconds of ROUNDS runs, each into an empty
# folder that must then hold one file per source.
declare -A WALL
measure() {
    local label=$1 round walls=() cpus=()
    shift
    for ((round = 1; round <= ROUNDS; round++)); do
        rm -rf "$WORK/out"
        /usr/bin/time -o "$WORK/time" -f '%e %U %S' \
            "$BIN" convert -q -f png --if-exists overwrite -o "$WORK/out" "$@" >/dev/null 2>"$WORK/log" ||
            { cat "$WORK/log" >&2; exit 1; }
        local made
        made=$(find "$WORK/out" -type f | wc -l)
        [ "$made" -eq "$FILES" ] || { echo "names: $label wrote $made files, not $FILES" >&2; exit 1; }
        read -r wall user sys <"$WORK/time"
        walls+=("$wall")
        cpus+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')")
    done
    local wall cpu
    wall=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    cpu=$(printf '%s\n' "${cpus[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    WALL[$label]=$wall
    awk -v t="$label" -v w="$wall" -v c="$cpu" -v base="${WALL[distinct]:-$wall}" \
        'BEGIN { printf "| %s | %.2f | %.2f | %.2f |\n", t, w, c, w / base }'
}

echo "$FILES files, $ROUNDS rounds, $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| names | wall s | CPU s | wall / distinct |"
echo "|---|---|---|---|"
measure distinct "$WORK/flat"
measure "one name, a pattern of the path" --pattern photo "$WORK/flat"
measure "one name, a pattern of each picture" --pattern '{date:%Y}' "$WORK/flat"
measure "one title, $FILES folders" "${titled[@]}"
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
