#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints the date the Debian package's files are stamped with, in seconds since 1970
# (SOURCE_DATE_EPOCH): the one already in the environment, else the last commit's, else, in a
# tree that is not a git checkout, the date of the changelog's latest entry. Never the time of
# the build, so that two builds of one commit give the same package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
elif [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ] &&
     epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null) && [ -n "$epoch" ]; then
    echo "$epoch"
else
    date -u -d "$(sed -n 's/^ -- .*>  //p' "$root/packaging/debian/changelog" | head -n 1)" +%s
fi
