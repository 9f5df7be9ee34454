#!/usr/bin/env bash
# Builds the Debian package lumenstack_VERSION_ARCH.deb in build-deb/ (or the folder given):
# a release build for /usr with Debian's hardening flags, packed by CPack (`cpack -G DEB`),
# which computes the library dependencies with dpkg-shlibdeps.
# LUMEN_BUILD_JOBS=N limits the compiler jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
lumen_install_missing "${LUMEN_BUILD_PACKAGES[@]}" "${LUMEN_DEB_PACKAGES[@]}"
dir=${1:-build-deb}

# Debian's compiler and linker flags: stack protector, _FORTIFY_SOURCE, read-only relocations
# resolved at start (bindnow). The preprocessor's flags go with the compilers'; all are given
# explicitly so that a folder configured before takes them too.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DLUMEN_TESTS=OFF \
    -DCMAKE_C_FLAGS="$CFLAGS $CPPFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
    -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build "$dir" ${LUMEN_BUILD_JOBS:+-j "$LUMEN_BUILD_JOBS"}
(cd "$dir" && rm -f lumenstack_*.deb && cpack -G DEB >/dev/null)
ls "$dir"/lumenstack_*.deb
