#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that everything a desktop needs is
# there: programs, the file-manager library and launcher, language files, the user guide,
# the desktop entry and the icons, the manual pages, the bash completion, the report's schema
# and the software centre's metainfo (which must offer the desktop entry's image types).
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
missing=0
for f in bin/lumenstack bin/lumenstack-batch lib/lumenstack/libTobrel.so lib/lumenstack/tobrel \
         share/lumenstack/lang/eng.lng share/lumenstack/lang/chs.lng \
         share/lumenstack/docs/documents.html share/lumenstack/docs/documents-chs.html \
         share/applications/io.github.lumenstack.Lumenstack.desktop share/icons/hicolor/48x48/apps/lumenstack.png \
         share/man/man1/lumenstack.1.gz share/man/man1/lumenstack-batch.1.gz \
         share/bash-completion/completions/lumenstack-batch share/lumenstack/docs/report.schema.json \
         share/metainfo/io.github.lumenstack.Lumenstack.metainfo.xml \
         share/lumenstack/screenshots/main-window.png share/lumenstack/screenshots/watermark-page.png \
         share/doc/lumenstack/copyright share/doc/lumenstack/changelog.gz share/systemd/user/lumenstack-watch@.service; do
    if [ ! -e "$prefix/$f" ]; then
        echo "missing after install: $f"
        missing=1
    fi
done
desktop=$prefix/share/applications/io.github.lumenstack.Lumenstack.desktop
metainfo=$prefix/share/metainfo/io.github.lumenstack.Lumenstack.metainfo.xml
grep -q '^MimeType=.*image/jpeg' "$desktop" || { echo "no image types"; missing=1; }
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$metainfo" || missing=1
fi
desktop_types=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d' | sort)
metainfo_types=$(sed -n 's|.*<mediatype>\(.*\)</mediatype>.*|\1|p' "$metainfo" | sort)
if [ "$desktop_types" != "$metainfo_types" ]; then
    echo "the metainfo's media types differ from the desktop entry's:"
    diff <(echo "$desktop_types") <(echo "$metainfo_types") || true
    missing=1
fi
grep -q "<release version=\"$("$prefix/bin/lumenstack-batch" --version | cut -d' ' -f2)\"" "$metainfo" ||
    { echo "the metainfo's release is not the program's version"; missing=1; }
# The installed batch program runs from its new place.
"$prefix/bin/lumenstack-batch" --help >/dev/null
exit $missing
