#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop program's --help and --version: they answer on standard output and exit 0 with no
# display at all (no DISPLAY, WAYLAND_DISPLAY or Qt platform), in the language the windows
# would speak, without writing the settings; a failed write is an error.
set -euo pipefail
build=$(cd "$1" && pwd)
program=$build/bin/lumenstack
lang=$build/bin/lang
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

# A language file's text of [9000] KEY.
text() { sed -n "s/^$2=//p" "$lang/$1" | head -n 1; }
version=$("$build/bin/lumenstack-batch" --version | cut -d' ' -f2)

# The sanitizers' settings of a build under them go through (test.sh sets them).
keep=()
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    [ -z "${!name:-}" ] || keep+=("$name=${!name}")
done
# Runs the program with nothing of a desktop in its environment; sets out, err and rc.
run() {
    local envs=() arg
    while [ $# -gt 0 ] && [[ $1 == *=* ]]; do envs+=("$1"); shift; done
    set +e
    timeout 20 env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
        XDG_RUNTIME_DIR="$work/run" "${keep[@]}" "${envs[@]}" "$program" "$@" >"$work/out" 2>"$work/err"
    rc=$?
    set -e
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}
mkdir -p "$work/home" "$work/run" && chmod 700 "$work/run"

# option | environment | the line that must be in standard output
while IFS='|' read -r option environment expected; do
    [ -n "$option" ] || continue
    # shellcheck disable=SC2086
    run $environment $option
    [ $rc -eq 0 ] || fail "lumenstack $option ($environment): exit $rc, stderr: $err"
    [ -z "$err" ] || fail "lumenstack $option ($environment) wrote to stderr: $err"
    grep -qxF -- "$expected" <<<"$out" || fail "lumenstack $option ($environment): no line '$expected' in:
$out"
done <<EOF_CASES
--version|LANG=C.UTF-8|lumenstack $version
--version|LANG=C.UTF-8|$(text eng.lng 9041)
--version|LANG=zh_CN.UTF-8|lumenstack $version
--version|LANG=zh_CN.UTF-8|$(text chs.lng 9041)
--help|LANG=C.UTF-8|$(text eng.lng 9042 | sed 's/%1/lumenstack/')
--help|LANG=C.UTF-8|      --version  $(text eng.lng 9045)
-h|LANG=C.UTF-8|  -h, --help     $(text eng.lng 9044)
--help|LANG=zh_CN.UTF-8|$(text chs.lng 9042 | sed 's/%1/lumenstack/')
--help|LC_ALL=zh_CN.UTF-8 LANG=C.UTF-8|$(text chs.lng 9043)
/tmp --help|LANG=C.UTF-8|$(text eng.lng 9043)
EOF_CASES

# --help and --version leave no settings behind (the first start of the windows would).
[ ! -e "$work/config" ] || fail "--help or --version made $(find "$work/config")"

# The language chosen in the windows wins over the system's, as it does there.
mkdir -p "$work/config/Vellorin"
printf '[General]\nLanguage=%s\n' "$lang/chs.lng" >"$work/config/Vellorin/Lumenstack.ini"
cp "$work/config/Vellorin/Lumenstack.ini" "$work/settings-before"
run LANG=C.UTF-8 --help
grep -qxF -- "$(text chs.lng 9044 | sed 's/^/  -h, --help     /')" <<<"$out" ||
    fail "the stored Chinese choice is not followed: $out"
cmp -s "$work/settings-before" "$work/config/Vellorin/Lumenstack.ini" || fail "--help changed the settings file"

# A full disk is an error, not a success.
set +e
env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config" "${keep[@]}" "$program" --version >/dev/full 2>"$work/err"
rc=$?
set -e
[ $rc -eq 1 ] || fail "--version into a full disk: exit $rc"
grep -q '^lumenstack: ' "$work/err" || fail "--version into a full disk says nothing: $(cat "$work/err")"
[ $status -eq 0 ] && echo "lumenstack --help and --version: all cases passed"
exit $status
