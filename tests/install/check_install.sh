#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a temporary prefix and checks that everything a desktop needs is
# there: programs, the file-manager library and launcher, language files, the user guide,
# the desktop entry and the icons (the scalable one drawn as the 128 px one), the manual pages,
# the bash completion, the report's schema and the software centre's metainfo (which must offer
# the desktop entry's image types, name its languages as complete as their files are, and date
# its release as the Debian changelog does).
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
         share/icons/hicolor/scalable/apps/lumenstack.svg \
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
    # Nothing but information, pedantic hints included, except one kept on purpose: the id has an
    # upper-case letter, and renaming it would rename the desktop entry that users' "Open With"
    # choices name.
    validation=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) || { echo "$validation"; missing=1; }
    unexpected=$(grep -E '^[EWP]: ' <<<"$validation" | grep -v '^P: io\.github\.lumenstack\.Lumenstack:[0-9]*: cid-contains-uppercase-letter ' || true)
    [ -z "$unexpected" ] || { echo "appstreamcli --pedantic: $unexpected"; missing=1; }
fi
# The scalable icon is the same drawing as the pictures (rendered by librsvg, as GTK's icon
# loader does), within the blur of the small sizes' resampling.
icons=$prefix/share/icons/hicolor
if command -v rsvg-convert >/dev/null; then
    rsvg-convert -w 128 -h 128 "$icons/scalable/apps/lumenstack.svg" -o "$prefix/svg-128.png"
    # compare exits 1 when the pictures differ at all; its measure is what counts
    rmse=$( (/usr/bin/compare -metric RMSE "$prefix/svg-128.png" "$icons/128x128/apps/lumenstack.png" null: 2>&1 || true) |
           sed -n 's/.*(\([0-9.e-]*\)).*/\1/p')
    awk -v r="${rmse:-1}" 'BEGIN { exit !(r < 0.03) }' ||
        { echo "the scalable icon differs from the 128 px one (RMSE ${rmse:-unknown})"; missing=1; }
else
    echo "rsvg-convert is missing (librsvg2-bin): the scalable icon is not compared"
    missing=1
fi
desktop_types=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d' | sort)
metainfo_types=$(sed -n 's|.*<mediatype>\(.*\)</mediatype>.*|\1|p' "$metainfo" | sort)
if [ "$desktop_types" != "$metainfo_types" ]; then
    echo "the metainfo's media types differ from the desktop entry's:"
    diff <(echo "$desktop_types") <(echo "$metainfo_types") || true
    missing=1
fi
version=$("$prefix/bin/lumenstack-batch" --version | cut -d' ' -f2)
grep -q "<release version=\"$version\"" "$metainfo" ||
    { echo "the metainfo's release is not the program's version"; missing=1; }
changelog=$(gzip -dc "$prefix/share/doc/lumenstack/changelog.gz")
[ "$(head -n 1 <<<"$changelog" | sed -n 's/^lumenstack (\([^)]*\)).*/\1/p')" = "$version" ] ||
    { echo "the changelog's latest entry is not version $version: $(head -n 1 <<<"$changelog")"; missing=1; }
released=$(date -u -d "$(sed -n 's/^ -- .*>  //p' <<<"$changelog" | head -n 1)" +%F)
grep -q "<release version=\"$version\" date=\"$released\"" "$metainfo" ||
    { echo "the metainfo's release is not dated $released as the changelog's entry"; missing=1; }
grep -q '<url type="homepage">https://' "$metainfo" || { echo "the metainfo names no home page"; missing=1; }
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" ||
    { echo "the metainfo's licence is not GPL-3.0-or-later"; missing=1; }
# Each language file but the built-in English is named, with the share of eng.lng's texts it has.
keys() { awk '/^\[/ { s = $0 } /^[0-9]+=./ { sub(/=.*/, ""); print s $0 }' "$1" | sort -u; }
all=$(keys "$prefix/share/lumenstack/lang/eng.lng" | wc -l)
for file in "$prefix"/share/lumenstack/lang/*.lng; do
    locale=$(sed -n 's/^qt=//p' "$file")
    [ -n "$locale" ] || continue
    have=$(comm -12 <(keys "$prefix/share/lumenstack/lang/eng.lng") <(keys "$file") | wc -l)
    percent=$((have * 100 / all))
    grep -q "<lang percentage=\"$percent\">$locale</lang>" "$metainfo" ||
        { echo "the metainfo does not name $locale at $percent %"; missing=1; }
done
# The screenshots the software centre loads from the web are the ones installed.
for shot in $(sed -n 's|.*<image type="source">.*/\([^/<]*\)</image>.*|\1|p' "$metainfo"); do
    [ -f "$prefix/share/lumenstack/screenshots/$shot" ] || { echo "screenshot $shot is not installed"; missing=1; }
done
# The installed batch program runs from its new place.
"$prefix/bin/lumenstack-batch" --help >/dev/null
exit $missing
