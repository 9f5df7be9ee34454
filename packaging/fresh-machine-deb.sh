#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a user of a fresh Debian 12 does with the package. Run from the project's root inside
# the shared fresh-machine check, as root:
#   /work/shared/tools/fresh-machine-test packaging/fresh-machine-deb.sh
# It builds the .deb, installs it with apt (which must pull every dependency), uses both
# programs, validates the desktop entry and the metainfo, then removes the package and looks
# for anything of ours left under /usr.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
step() { printf '\n== %s\n' "$*"; }

installed() { dpkg-query -W -f '${Package}\n' | sort; }
installed >/tmp/base-packages

step "build the package"
LUMEN_BUILD_JOBS=2 nice -n 10 scripts/make-deb.sh build-deb | tail -n 3
deb=$(ls build-deb/lumenstack_*.deb)
dpkg-deb -f "$deb" Package Version Architecture Depends

step "remove what the build installed, so the package must bring its own"
apt-get purge -y --auto-remove $(installed | comm -13 /tmp/base-packages -) >/dev/null
echo "packages beyond the base system: $(installed | comm -13 /tmp/base-packages - | wc -l)"

step "apt-get install -y ./$deb"
apt-get install -y "./$deb" >/tmp/apt-install.log
echo "packages set up: $(grep -c '^Setting up ' /tmp/apt-install.log)"
grep -oE '^Setting up (libqt6core6|libjpeg62-turbo|libexiv2-27|libwmf-0.2-7|fonts-urw-base35|qt6-qpa-plugins|lumenstack)[^ ]*' /tmp/apt-install.log
dpkg -s lumenstack | grep -E '^(Status|Version)'

step "lumenstack-batch --version"
lumenstack-batch --version

step "lumenstack --version and --help, with no display"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM lumenstack --version
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM lumenstack --help | head -n 2
dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -c . | sed 's/^/Depends: /'
dpkg-deb -f "$deb" Recommends

step "a batch with a report"
work=$(mktemp -d)
printf 'P3\n2 2\n255\n255 0 0  0 255 0\n0 0 255  255 255 255\n' >"$work/four.ppm"
lumenstack-batch resize -q -f png --width 8 -o "$work/out" --report "$work/report.json" "$work/four.ppm"
cat "$work/report.json"

step "the desktop program starts (offscreen, stopped after 10 s)"
set +e
timeout 10 env QT_QPA_PLATFORM=offscreen lumenstack "$work/four.ppm"
rc=$?
set -e
echo "lumenstack exit $rc (124: still running when stopped)"
[ $rc -eq 124 ]

step "man -w lumenstack-batch"
apt-get install -y --no-install-recommends man-db desktop-file-utils appstream bash-completion >/dev/null
man -w lumenstack-batch
man -w lumenstack
MANWIDTH=80 man lumenstack-batch 2>&1 | head -n 12

step "bash completion of -f"
bash -c 'source /usr/share/bash-completion/bash_completion; __load_completion lumenstack-batch;
    COMP_WORDS=(lumenstack-batch resize -f ""); COMP_CWORD=3; _lumenstack_batch; echo "${COMPREPLY[*]}"'

step "desktop-file-validate"
desktop-file-validate /usr/share/applications/io.github.lumenstack.Lumenstack.desktop && echo "valid"

step "appstreamcli validate --no-net"
appstreamcli validate --no-net /usr/share/metainfo/io.github.lumenstack.Lumenstack.metainfo.xml

step "apt-get remove -y lumenstack"
ours=$(dpkg -L lumenstack)
apt-get remove -y lumenstack | grep -E '^Removing'
left=()
while IFS= read -r path; do
    # folders that other packages share (/usr/share/man/man1 ...) stay; ours must go
    if [ -e "$path" ] && { [ ! -d "$path" ] || [[ $path == *lumenstack* ]]; }; then left+=("$path"); fi
done <<<"$ours"
found=$(find /usr \( -iname '*lumenstack*' -o -iname '*tobrel*' \) -print)
echo "left of the package's $(wc -l <<<"$ours") paths: ${#left[@]}; found under /usr by name: ${found:-none}"
[ ${#left[@]} -eq 0 ] && [ -z "$found" ]
