#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that everything a desktop needs is
# there: programs, the file-manager library and launcher, language files, the user guide,
# the desktop entry and the icons.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
missing=0
for f in bin/lumenstack bin/lumenstack-batch lib/lumenstack/libTobrel.so lib/lumenstack/tobrel \
         share/lumenstack/lang/eng.lng share/lumenstack/lang/chs.lng \
         share/lumenstack/docs/documents.html share/lumenstack/docs/documents-chs.html \
         share/applications/lumenstack.desktop share/icons/hicolor/48x48/apps/lumenstack.png; do
    if [ ! -e "$prefix/$f" ]; then
        echo "missing after install: $f"
        missing=1
    fi
done
grep -q '^MimeType=.*image/jpeg' "$prefix/share/applications/lumenstack.desktop" || { echo "no image types"; missing=1; }
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/lumenstack.desktop"
fi
# The installed batch program runs from its new place.
"$prefix/bin/lumenstack-batch" --help >/dev/null
exit $missing
