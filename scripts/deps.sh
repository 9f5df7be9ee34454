#!/usr/bin/env bash
# Installs the Debian packages Lumenstack needs to build, test and run, when any is missing.
# Sourced by run.sh and test.sh; quick when everything is there already.
set -euo pipefail

LUMEN_BUILD_PACKAGES=(
    cmake ninja-build pkg-config g++
    libjpeg-dev libpng-dev libtiff-dev libgif-dev zlib1g-dev libopenjp2-7-dev
    libexiv2-dev libfreetype-dev libfontconfig-dev libharfbuzz-dev libwmf-dev
    qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
    fonts-dejavu-core fonts-wqy-zenhei
)
LUMEN_TEST_PACKAGES=(
    libgtest-dev imagemagick python3-pil libimage-exiftool-perl desktop-file-utils
    clang-14 libclang-rt-14-dev xvfb xauth libopenjp2-tools
)

lumen_install_missing() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
