#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs the whole test suite: the normal build, then the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of every
# fuzz target.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
lumen_install_missing "${LUMEN_BUILD_PACKAGES[@]}" "${LUMEN_RUN_PACKAGES[@]}" \
    "${LUMEN_TEST_PACKAGES[@]}"

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== build (at ${SECONDS} s)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMEN_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
echo "== tests (at ${SECONDS} s)"
ctest --test-dir build --output-on-failure -j "$jobs"

if [ "${LUMEN_SKIP_SANITIZE:-0}" != 1 ]; then
    echo "== tests under sanitizers (at ${SECONDS} s)"
    # -O1 and line tables only: what the sanitizers' reports need, and the build of this tree
    # is the longest step of the whole run.
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMEN_SANITIZE=ON \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
        -DLUMEN_TESTS=ON >/dev/null
    cmake --build build-asan -j "$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" \
        ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi

if [ "${LUMEN_SKIP_FUZZ:-0}" != 1 ] && [ -d fuzz ] && [ -f fuzz/CMakeLists.txt ]; then
    echo "== fuzzing (at ${SECONDS} s)"
    # Every target gets its full time, one a core: a short run from the kept inputs on every
    # change (the long runs are LUMEN_FUZZ_SECONDS=600 or scripts/fuzz.sh 600).
    FUZZ_JOBS="$jobs" scripts/fuzz.sh "${LUMEN_FUZZ_SECONDS:-10}"
fi
echo "== all tests passed (at ${SECONDS} s)"
