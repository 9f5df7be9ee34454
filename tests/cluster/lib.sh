# SPDX-License-Identifier: GPL-3.0-or-later
# The cluster tests' common part, sourced by parallel.sh, pairs.sh, ssh.sh and slurm.sh: the
# README's recipes as README.md holds them, the test pictures, and the checks of a run and of
# its rerun.
#
# Each test runs a recipe twice on a real engine. The first run has one share interrupted while
# it works (SIGTERM, or scancel under Slurm); the second run, the same recipe as it is, must do
# only what the first left undone. After each run: every listed file has exactly one output, a
# JPEG that ImageMagick reads at the recipe's size; each source is in exactly one report; and
# the README's jq merge counts what the reports and the output folder show (the byte counts
# against the files' own sizes).

set -euo pipefail
CLUSTER_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SOURCE_DIR=$(cd "$CLUSTER_DIR/../.." && pwd)
README=$SOURCE_DIR/README.md
# Enough pictures for every share of the ssh recipe (48) to hold at least three.
PICTURES=150
# The recipes' size: every output is this wide (the pictures are 4:3).
OUT_WIDTH=1600
OUT_HEIGHT=1200

started=$SECONDS
say() { printf '[%3d s] %s\n' $((SECONDS - started)) "$*"; }
fail() {
    echo "FAIL: $*"
    exit 1
}
# An engine that cannot start here is skipped (ctest's SKIP_RETURN_CODE), except on CI, which
# installs and runs everything as root: there it is a failure.
skip() {
    if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then fail "cannot run on CI: $*"; fi
    echo "SKIPPED: $*"
    exit 77
}
need() {
    local tool=$1 package=$2
    command -v "$tool" >/dev/null || [ -x "$tool" ] || skip "$tool is missing (Debian package $package; ./test.sh installs it)"
}

# The README's code block that follows the line "<!-- recipe: NAME -->".
recipe() {
    local text
    text=$(awk -v marker="<!-- recipe: $1 -->" '
        $0 == marker { found = 1; next }
        found == 1 && /^```/ { found = 2; next }
        found == 2 && /^```/ { exit }
        found == 2 { print }' "$README")
    [ -n "$text" ] || fail "README.md has no recipe '$1' (a fenced block after <!-- recipe: $1 -->)"
    printf '%s\n' "$text"
}

# setup BUILD_DIR: a work folder, the build's programs first on PATH, the folders the recipes
# read from the environment, and the pictures.
setup() {
    BIN=$(cd "$1/bin" && pwd)
    [ -x "$BIN/lumenstack-batch" ] || fail "no $BIN/lumenstack-batch"
    need /usr/bin/convert imagemagick
    need /usr/bin/identify imagemagick
    need jq jq
    need parallel parallel
    WORK=$(mktemp -d /tmp/lumen-cluster.XXXXXX)
    CLEANUPS=()
    trap cleanup EXIT
    # A test ended from outside (ctest's time limit, Ctrl-C) still ends what it started.
    trap 'exit 130' INT
    trap 'exit 143' TERM
    export PATH="$BIN:$PATH"
    # GNU parallel keeps its state under $HOME/.parallel: not in the user's home.
    export HOME=$WORK/home
    mkdir -p "$HOME"
    export PHOTOS=$WORK/photos SMALL=$WORK/small REPORTS=$WORK/reports
    mkdir -p "$PHOTOS"
    # Three different pictures under many names: the shares' work, not ImageMagick's, is what
    # takes the time.
    local i
    for i in 1 2 3; do
        /usr/bin/convert -size 320x240 "gradient:#$((i * 3))0a0c0-#f0e0$((i * 2))0" \
            -fill white -draw "circle $((i * 80)),120 $((i * 80 + 30)),120" -quality 90 "$WORK/base$i.jpg"
    done
    for i in $(seq -f '%03g' 1 $PICTURES); do
        cp "$WORK/base$(((10#$i % 3) + 1)).jpg" "$PHOTOS/p$i.jpg"
    done
    # Not a picture: the folder's listing leaves it out, and so must every share.
    echo "not a picture" >"$PHOTOS/notes.txt"
}

# Registered undo steps run in reverse order at exit, whatever happened.
on_exit() { CLEANUPS+=("$*"); }
cleanup() {
    local status=$? i
    for ((i = ${#CLEANUPS[@]} - 1; i >= 0; i--)); do eval "${CLEANUPS[i]}" || true; done
    end_our_batches
    [ -n "${KEEP_WORK:-}" ] && echo "work folder kept: $WORK" || rm -rf "$WORK"
    exit $status
}

# Ends what is left of this test's own batches (a share started over ssh is no child of ours):
# the build's program working on this test's folder, found by its pid.
end_our_batches() {
    local proc pid
    for proc in /proc/[0-9]*; do
        pid=${proc#/proc/}
        [ "$(readlink "$proc/exe" 2>/dev/null)" = "$BIN/lumenstack-batch" ] || continue
        tr '\0' ' ' <"$proc/cmdline" 2>/dev/null | grep -qF -- "$WORK/" || continue
        kill -KILL "$pid" 2>/dev/null && echo "ended a batch left running: $pid"
    done
}

# Starts a command in its own process group, so that everything it starts can be ended with it;
# sets JOB_PID. At exit the group is ended if it still runs.
start_group() {
    setsid "$@" &
    JOB_PID=$!
    on_exit "end_group $JOB_PID"
}
# The children already waited for: their pids may belong to other processes by now, so nothing
# is sent to them any more.
declare -A REAPED=()
end_group() {
    [ -z "${REAPED[$1]:-}" ] && kill -0 "$1" 2>/dev/null || return 0
    kill -TERM -- "-$1" 2>/dev/null || true
    local i
    for i in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL -- "-$1" 2>/dev/null || true
}
# end_child PID: ends a child of ours that is not yet waited for.
end_child() {
    [ -z "${REAPED[$1]:-}" ] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    REAPED[$1]=1
}
# wait_for PID SECONDS: its exit status, or a failure when it has not ended in time.
wait_for() {
    local pid=$1 limit=$2 i
    for ((i = 0; i < limit * 10; i++)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            local rc=0
            wait "$pid" || rc=$?
            REAPED[$pid]=1
            return $rc
        fi
        sleep 0.1
    done
    fail "still running after $limit s: $(ps -o pid=,args= -g "$pid" 2>/dev/null | head -n 20)"
}

# The pictures in the list's order, and share K of N of them (positions K, K+N, ...).
listed() { (cd "$PHOTOS" && ls -1 | grep '\.jpg$' | LC_ALL=C sort); }
share_of() { listed | awk -v k="$1" -v n="$2" '(NR - k) % n == 0'; }

# enlarge_share K N: share K's pictures become large ones (of the same shape), so that the share
# works long enough to be caught in the middle.
enlarge_share() {
    /usr/bin/convert -size 3200x2400 "gradient:#204060-#e0c080" -fill white -draw "circle 1600,1200 2000,1200" \
        -quality 90 "$WORK/large.jpg"
    local name
    for name in $(share_of "$1" "$2"); do cp "$WORK/large.jpg" "$PHOTOS/$name"; done
}

# interrupt_share K N HOW: waits for share K's first result, stops its process (SIGSTOP) so
# that the share is caught in the middle, then ends it with HOW: "term" sends SIGTERM, anything
# else is run as a command (scancel ...) that sends it. Returns 1 when the share could not be
# caught working (it had ended, or everything it had left was already done).
interrupt_share() {
    local k=$1 n=$2 how=$3 i pid="" first=""
    local mine
    mine=$(share_of "$k" "$n")
    [ "$(wc -l <<<"$mine")" -ge 3 ] || fail "share $k of $n holds fewer than three pictures"
    for ((i = 0; i < 6000; i++)); do
        for first in $mine; do [ -e "$SMALL/$first" ] && break 2; done
        sleep 0.02
    done
    [ -e "$SMALL/$first" ] || fail "share $k of $n wrote nothing within 120 s"
    # The process of this share: our program, with this share's arguments.
    local candidate
    for candidate in $(pgrep -f -- "--shard $k/$n --report $REPORTS/share-$k\\.json" || true); do
        if [ "$(readlink "/proc/$candidate/exe" 2>/dev/null)" = "$BIN/lumenstack-batch" ]; then
            pid=$candidate
            break
        fi
    done
    [ -n "$pid" ] || { say "share $k had ended before it could be stopped"; return 1; }
    kill -STOP "$pid" 2>/dev/null || { say "share $k had ended before it could be stopped"; return 1; }
    local done_count=0
    for first in $mine; do [ -e "$SMALL/$first" ] && done_count=$((done_count + 1)); done
    say "share $k stopped with $done_count of its $(wc -l <<<"$mine") pictures written; interrupting it ($how)"
    if [ "$how" = term ]; then
        kill -TERM "$pid"
        kill -CONT "$pid"
    else
        eval "$how" || { kill -CONT "$pid"; fail "'$how' failed"; }
    fi
    return 0
}

# The README's jq merge over the reports, run as it stands.
merged() { recipe merge >"$WORK/merge.sh" && bash "$WORK/merge.sh"; }
look_at() { recipe look-at >"$WORK/look-at.sh" && bash "$WORK/look-at.sh"; }

# check_merge EXPECTED: the README's merge of the reports is this JSON value.
check_merge() {
    local summary
    summary=$(merged | jq -c .)
    say "merged: $summary"
    jq -e --argjson want "$1" '. == $want' <<<"$summary" >/dev/null ||
        fail "the merge of the reports does not match the files: $summary, expected $1"
}

# Sum of the sizes of the files named on standard input (one path a line).
bytes_of() { local sum=0 f; while read -r f; do sum=$((sum + $(stat -c %s "$f"))); done; echo $sum; }

# check_reports N: N reports, one per share, with the share's own index and count, together
# listing every picture exactly once.
check_reports() {
    local n=$1 count
    count=$(find "$REPORTS" -name 'share-*.json' | wc -l)
    [ "$count" -eq "$n" ] || fail "$count reports for $n shares: $(ls "$REPORTS")"
    local k
    for k in $(seq "$n"); do
        jq -e --argjson k "$k" --argjson n "$n" '.shard.index == $k and .shard.count == $n' \
            "$REPORTS/share-$k.json" >/dev/null || fail "share-$k.json is not share $k of $n: $(jq -c .shard "$REPORTS/share-$k.json")"
    done
    # Each size a report gives is the file's own.
    local source bytes
    while read -r source bytes; do
        [ "$bytes" = "$(stat -c %s "$source")" ] || fail "$source: the report says $bytes bytes, the file has $(stat -c %s "$source")"
    done < <(jq -r '.files[] | select(.input.bytes != null) | "\(.source) \(.input.bytes)"' "$REPORTS"/share-*.json)
    while read -r source bytes; do
        [ "$bytes" = "$(stat -c %s "$source")" ] || fail "$source: the report says $bytes bytes, the file has $(stat -c %s "$source")"
    done < <(jq -r '.files[] | select(.output.bytes != null) | "\(.target) \(.output.bytes)"' "$REPORTS"/share-*.json)
    local sources
    sources=$(jq -r '.files[].source' "$REPORTS"/share-*.json | xargs -n 1 basename | LC_ALL=C sort)
    [ "$sources" = "$(listed)" ] ||
        fail "the reports do not list every picture exactly once: $(diff <(echo "$sources") <(listed) | head)"
}

# check_outputs: the output folder holds exactly one result per picture listed in EXPECTED
# (default: all), each a JPEG of the recipe's size, and nothing else (no temporary file).
check_outputs() {
    local expected=${1:-$(listed)}
    local outputs
    outputs=$(cd "$SMALL" && ls -1A | LC_ALL=C sort)
    [ "$outputs" = "$expected" ] ||
        fail "the output folder is not one result per picture: $(diff <(echo "$outputs") <(echo "$expected") | head)"
    local sizes
    sizes=$(cd "$SMALL" && /usr/bin/identify -ping -format '%m %w %h\n' $outputs | sort | uniq -c | sed 's/^ *//')
    [ "$sizes" = "$(wc -l <<<"$expected") JPEG $OUT_WIDTH $OUT_HEIGHT" ] ||
        fail "the results are not all ${OUT_WIDTH}x$OUT_HEIGHT JPEG files: $sizes"
}

# After the interrupted run of share K of N: the share's report says so and holds written and
# cancelled files, every other share completed, and the merge and the list to look at agree
# with the output folder. Returns 1 when the share was not caught in the middle after all.
check_interrupted_run() {
    local k=$1 n=$2
    local report=$REPORTS/share-$k.json
    [ -f "$report" ] || fail "the interrupted share wrote no report"
    jq -e '.cancelled == true' "$report" >/dev/null || { say "share $k finished before the signal"; return 1; }
    local written cancelled
    written=$(jq '[.files[] | select(.outcome == "written")] | length' "$report")
    cancelled=$(jq '[.files[] | select(.outcome == "cancelled")] | length' "$report")
    [ "$cancelled" -ge 1 ] || { say "share $k had nothing left when the signal came"; return 1; }
    [ "$written" -ge 1 ] || fail "the interrupted share reports nothing written, yet its first result was there"
    check_reports "$n"
    local j
    for j in $(seq "$n"); do
        [ "$j" -eq "$k" ] && continue
        jq -e '.cancelled == false and ([.files[] | select(.outcome != "written")] | length) == 0' \
            "$REPORTS/share-$j.json" >/dev/null || fail "share $j did not write all of its files: $(jq -c .summary "$REPORTS/share-$j.json")"
    done
    # Every file of the interrupted share is written or cancelled (one being saved when the
    # signal came too: the encoder stopped inside it, and it is as missing as the others).
    local odd
    odd=$(jq -c '.files[] | select(.outcome != "written" and .outcome != "cancelled")' "$report")
    [ -z "$odd" ] || fail "the interrupted share has files neither written nor cancelled: $odd"
    # What is missing is exactly what the interrupted share did not write.
    local missing
    missing=$(jq -r '.files[] | select(.outcome != "written") | .source' "$report" | xargs -n 1 basename | LC_ALL=C sort)
    check_outputs "$(comm -23 <(listed) <(echo "$missing"))"
    # A file not written is counted in only when it had been read (the next file is decoded
    # while one is written).
    local total expected read_missing
    total=$(listed | wc -l)
    read_missing=$(jq -r '.files[] | select(.outcome != "written" and .input.bytes != null) | .source' "$report" |
        xargs -r -n 1 basename | LC_ALL=C sort)
    expected=$(jq -n -c --argjson n "$n" --argjson k "$k" --argjson w "$(ls -1 "$SMALL" | wc -l)" \
        --argjson others "$(jq -c '[.files[] | select(.outcome != "written") | .outcome] | group_by(.) | map({(.[0]): length}) | add' "$report")" \
        --argjson in "$( (comm -23 <(listed) <(echo "$missing"); echo "$read_missing") | grep . | sed "s|^|$PHOTOS/|" | bytes_of)" \
        --argjson out "$(ls -1 "$SMALL" | sed "s|^|$SMALL/|" | bytes_of)" \
        '{shares: $n, interrupted: [$k], outcomes: ($others + {written: $w}), bytes_in: $in, bytes_out: $out}')
    check_merge "$expected"
    local listed_to_look_at
    listed_to_look_at=$(look_at | xargs -n 1 basename | LC_ALL=C sort)
    [ "$listed_to_look_at" = "$missing" ] || fail "the files to look at are not the ones not written: $listed_to_look_at"
    MISSING=$missing
    # The results of the first run, to see that the rerun leaves them alone.
    (cd "$SMALL" && stat -c '%n %i %.9Y' -- *) >"$WORK/first-run.stat"
    return 0
}

# After the rerun: everything is there, only what was missing was written, the first run's
# results are untouched, and nothing is left to look at.
check_rerun() {
    local n=$1
    check_reports "$n"
    check_outputs
    local total missing_count
    total=$(listed | wc -l)
    missing_count=$(grep -c . <<<"$MISSING")
    local written
    written=$(jq -r '.files[] | select(.outcome == "written") | .source' "$REPORTS"/share-*.json | xargs -n 1 basename | LC_ALL=C sort)
    [ "$written" = "$MISSING" ] || fail "the rerun wrote other files than the missing ones: $(diff <(echo "$written") <(echo "$MISSING") | head)"
    (cd "$SMALL" && stat -c '%n %i %.9Y' -- $(cut -d' ' -f1 "$WORK/first-run.stat")) | cmp -s - "$WORK/first-run.stat" ||
        fail "the rerun touched results of the first run"
    check_merge "$(jq -n -c --argjson n "$n" --argjson w "$missing_count" --argjson s $((total - missing_count)) \
        --argjson in "$(listed | sed "s|^|$PHOTOS/|" | bytes_of)" \
        --argjson out "$(sed "s|^|$SMALL/|" <<<"$MISSING" | bytes_of)" \
        '{shares: $n, interrupted: [], outcomes: {skipped: $s, written: $w}, bytes_in: $in, bytes_out: $out}')"
    [ -z "$(look_at)" ] || fail "files left to look at after the rerun: $(look_at)"
}

# fresh_outputs: empties the results and reports for another try.
fresh_outputs() { rm -rf "$SMALL" "$REPORTS"; }

# A free TCP port on the loopback address.
free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
