#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the .deb of a build configured for /usr (scripts/make-deb.sh): installs the tools it
# judges with when they are missing, packs the .deb again, runs lintian (pedantic: nothing but
# information may remain) and looks inside: every file under /usr, the file-manager library and
# launcher in /usr/lib/lumenstack, the scalable icon and the screenshots, no maintainer scripts,
# a Depends that names the libraries (from dpkg-shlibdeps) and what a feature cannot work
# without, a Recommends with the rest, a machine-readable copyright file whose stanzas match the
# sources, and a metainfo that appstreamcli passes.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
lumen_install_missing "${LUMEN_CHECK_DEB_PACKAGES[@]}"
SOURCE_DATE_EPOCH=$("$root/scripts/source-date.sh")
export SOURCE_DATE_EPOCH
(cd "$build" && rm -f lumenstack_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/lumenstack_*.deb)
status=0
fail() {
    echo "$*"
    status=1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=$(dpkg-deb -c "$deb" | awk '{print $6}')
outside=$(grep -v '^\./usr/' <<<"$files" | grep -vx '\./' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
for f in ./usr/bin/lumenstack ./usr/bin/lumenstack-batch ./usr/lib/lumenstack/libTobrel.so ./usr/lib/lumenstack/tobrel \
         ./usr/share/applications/io.github.lumenstack.Lumenstack.desktop \
         ./usr/share/metainfo/io.github.lumenstack.Lumenstack.metainfo.xml \
         ./usr/share/icons/hicolor/48x48/apps/lumenstack.png ./usr/share/icons/hicolor/scalable/apps/lumenstack.svg \
         ./usr/share/lumenstack/lang/chs.lng ./usr/share/lumenstack/screenshots/main-window.png \
         ./usr/share/lumenstack/docs/documents.html ./usr/share/lumenstack/docs/report.schema.json \
         ./usr/share/man/man1/lumenstack.1.gz ./usr/share/man/man1/lumenstack-batch.1.gz \
         ./usr/share/bash-completion/completions/lumenstack-batch \
         ./usr/share/doc/lumenstack/copyright ./usr/share/doc/lumenstack/changelog.gz \
         ./usr/lib/systemd/user/lumenstack-watch@.service; do
    grep -qx -- "$f" <<<"$files" || fail "not in the package: $f"
done
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[ "$control" = "control md5sums " ] || fail "control files: $control (no maintainer scripts expected)"

# A package name as a whole entry of a relation field (with or without a version).
has() { grep -qE "(^|, )$2( |,|$)" <<<"$1"; }
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
for pkg in libc6 libqt6core6 libjpeg62-turbo libexiv2-27 "${LUMEN_RUN_DEPENDS[@]}"; do
    has "$depends" "$pkg" || fail "Depends lacks $pkg: $depends"
done
for pkg in "${LUMEN_RUN_RECOMMENDS[@]}"; do
    has "$recommends" "$pkg" || fail "Recommends lacks $pkg: $recommends"
    ! has "$depends" "$pkg" || fail "$pkg is recommended, yet Depends names it: $depends"
done
# The description says which run-time packages are hard dependencies.
description=$(dpkg-deb -f "$deb" Description)
for pkg in "${LUMEN_RUN_DEPENDS[@]}"; do
    grep -qw -- "$pkg" <<<"$description" || fail "the description does not say why it depends on $pkg"
done
[ -n "$(dpkg-deb -f "$deb" Homepage)" ] || fail "no Homepage field"

# The copyright file: machine-readable (DEP-5), each stanza's patterns match files of the sources,
# each licence it names has its text, and the whole program is GPL-3+, whose text LICENSE holds.
dpkg-deb -x "$deb" "$work/root"
/usr/bin/python3 - "$work/root/usr/share/doc/lumenstack/copyright" "$root" <<'EOF' || fail "the copyright file is not right"
import glob, os, sys
import debian.copyright as dc
text, root = sys.argv[1], sys.argv[2]
with open(text, encoding="utf-8") as f:
    c = dc.Copyright(f, strict=True)
ok = True
stanzas = list(c.all_files_paragraphs())
named = {p.license.synopsis for p in stanzas}
texts = {p.license.synopsis for p in c.all_license_paragraphs()}
for lic in sorted(named - texts):
    if not any(p.license.text.strip() for p in stanzas if p.license.synopsis == lic):
        print(f"copyright: no text for the licence {lic}")
        ok = False
for p in stanzas:
    for pattern in p.files:
        if pattern != "*" and not glob.glob(os.path.join(root, pattern)):
            print(f"copyright: no source file matches {pattern}")
            ok = False
if stanzas[0].files != ("*",) or stanzas[0].license.synopsis != "GPL-3+":
    print("copyright: the first stanza is not Files: * under GPL-3+")
    ok = False
sys.exit(0 if ok else 1)
EOF
cmp -s "$root/LICENSE" /usr/share/common-licenses/GPL-3 || fail "LICENSE is not Debian's text of the GPL version 3"
# The changelog is the repository's, not one made by the build.
gzip -dc "$work/root/usr/share/doc/lumenstack/changelog.gz" | cmp -s - "$root/packaging/debian/changelog" ||
    fail "the packaged changelog is not packaging/debian/changelog"

# The metainfo as packaged: nothing but information, except the id's kept upper-case letter
# (renaming it would rename the desktop entry that users' "Open With" choices name).
validation=$(appstreamcli validate --pedantic --no-net "$work/root/usr/share/metainfo/io.github.lumenstack.Lumenstack.metainfo.xml" 2>&1) ||
    fail "appstreamcli: $validation"
unexpected=$(grep -E '^[EWP]: ' <<<"$validation" | grep -v '^P: io\.github\.lumenstack\.Lumenstack:[0-9]*: cid-contains-uppercase-letter ' || true)
[ -z "$unexpected" ] || fail "appstreamcli --pedantic: $unexpected"

# lintian, pedantic tags included: only information may remain.
lintian --pedantic --fail-on error,warning,pedantic --info "$deb" || fail "lintian reports more than information"
exit $status
