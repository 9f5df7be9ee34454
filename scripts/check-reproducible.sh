#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package of the committed HEAD twice, each from its own fresh clone, and
# checks that the two packages are the same, byte for byte. The second build differs from the
# first where a build may leak into its output: the folder's path and its length, the files'
# dates (two days earlier), the time zone, the umask and the time of the build. On a difference,
# diffoscope (when installed) or cmp and md5sums say where.
#   scripts/check-reproducible.sh            # LUMEN_BUILD_JOBS=N limits the compiler jobs
# Two full release builds: minutes, not part of ./test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/lumen-repro.XXXXXX)
trap 'rm -rf "$work"' EXIT
first=$work/a
second=$work/second-build-in-a-longer-path

git clone -q "$root" "$first"
git clone -q "$root" "$second"
find "$second" -path "$second/.git" -prune -o -exec touch -h -d '2 days ago' {} +
echo "== first build ($(git -C "$first" log -1 --format='%h, committed %cd'))"
(cd "$first" && TZ=UTC scripts/make-deb.sh build-deb >"$work/first.log" 2>&1) || { tail -n 30 "$work/first.log"; exit 1; }
echo "== second build"
(cd "$second" && umask 002 && TZ=Asia/Shanghai scripts/make-deb.sh build-deb >"$work/second.log" 2>&1) ||
    { tail -n 30 "$work/second.log"; exit 1; }

a=$(ls "$first"/build-deb/lumenstack_*.deb)
b=$(ls "$second"/build-deb/lumenstack_*.deb)
if cmp "$a" "$b"; then
    echo "the two packages are identical: $(basename "$a"), $(stat -c %s "$a") bytes, sha256 $(sha256sum <"$a" | cut -c1-16)..."
    exit 0
fi
echo "the two packages differ"
if command -v diffoscope >/dev/null; then
    diffoscope --text - "$a" "$b" | head -n 200 || true
else
    for deb in "$a" "$b"; do mkdir -p "$deb.tree" && dpkg-deb -R "$deb" "$deb.tree"; done
    diff -r "$a.tree" "$b.tree" || true
    diff <(dpkg-deb -c "$a") <(dpkg-deb -c "$b") || true
fi
exit 1
