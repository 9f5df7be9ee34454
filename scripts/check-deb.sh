#!/usr/bin/env bash
# Checks the .deb of a build configured for /usr (scripts/make-deb.sh): packs it again, runs
# lintian (no error may remain), and looks inside: every file under /usr, the file-manager
# library and launcher in /usr/lib/lumenstack, no maintainer scripts, and dependencies that
# name both the libraries (from dpkg-shlibdeps) and the run-time data packages.
set -euo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/deps.sh"
(cd "$build" && rm -f lumenstack_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/lumenstack_*.deb)
status=0
fail() {
    echo "$*"
    status=1
}

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
outside=$(grep -v '^\./usr/' <<<"$files" | grep -vx '\./' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
for f in ./usr/bin/lumenstack ./usr/bin/lumenstack-batch ./usr/lib/lumenstack/libTobrel.so ./usr/lib/lumenstack/tobrel \
         ./usr/share/applications/io.github.lumenstack.Lumenstack.desktop \
         ./usr/share/metainfo/io.github.lumenstack.Lumenstack.metainfo.xml \
         ./usr/share/icons/hicolor/48x48/apps/lumenstack.png ./usr/share/lumenstack/lang/chs.lng \
         ./usr/share/lumenstack/docs/documents.html ./usr/share/lumenstack/docs/report.schema.json \
         ./usr/share/man/man1/lumenstack.1.gz ./usr/share/man/man1/lumenstack-batch.1.gz \
         ./usr/share/bash-completion/completions/lumenstack-batch \
         ./usr/share/doc/lumenstack/copyright ./usr/share/doc/lumenstack/changelog.gz \
         ./usr/lib/systemd/user/lumenstack-watch@.service; do
    grep -qx -- "$f" <<<"$files" || fail "not in the package: $f"
done
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[ "$control" = "control md5sums " ] || fail "control files: $control (no maintainer scripts expected)"
depends=$(dpkg-deb -f "$deb" Depends)
for pkg in libc6 libqt6core6 libjpeg62-turbo "${LUMEN_RUN_PACKAGES[@]}"; do
    grep -qE "(^|, )$pkg( |,|$)" <<<"$depends" || fail "Depends lacks $pkg: $depends"
done

if command -v lintian >/dev/null; then
    lintian --fail-on error --info "$deb" || fail "lintian reports errors"
else
    fail "lintian is not installed"
fi
exit $status
