#!/usr/bin/env bash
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
# What the program needs at run time beyond the libraries it links:
# - fonts-urw-base35: libwmf draws every metafile with these fonts (its package only
#   recommends them); without them no WMF file opens;
# - fonts-dejavu-core, fonts-wqy-zenhei: the text of watermarks and the Chinese interface;
# - qt6-qpa-plugins, qt6-translations-l10n: Qt's platform plugins and its own dialogs' texts;
# - adwaita-icon-theme: the file-type icons of the list where the desktop names no theme;
# - xdg-utils: xdg-open, through which the output folder, the pictures and the user guide are
#   opened (the program falls back to gio and the desktops' own openers without it).
LUMEN_RUN_PACKAGES=(
    fonts-urw-base35 fonts-dejavu-core fonts-wqy-zenhei
    qt6-qpa-plugins qt6-translations-l10n adwaita-icon-theme xdg-utils
)
# - groff-base, man-db: the manual pages are checked as man shows them;
# - bash-completion: the completion is tried with its helpers and its on-demand loading;
# - python3-jsonschema: --report's output is checked against docs/report.schema.json;
# - strace: counts the command line's starts (a batch of large files starts once more);
# - appstream: the software centre's metainfo is validated;
# - lintian and what makes the .deb: scripts/check-deb.sh;
# - libmagickcore-6.q16-6-extra: ImageMagick's metafile reader, one of the judges of WMF output;
# - webp, libavif-bin, libheif-examples, libjxl-tools: the encoders that make the WebP, AVIF,
#   HEIF and JPEG XL fixtures, and djxl, the judge of JPEG XL output (no other reader here);
# - libjpeg-turbo-progs: jpegtran, the judge of JPEG turns made without decoding;
# - tmux: a real terminal for the command line's tests (the progress line, escape codes under
#   TERM=dumb and NO_COLOR, the overwrite question, Ctrl-C), whose screen and raw output the
#   tests read.
LUMEN_TEST_PACKAGES=(
    libgtest-dev imagemagick python3-pil libimage-exiftool-perl desktop-file-utils strace
    clang-14 libclang-rt-14-dev xvfb xauth libopenjp2-tools procps libmagickcore-6.q16-6-extra
    groff-base man-db bash-completion python3-jsonschema appstream lintian dpkg-dev file
    webp libavif-bin libheif-examples libjxl-tools libjpeg-turbo-progs tmux
)
# What scripts/make-deb.sh needs beyond the build: CPack's DEB generator runs dpkg-shlibdeps
# (dpkg-dev) on the files that `file` names as ELF objects.
LUMEN_DEB_PACKAGES=(dpkg-dev file)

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
