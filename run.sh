#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds a release build into build/, and starts Lumenstack.
# Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
lumen_install_missing "${LUMEN_BUILD_PACKAGES[@]}" "${LUMEN_RUN_PACKAGES[@]}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMEN_TESTS=OFF >/dev/null
cmake --build build

if [ -x build/bin/lumenstack ]; then
    exec build/bin/lumenstack "$@"
fi
exec build/bin/lumenstack-batch "$@"
