#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang and runs each for a short while (seconds per target
# as the first argument, default 20) from the seed corpus and the kept crash inputs. A new
# finding fails the run and is left in build-fuzz/findings/ for a regression fixture.
# For the long runs: FUZZ_JOBS runs that many targets side by side (default 1), FUZZ_TARGETS
# names the targets to run (default all), FUZZ_TIMEOUT is the seconds one input may take
# (default 60). An input is timed by the clock on the wall, not by its CPU: the slowest ones the
# decoders' own budgets let through take about 3.5 s of CPU here (a 2000 x 2000 metafile drawn
# to its work budget, three times: libwmf is not ours to interrupt), and a 2-core machine also
# running a build gives each of two fuzz jobs a small share of a core, which stretched one such
# input to 14 s. A real hang still ends the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEN_FUZZ=ON -DLUMEN_GUI=OFF -DLUMEN_TESTS=OFF >/dev/null
others=(detect exif handoff lang)
cmake --build "$build" -j "$(nproc)" --target fuzz_codec "${others[@]/#/fuzz_}"
# One target a format of the format table, then the others.
read -r -a formats <<<"$(LUMEN_FUZZ_LIST=1 "$build/bin/fuzz_codec" | tr '\n' ' ')"
targets=("${formats[@]}" "${others[@]}")
[ -n "${FUZZ_TARGETS:-}" ] && read -r -a targets <<<"$FUZZ_TARGETS"
timeout=${FUZZ_TIMEOUT:-60}

findings="$build/findings"
rm -rf "$findings"
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The PhotoCD seed is too large to keep in the repository; make one here.
mkdir -p "$work/seed-pcd"
convert -size 16x12 gradient:red-blue "$work/seed-pcd/a.pcd" 2>/dev/null || true

fuzz_one() {
    local t=$1 corpus="$work/$1" seeds=()
    mkdir -p "$corpus"
    case $t in
        detect) seeds=(fuzz/corpus/*/ "$work/seed-pcd") ;;
        exif) seeds=(fuzz/corpus/exif fuzz/corpus/jpeg) ;;
        lang) seeds=(lang) ;;
        pcd) seeds=("$work/seed-pcd") ;;
        *) [ -d "fuzz/corpus/$t" ] && seeds=("fuzz/corpus/$t") ;;
    esac
    [ -d "fuzz/crashes/$t" ] && seeds+=("fuzz/crashes/$t")
    local program="$build/bin/fuzz_$t"
    [ -x "$program" ] || program="$build/bin/fuzz_codec"
    # A fixed seed makes a run repeatable: what passes here passes in CI.
    if LUMEN_FUZZ_FORMAT=$t ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" "$program" -seed=1 \
        -max_total_time="$seconds" -rss_limit_mb=2048 -timeout="$timeout" -max_len=65536 \
        -artifact_prefix="$findings/$t-" -print_final_stats=0 "$corpus" "${seeds[@]}" \
        >"$work/$t.log" 2>&1; then
        # The last status line has the coverage reached; libFuzzer's closing line, the runs.
        echo "fuzz_$t: $(grep -E '^#[0-9]+' "$work/$t.log" | tail -1 | tr -s ' ')"
        echo "fuzz_$t: $(grep -E '^Done' "$work/$t.log" | tail -1)"
    else
        echo "fuzz_$t: FINDING"
        tail -40 "$work/$t.log"
        touch "$work/$t.failed"
    fi
}

jobs_max=${FUZZ_JOBS:-1}
for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
    fuzz_one "$t" &
done
wait
failed=()
for t in "${targets[@]}"; do [ -e "$work/$t.failed" ] && failed+=("$t"); done
if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzzing found problems in: ${failed[*]} (inputs in $findings)"
    exit 1
fi
echo "fuzzing: no findings"
