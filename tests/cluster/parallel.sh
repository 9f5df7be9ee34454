#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's recipe for GNU parallel on the local cores, run as the README holds it: eight
# shares, one interrupted by SIGTERM in the middle, then the same recipe again.
#   tests/cluster/parallel.sh BUILD_DIR
source "$(dirname "$0")/lib.sh"
setup "$1"
recipe parallel >"$WORK/recipe.sh"
shares=8
victim=3

enlarge_share $victim $shares
for attempt in 1 2 3; do
    fresh_outputs
    say "run 1 (attempt $attempt): the recipe, share $victim of $shares interrupted"
    start_group bash "$WORK/recipe.sh"
    run=$JOB_PID
    caught=0
    interrupt_share $victim $shares term && caught=1
    rc=0
    wait_for $run 180 || rc=$?
    if [ $caught -eq 1 ] && check_interrupted_run $victim $shares; then
        # parallel's exit status is the number of shares that failed: the interrupted one.
        [ $rc -eq 1 ] || fail "parallel exited $rc after one share was interrupted"
        break
    fi
    [ $attempt -lt 3 ] || fail "share $victim could not be caught in the middle in three tries"
done

say "run 2: the same recipe"
start_group bash "$WORK/recipe.sh"
rc=0
wait_for $JOB_PID 180 || rc=$?
[ $rc -eq 0 ] || fail "the rerun exited $rc"
check_rerun $shares
say "parallel: passed"
