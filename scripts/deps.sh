#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Lumenstack needs to build, test and run, when any is missing.
# Sourced by run.sh and test.sh; quick when everything is there already.
set -euo pipefail

# Packages are installed without their recommended ones, so whatever the program loads at run
# time is named here even when a library only recommends it.
LUMEN_BUILD_PACKAGES=(
    cmake ninja-build pkg-config g++
    libjpeg-dev libturbojpeg0-dev libpng-dev libtiff-dev libgif-dev zlib1g-dev libopenjp2-7-dev
    libexiv2-dev libfreetype-dev libfontconfig-dev libharfbuzz-dev libwmf-dev liblcms2-dev libraw-dev
    libwebp-dev libavif-dev libheif-dev libjxl-dev
    qt6-base-dev qt6-base-dev-tools
)
# What the program loads at run time beyond the libraries it links. The package depends on
# what a feature cannot work without and recommends the rest (apt installs recommended packages
# unless told not to):
# - fonts-urw-base35: libwmf draws every metafile with these fonts (its package only
#   recommends them); without them no WMF file opens;
# - qt6-qpa-plugins: Qt's platform plugins; without them the desktop program cannot open a
#   window.
LUMEN_RUN_DEPENDS=(fonts-urw-base35 qt6-qpa-plugins)
# - fonts-dejavu-core: the default sans face of watermark texts (fontconfig's own configuration
#   package already depends on some font, so a text is drawn without it);
# - fonts-wqy-zenhei: the Chinese interface (another Chinese font does as well);
# - qt6-translations-l10n: Qt's own dialogs and buttons in Chinese (English without it);
# - adwaita-icon-theme: the file-type icons of the list where the desktop names no theme;
# - xdg-utils: xdg-open, through which the output folder, the pictures and the user guide are
#   opened (the program falls back to gio and the desktops' own openers without it).
LUMEN_RUN_RECOMMENDS=(fonts-dejavu-core fonts-wqy-zenhei qt6-translations-l10n adwaita-icon-theme xdg-utils)
# Everything the program uses at run time: what ./run.sh and the tests install.
LUMEN_RUN_PACKAGES=("${LUMEN_RUN_DEPENDS[@]}" "${LUMEN_RUN_RECOMMENDS[@]}")
# - groff-base, man-db: the manual pages are checked as man shows them;
# - bash-completion: the completion is tried with its helpers and its on-demand loading;
# - python3-jsonschema: --report's output is checked against docs/report.schema.json;
# - strace: counts the command line's starts (a batch of large files starts once more);
# - appstream: the software centre's metainfo is validated;
# - librsvg2-bin: the scalable icon is drawn by librsvg, as GTK's icon loader does, and compared
#   with the pictures;
# - lintian, python3-debian (the copyright file's parser) and what makes the .deb:
#   scripts/check-deb.sh;
# - libmagickcore-6.q16-6-extra: ImageMagick's metafile reader, one of the judges of WMF output;
# - webp, libavif-bin, libheif-examples, libjxl-tools: the encoders that make the WebP, AVIF,
#   HEIF and JPEG XL fixtures, and djxl, the judge of JPEG XL output (no other reader here);
# - libjpeg-turbo-progs: jpegtran, the judge of JPEG turns made without decoding;
# - parallel, openssh-server, openssh-client, slurmctld, slurmd, slurm-client, munge, jq: the
#   README's recipes for many cores and machines, run by tests/cluster on the real engines (the
#   tests start their own sshd, munged and Slurm daemons on loopback; where an init system
#   runs, Debian also starts its own ssh, munge and Slurm services when it installs them);
# - python3-pyatspi, at-spi2-core, openbox, dbus-daemon: the desktop program driven through
#   the accessibility bus (tests/atspi), on a screen with a window manager and a session bus;
# - tmux: a real terminal for the command line's tests (the progress line, escape codes under
#   TERM=dumb and NO_COLOR, the overwrite question, Ctrl-C), whose screen and raw output the
#   tests read;
# - fonts-dejavu-extra: the bold and oblique DejaVu faces the recorded watermark outputs were
#   drawn with (without them fontconfig slants and thickens another face);
# - icc-profiles-free: real wide-gamut profiles (Adobe RGB compatible) that the metadata and
#   profile tests give their fixtures.
LUMEN_TEST_PACKAGES=(
    libgtest-dev imagemagick python3-pil libimage-exiftool-perl desktop-file-utils strace
    clang-14 libclang-rt-14-dev xvfb xauth libopenjp2-tools procps libmagickcore-6.q16-6-extra
    groff-base man-db bash-completion python3-jsonschema appstream lintian dpkg-dev file
    webp libavif-bin libheif-examples libjxl-tools libjpeg-turbo-progs python3-debian librsvg2-bin
    parallel openssh-server openssh-client slurmctld slurmd slurm-client munge jq
    python3-pyatspi at-spi2-core openbox dbus-daemon tmux fonts-dejavu-extra icc-profiles-free
)
# What scripts/make-deb.sh needs beyond the build: CPack's DEB generator runs dpkg-shlibdeps
# (dpkg-dev) on the files that `file` names as ELF objects.
LUMEN_DEB_PACKAGES=(dpkg-dev file)
# What scripts/check-deb.sh needs to judge a package: lintian, appstreamcli, the copyright
# file's parser.
LUMEN_CHECK_DEB_PACKAGES=(lintian appstream python3-debian dpkg-dev file)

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
