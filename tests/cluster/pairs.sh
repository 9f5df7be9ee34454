#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's recipe for GNU parallel, as the README holds it but with two shares, on a folder
# whose pictures come in same-titled pairs (IMG_1.png and IMG_1.tif, ...). The list is sorted by
# name, so share 1 takes every .png and share 2 every .tif: the two files of each title are made
# at the same time by two processes that want one output name. Every output must still be made
# exactly once, from the right source, under the name one unshared run gives it, and each
# report's sizes must be the sizes of the files on disk; the same recipe again skips them all.
#   tests/cluster/pairs.sh BUILD_DIR
source "$(dirname "$0")/lib.sh"
setup "$1"
TITLES=24

# The recipe, its eight shares made two.
recipe parallel >"$WORK/recipe8.sh"
sed -e 's|{}/8|{}/2|' -e 's|\$(seq 8)|$(seq 2)|' "$WORK/recipe8.sh" >"$WORK/recipe.sh"
grep -qF -- '{}/2' "$WORK/recipe.sh" && grep -qF -- '$(seq 2)' "$WORK/recipe.sh" ||
    fail "the README's parallel recipe no longer runs eight shares as '{}/8' ... ::: \$(seq 8): $(cat "$WORK/recipe8.sh")"

# The pictures: flat, each of its own colour, so an output tells which source it came from.
rm -f "$PHOTOS"/*.jpg
declare -A COLOUR=()
for i in $(seq $TITLES); do
    COLOUR[IMG_$i.png]="$((i * 10)),40,220"
    COLOUR[IMG_$i.tif]="$((i * 10)),220,40"
    /usr/bin/convert -size 320x240 "xc:rgb(${COLOUR[IMG_$i.png]})" "$PHOTOS/IMG_$i.png"
    /usr/bin/convert -size 320x240 "xc:rgb(${COLOUR[IMG_$i.tif]})" -compress zip "$PHOTOS/IMG_$i.tif"
done

# The output each source must have: the first of a title in the list keeps the title, the
# second is "(2)".
declare -A WANT=()
for i in $(seq $TITLES); do
    WANT[IMG_$i.png]="IMG_$i.jpg"
    WANT[IMG_$i.tif]="IMG_$i (2).jpg"
done

# colour_of FILE: the picture's mean colour as "R,G,B" (0-255), ImageMagick's reading.
colour_of() {
    /usr/bin/convert "$1" -scale '1x1!' -depth 8 -format '%[fx:int(255*r+0.5)],%[fx:int(255*g+0.5)],%[fx:int(255*b+0.5)]' info:
}
near() { # near "R,G,B" "R,G,B": each channel within JPEG's error
    local a b i
    IFS=, read -r -a a <<<"$1"
    IFS=, read -r -a b <<<"$2"
    for i in 0 1 2; do
        local d=$((a[i] - b[i]))
        [ ${d#-} -le 8 ] || return 1
    done
}

check_run() { # check_run OUTCOME: every source has OUTCOME, the outputs are all there once
    local outcome=$1
    local count
    count=$(find "$REPORTS" -name 'share-*.json' | wc -l)
    [ "$count" -eq 2 ] || fail "$count reports for 2 shares: $(ls "$REPORTS")"
    # Each source in exactly one report, with the outcome asked for and its own output name.
    local sources
    sources=$(jq -r '.files[].source' "$REPORTS"/share-*.json | xargs -d '\n' -n 1 basename | LC_ALL=C sort)
    [ "$sources" = "$(printf '%s\n' "${!WANT[@]}" | LC_ALL=C sort)" ] ||
        fail "the reports do not list every picture once: $(diff <(echo "$sources") <(printf '%s\n' "${!WANT[@]}" | LC_ALL=C sort) | head)"
    local source got target
    while IFS=$'\t' read -r source got target; do
        [ "$got" = "$outcome" ] || fail "$source: $got, not $outcome"
        [ "$target" = "$SMALL/${WANT[$(basename "$source")]}" ] ||
            fail "$source went to '$target', not to $SMALL/${WANT[$(basename "$source")]}"
    done < <(jq -r '.files[] | [.source, .outcome, .target] | @tsv' "$REPORTS"/share-*.json)
    # No output name reported twice.
    local twice
    twice=$(jq -r '.files[].target' "$REPORTS"/share-*.json | sort | uniq -d)
    [ -z "$twice" ] || fail "reported as written by two sources: $twice"
    # Each size a report gives is the file's own: the source's, and the output's on disk.
    local bytes
    while IFS=$'\t' read -r source bytes; do
        [ "$bytes" = "$(stat -c %s "$source")" ] || fail "$source: the report says $bytes bytes, the file has $(stat -c %s "$source")"
    done < <(jq -r '.files[] | select(.input.bytes != null) | [.source, .input.bytes] | @tsv' "$REPORTS"/share-*.json)
    if [ "$outcome" = written ]; then
        local sized
        sized=$(jq -s '[.[].files[] | select(.output.bytes != null)] | length' "$REPORTS"/share-*.json)
        [ "$sized" -eq $((2 * TITLES)) ] || fail "$sized outputs have a size in the reports, not $((2 * TITLES))"
        while IFS=$'\t' read -r target bytes; do
            [ "$bytes" = "$(stat -c %s "$target")" ] || fail "$target: the report says $bytes bytes, the file has $(stat -c %s "$target")"
        done < <(jq -r '.files[] | select(.output.bytes != null) | [.target, .output.bytes] | @tsv' "$REPORTS"/share-*.json)
    fi
    # The folder holds exactly the outputs (no temporary, no third name), each of its source's
    # colour and of the recipe's size.
    local outputs
    outputs=$(cd "$SMALL" && ls -1A | LC_ALL=C sort)
    [ "$outputs" = "$(printf '%s\n' "${WANT[@]}" | LC_ALL=C sort)" ] ||
        fail "the output folder is not one result per picture: $(diff <(echo "$outputs") <(printf '%s\n' "${WANT[@]}" | LC_ALL=C sort) | head)"
    for source in "${!WANT[@]}"; do
        local out=$SMALL/${WANT[$source]} size colour
        size=$(/usr/bin/identify -ping -format '%m %w %h' "$out")
        [ "$size" = "JPEG $OUT_WIDTH $OUT_HEIGHT" ] || fail "${WANT[$source]}: $size"
        colour=$(colour_of "$out")
        near "$colour" "${COLOUR[$source]}" || fail "${WANT[$source]} is $colour, not $source's ${COLOUR[$source]}"
    done
}

say "run 1: the recipe, two shares into one folder"
start_group bash "$WORK/recipe.sh"
rc=0
wait_for $JOB_PID 300 || rc=$?
[ $rc -eq 0 ] || fail "the recipe exited $rc"
check_run written
(cd "$SMALL" && stat -c '%n %i %.9Y' -- *) >"$WORK/first-run.stat"

say "run 2: the same recipe again"
start_group bash "$WORK/recipe.sh"
rc=0
wait_for $JOB_PID 300 || rc=$?
[ $rc -eq 0 ] || fail "the rerun exited $rc"
check_run skipped
(cd "$SMALL" && stat -c '%n %i %.9Y' -- *) | cmp -s - "$WORK/first-run.stat" || fail "the rerun touched results of the first run"
say "pairs: passed"
