#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Does a watch that runs for days stay in the same memory? Sends 10,000 small pictures through
# one `lumenstack-batch watch` (renamed into its folder a thousand at a time, each thousand
# waited for) and prints its resident memory once each thousand is done: the figure after the
# last should be within 10 % of the one after the first. A tool, not a test: nothing is kept,
# the work folder lies under $TMPDIR. See bench/README.md.
# Usage: bench/watch.sh [--files N] [--keep]   (N: how many pictures, default 10000)
# Environment: LUMEN_BENCH_BIN names the lumenstack-batch to run (default build/bin's).
set -Eeuo pipefail
trap 'echo "watch: error: command failed at line $LINENO of bench/watch.sh" >&2' ERR

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FILES=10000
KEEP=0
BIN="${LUMEN_BENCH_BIN:-$ROOT/build/bin/lumenstack-batch}"
while [ $# -gt 0 ]; do
    case "$1" in
        --files) FILES="$2"; shift 2 ;;
        --keep) KEEP=1; shift ;;
        -h|--help) sed -n '3,9p' "$0"; exit 0 ;;
        *) echo "watch: unknown option '$1'" >&2; exit 2 ;;
    esac
done
[[ "$FILES" =~ ^[1-9][0-9]*$ ]] || { echo "watch: --files needs a positive number" >&2; exit 2; }
[ -x "$BIN" ] || { echo "watch: no program at $BIN (build first, or set LUMEN_BENCH_BIN)" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/lumen-watch-bench.XXXXXX")
PID=
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null
    if [ "$KEEP" = 1 ]; then echo "kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
mkdir -p "$WORK/in" "$WORK/stage" "$WORK/home"
# Three small pictures of different kinds, taken in turn.
/usr/bin/convert -size 96x64 gradient:red-blue "$WORK/seed0.jpg"
/usr/bin/convert -size 80x80 plasma:fractal "$WORK/seed1.png"
/usr/bin/convert -size 120x40 gradient:green-yellow -swirl 90 "$WORK/seed2.jpg"

HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" "$BIN" watch resize --width 48 -f jpg \
    -o "$WORK/out" --done "$WORK/done" --settle 0.2 --report "$WORK/report.jsonl" "$WORK/in" 2>"$WORK/log.txt" &
PID=$!
for _ in $(seq 600); do grep -q 'watching' "$WORK/log.txt" 2>/dev/null && break; sleep 0.1; done

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$PID/status"; }
records() { [ -f "$WORK/report.jsonl" ] && wc -l <"$WORK/report.jsonl" || echo 0; }

echo "files  seconds  resident KB"
start=$(date +%s.%N)
first=
sent=0
while [ "$sent" -lt "$FILES" ]; do
    round=$(( FILES - sent < 1000 ? FILES - sent : 1000 ))
    # Written beside the folder and renamed in, as a copy tool that renames at the end does.
    /usr/bin/python3 - "$WORK" "$sent" "$round" <<'PY'
import os, shutil, sys
work, sent, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
seeds = ["seed0.jpg", "seed1.png", "seed2.jpg"]
for i in range(sent, sent + count):
    seed = seeds[i % 3]
    name = "p%06d%s" % (i, os.path.splitext(seed)[1])
    shutil.copyfile(os.path.join(work, seed), os.path.join(work, "stage", name))
    os.rename(os.path.join(work, "stage", name), os.path.join(work, "in", name))
PY
    sent=$(( sent + round ))
    for _ in $(seq 3000); do [ "$(records)" -ge "$sent" ] && break; sleep 0.1; done
    [ "$(records)" -ge "$sent" ] || { echo "watch: only $(records) of $sent files done after 5 minutes" >&2; exit 1; }
    now=$(rss)
    [ -z "$first" ] && first=$now
    printf '%5d  %7.1f  %11d\n' "$sent" "$(echo "$(date +%s.%N) - $start" | bc)" "$now"
done
kill -TERM "$PID"
wait "$PID" || { echo "watch: the watch did not end with status 0" >&2; PID=; exit 1; }
PID=
written=$(grep -c '"outcome": "written"' "$WORK/report.jsonl" || true)
echo "written: $written of $FILES; outputs: $(find "$WORK/out" -type f | wc -l); moved to done: $(find "$WORK/done" -type f | wc -l)"
echo "resident memory after the first thousand: $first KB, at the end: $now KB ($(echo "scale=1; ($now - $first) * 100 / $first" | bc) %)"
