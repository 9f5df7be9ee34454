#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package lumenstack_VERSION_ARCH.deb in build-deb/ (or the folder given):
# a release build for /usr with Debian's hardening flags, packed by CPack (`cpack -G DEB`),
# which computes the library dependencies with dpkg-shlibdeps. The package is reproducible: its
# files carry the last commit's date (SOURCE_DATE_EPOCH, scripts/source-date.sh), not the
# build's, so two builds of one commit give the same files (scripts/check-reproducible.sh).
# LUMEN_BUILD_JOBS=N limits the compiler jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
lumen_install_missing "${LUMEN_BUILD_PACKAGES[@]}" "${LUMEN_DEB_PACKAGES[@]}"
dir=${1:-build-deb}
# Read by Qt's resource compiler (the date of each file it puts into the desktop program),
# dpkg-deb (the dates inside the package) and anything else of the build that stamps a date.
SOURCE_DATE_EPOCH=$(scripts/source-date.sh)
export SOURCE_DATE_EPOCH
# As dpkg-buildpackage does: what the build makes is readable by all, whatever the caller's umask.
umask 022

# Debian's compiler and linker flags: stack protector, _FORTIFY_SOURCE, read-only relocations
# resolved at start (bindnow). The preprocessor's flags go with the compilers'; all are given
# explicitly so that a folder configured before takes them too.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DLUMEN_TESTS=OFF \
    -DCMAKE_C_FLAGS="$CFLAGS $CPPFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
    -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" >/dev/null
# A build folder kept from an earlier commit would keep the resources stamped with that commit's
# date: they are compiled again each time (one small file).
find "$dir" -path '*_autogen*' -name 'qrc_*.cpp' -delete
cmake --build "$dir" ${LUMEN_BUILD_JOBS:+-j "$LUMEN_BUILD_JOBS"}
(cd "$dir" && rm -f lumenstack_*.deb && cpack -G DEB >/dev/null)
ls "$dir"/lumenstack_*.deb
