#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures lumenstack-batch against vips, GraphicsMagick and ImageMagick on real camera photos:
# wall time, CPU time and peak memory of whole batches, and the quality of the resized pictures.
# See bench/README.md. Usage: bench/run.sh [--rounds N] [--photos N] [--scenarios LIST] [--keep]
set -Eeuo pipefail
trap 'echo "bench: error: command failed at line $LINENO of bench/run.sh" >&2' ERR

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BENCH="$ROOT/bench"

ROUNDS=3
MAX_PHOTOS=0          # 0 = all
SCENARIOS="1 2 3 4 5 6"
KEEP=0
BUILD_DIR="${LUMEN_BENCH_BUILD:-$ROOT/build-bench}"
BIN="${LUMEN_BENCH_BIN:-}"

usage() {
    cat <<'EOF'
Usage: bench/run.sh [options]
  --rounds N        timed rounds per tool and scenario (default 3; the table shows medians)
  --photos N        use only the first N photos of the corpus (quick trial runs)
  --scenarios LIST  which scenarios to run, e.g. "1" or "1,4" (default 1,2,3,4,5,6)
  --keep            keep the work folder (copies, outputs, logs) and print its path
Environment:
  LUMEN_BENCH_BUILD  build folder for the release build (default build-bench in the tree)
  LUMEN_BENCH_BIN    use this lumenstack-batch instead of building one
EOF
}

die() {
    echo "bench: error: $*" >&2
    exit 1
}

while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) [ $# -ge 2 ] || die "--rounds needs a number"; ROUNDS="$2"; shift 2 ;;
        --photos) [ $# -ge 2 ] || die "--photos needs a number"; MAX_PHOTOS="$2"; shift 2 ;;
        --scenarios) [ $# -ge 2 ] || die "--scenarios needs a list"; SCENARIOS="${2//,/ }"; shift 2 ;;
        --keep) KEEP=1; shift ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; die "unknown option '$1'" ;;
    esac
done
[[ "$ROUNDS" =~ ^[1-9][0-9]*$ ]] || die "--rounds must be a positive integer"
[[ "$MAX_PHOTOS" =~ ^[0-9]+$ ]] || die "--photos must be a number"
for s in $SCENARIOS; do
    [[ "$s" =~ ^[1-6]$ ]] || die "unknown scenario '$s' (1 to 6)"
done

# ---------------------------------------------------------------------------------------------
# 1. Packages: the peer tools, GNU time, Pillow and numpy for the quality check, heif-enc for
#    the HEIC copies, the reference decoders of HEIC and AVIF (Pillow reads neither), and the
#    two wallpaper packages whose photographs form the corpus.
# ---------------------------------------------------------------------------------------------
# shellcheck source=../scripts/deps.sh
source "$ROOT/scripts/deps.sh"
BENCH_PACKAGES=(
    libvips-tools graphicsmagick imagemagick time python3-pil python3-numpy
    libimage-exiftool-perl fonts-dejavu-core libheif-examples libavif-bin
    plasma-workspace-wallpapers mate-backgrounds
)
lumen_install_missing "${BENCH_PACKAGES[@]}"
[ -n "$BIN" ] || lumen_install_missing "${LUMEN_BUILD_PACKAGES[@]}"

# Camera photographs (each carries its camera's EXIF): package | file | name in the corpus.
# The KDE wallpapers ship one picture per folder (the other sizes are links to it).
PW=/usr/share/wallpapers
MB=/usr/share/backgrounds/mate
CORPUS=(
    "plasma-workspace-wallpapers|$PW/ColdRipple/contents/images/2560x1600.jpg|ColdRipple"
    "mate-backgrounds|$MB/abstract/Elephants_5640x3172.jpg|Elephants"
    "plasma-workspace-wallpapers|$PW/Kite/contents/images/2560x1600.jpg|Kite"
    "mate-backgrounds|$MB/nature/Wood.jpg|Wood"
    "plasma-workspace-wallpapers|$PW/FallenLeaf/contents/images/2560x1600.jpg|FallenLeaf"
    "plasma-workspace-wallpapers|$PW/BytheWater/contents/images/2560x1600.jpg|BytheWater"
    "mate-backgrounds|$MB/nature/Storm.jpg|Storm"
    "plasma-workspace-wallpapers|$PW/ColorfulCups/contents/images/2560x1600.jpg|ColorfulCups"
    "plasma-workspace-wallpapers|$PW/DarkestHour/contents/images/2560x1600.jpg|DarkestHour"
    "mate-backgrounds|$MB/nature/Blinds.jpg|Blinds"
    "plasma-workspace-wallpapers|$PW/OneStandsOut/contents/images/2560x1600.jpg|OneStandsOut"
    "plasma-workspace-wallpapers|$PW/Path/contents/images/2560x1600.jpg|Path"
)

# ---------------------------------------------------------------------------------------------
# 2. A release build of lumenstack-batch.
# ---------------------------------------------------------------------------------------------
if [ -z "$BIN" ]; then
    if [ -f "$BUILD_DIR/CMakeCache.txt" ]; then
        type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD_DIR/CMakeCache.txt")
        [ "$type" = "Release" ] || die "$BUILD_DIR is a '$type' build; the benchmark needs Release"
    else
        echo "bench: configuring a release build in $BUILD_DIR"
        cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMEN_GUI=OFF \
            -DLUMEN_TESTS=OFF >/dev/null
    fi
    echo "bench: building lumenstack-batch"
    cmake --build "$BUILD_DIR" --target lumenstack-batch -j 2 >/dev/null \
        || die "the build failed; run: cmake --build $BUILD_DIR --target lumenstack-batch"
    BIN="$BUILD_DIR/bin/lumenstack-batch"
fi
[ -x "$BIN" ] || die "no lumenstack-batch at $BIN"
BIN="$(cd "$(dirname "$BIN")" && pwd)/$(basename "$BIN")"

FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -f "$FONT" ] || die "font $FONT missing (package fonts-dejavu-core)"

# ---------------------------------------------------------------------------------------------
# 3. The corpus, copied into a fresh work folder.
# ---------------------------------------------------------------------------------------------
WORK="$(mktemp -d "${TMPDIR:-/tmp}/lumen-bench.XXXXXX")"
cleanup() {
    if [ "$KEEP" = 1 ]; then
        echo "bench: work folder kept: $WORK"
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT
SRC="$WORK/src"
mkdir -p "$SRC" "$WORK/logs" "$WORK/out" "$WORK/home/.config"
# lumenstack-batch must not read or write the real user's settings.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"

total_mp=0
count=0
for entry in "${CORPUS[@]}"; do
    IFS='|' read -r pkg file name <<<"$entry"
    [ "$MAX_PHOTOS" -eq 0 ] || [ "$count" -lt "$MAX_PHOTOS" ] || break
    [ -f "$file" ] || die "$file is missing (package $pkg; try: apt-get install --reinstall $pkg)"
    make=$(exiftool -s3 -Make "$file")
    [ -n "$make" ] || die "$file has no camera EXIF; the corpus list needs updating"
    w=$(exiftool -s3 -ImageWidth "$file")
    h=$(exiftool -s3 -ImageHeight "$file")
    cp -L "$file" "$SRC/$name.jpg"
    total_mp=$(awk -v t="$total_mp" -v w="$w" -v h="$h" 'BEGIN { printf "%.1f", t + w * h / 1e6 }')
    count=$((count + 1))
done
NPHOTOS=$count
[ "$NPHOTOS" -gt 0 ] || die "no photos selected"
cd "$SRC"
FILES=(*.jpg)
cat "${FILES[@]}" >/dev/null # into the page cache before any timing

TIMES="$WORK/times.tsv"
QUALITY="$WORK/quality.tsv"
TITLES="$WORK/titles.tsv"
: >"$TIMES"
: >"$QUALITY"
: >"$TITLES"

# ---------------------------------------------------------------------------------------------
# 4. Scenarios. Every tool gets the same relative file names, run from inside the copy (gm
#    mogrify -output-directory only accepts relative input paths).
# ---------------------------------------------------------------------------------------------
# The first line is the one the peers are compared with: our Lanczos-3 filter, because
# vipsthumbnail, gm and ImageMagick all shrink with a Lanczos filter by default, Lanczos-3 for
# vips and ImageMagick (see README.md). Our default filter (bilinear2), bicubic2 and the
# radius-6 Lanczos of the desktop program follow, compared with that line.
S1_TOOLS=("lumenstack lanczos3" "vipsthumbnail" "gm mogrify" "IM mogrify" "lumenstack bilinear2"
          "lumenstack bicubic2" "lumenstack lanczos")
S2_TOOLS=("lumenstack" "vips copy" "gm mogrify" "IM mogrify")
S3_TOOLS=("lumenstack" "gm mogrify" "IM mogrify")
S4_TOOLS=("lumenstack" "vipsthumbnail" "IM mogrify")
S5W_TOOLS=("lumenstack" "vips copy" "IM mogrify")
S5A_TOOLS=("lumenstack" "vips copy" "IM mogrify")
S6_TOOLS=("lumenstack" "IM mogrify")
# The quality settings of scenarios 4 and 5, the same number for every tool. The AVIF encoders
# run at AV1 speed 6 (our default; vips's effort 3 is speed 6) in 4:4:4 (ours always is).
HEIC_QUALITY=85       # the phone-like HEIC copies heif-enc makes (not timed)
S4_QUALITY=85
WEBP_QUALITY=80
AVIF_QUALITY=60
AVIF_SPEED=6

# Sets CMD to the command line of one tool in one scenario, writing into $1.
set_cmd() {
    local scenario=$1 tool=$2 out=$3
    case "$scenario|$tool" in
        "1|lumenstack bilinear2")
            CMD=("$BIN" resize -q -f jpg --quality 85 --width 800 --if-exists overwrite -o "$out" "${FILES[@]}") ;;
        "1|lumenstack bicubic2")
            CMD=("$BIN" resize -q -f jpg --quality 85 --width 800 --filter bicubic2 --if-exists overwrite -o "$out" "${FILES[@]}") ;;
        "1|lumenstack lanczos")
            CMD=("$BIN" resize -q -f jpg --quality 85 --width 800 --filter lanczos --if-exists overwrite -o "$out" "${FILES[@]}") ;;
        "1|lumenstack lanczos3")
            CMD=("$BIN" resize -q -f jpg --quality 85 --width 800 --filter lanczos3 --if-exists overwrite -o "$out" "${FILES[@]}") ;;
        "1|vipsthumbnail")
            CMD=(vipsthumbnail --size 800x --no-rotate -o "$out/%s.jpg[Q=85]" "${FILES[@]}") ;;
        "1|gm mogrify")
            CMD=(gm mogrify -output-directory "$out" -resize 800x -quality 85 "${FILES[@]}") ;;
        "1|IM mogrify")
            CMD=(mogrify -path "$out" -resize 800x -quality 85 -sampling-factor 2x2 "${FILES[@]}") ;;
        "2|lumenstack")
            CMD=("$BIN" convert -q -f png --if-exists overwrite -o "$out" "${FILES[@]}") ;;
        "2|vips copy")
            # vips has no batch form for this: one process per file, as a user would script it.
            # shellcheck disable=SC2016 # expanded by the inner shell
            CMD=(bash -c 'out=$1; shift; for f; do vips copy "$f" "$out/${f%.*}.png"; done' _ "$out" "${FILES[@]}") ;;
        "2|gm mogrify")
            CMD=(gm mogrify -output-directory "$out" -format png "${FILES[@]}") ;;
        "2|IM mogrify")
            CMD=(mogrify -path "$out" -format png "${FILES[@]}") ;;
        # The watermark: "Copyright" in 22-pixel DejaVu Sans, pink, with a white shadow one pixel
        # right and down, 10 pixels from the top-left corner; JPEG quality 85, full size.
        "3|lumenstack")
            # shellcheck disable=SC2054 # the commas belong to the option values
            CMD=("$BIN" watermark -q -f jpg --quality 85 --text Copyright --font-size 22 --text-color FF32A0
                 --shadow FFFFFF --shadow-offset 1,1 --text-anchor tl --text-pos 10,10
                 --if-exists overwrite -o "$out" "${FILES[@]}") ;;
        "3|gm mogrify")
            # gm places the text's baseline at the given y, so add the font's ascent.
            CMD=(gm mogrify -output-directory "$out" -quality 85 -font "$FONT" -pointsize 22
                 -fill white -draw "text 11,31 'Copyright'" -fill '#FF32A0' -draw "text 10,30 'Copyright'"
                 "${FILES[@]}") ;;
        "3|IM mogrify")
            CMD=(mogrify -path "$out" -quality 85 -font "$FONT" -pointsize 22 -gravity northwest
                 -fill white -annotate +11+11 Copyright -fill '#FF32A0' -annotate +10+10 Copyright
                 "${FILES[@]}") ;;
        # HEIC to JPEG, 1600 wide; run from inside the folder of HEIC copies (HEICS).
        "4|lumenstack")
            CMD=("$BIN" resize -q -f jpg --quality "$S4_QUALITY" --width 1600 --filter lanczos3
                 --if-exists overwrite -o "$out" "${HEICS[@]}") ;;
        "4|vipsthumbnail")
            CMD=(vipsthumbnail --size 1600x --no-rotate -o "$out/%s.jpg[Q=$S4_QUALITY]" "${HEICS[@]}") ;;
        "4|IM mogrify")
            CMD=(mogrify -path "$out" -format jpg -resize 1600x -quality "$S4_QUALITY" -sampling-factor 2x2
                 "${HEICS[@]}") ;;
        "5webp|lumenstack")
            CMD=("$BIN" convert -q -f webp --quality "$WEBP_QUALITY" --if-exists overwrite -o "$out"
                 "${FILES[@]}") ;;
        "5webp|vips copy")
            # smart_subsample is libwebp's sharp RGB to YUV conversion, which ours uses too.
            # shellcheck disable=SC2016 # expanded by the inner shell
            CMD=(bash -c 'out=$1 q=$2; shift 2; for f; do vips copy "$f" "$out/${f%.*}.webp[Q=$q,smart_subsample=true]"; done'
                 _ "$out" "$WEBP_QUALITY" "${FILES[@]}") ;;
        "5webp|IM mogrify")
            CMD=(mogrify -path "$out" -format webp -quality "$WEBP_QUALITY" "${FILES[@]}") ;;
        "5avif|lumenstack")
            CMD=("$BIN" convert -q -f avif --quality "$AVIF_QUALITY" --speed "$AVIF_SPEED"
                 --if-exists overwrite -o "$out" "${FILES[@]}") ;;
        "5avif|vips copy")
            # vips's effort e runs the AV1 encoder at speed 9 - e.
            # shellcheck disable=SC2016 # expanded by the inner shell
            CMD=(bash -c 'out=$1 q=$2 e=$3; shift 3; for f; do vips copy "$f" "$out/${f%.*}.avif[Q=$q,effort=$e,subsample_mode=off]"; done'
                 _ "$out" "$AVIF_QUALITY" "$((9 - AVIF_SPEED))" "${FILES[@]}") ;;
        "5avif|IM mogrify")
            # ImageMagick 6 passes only the quality to libheif: no speed, 4:2:0 chroma.
            CMD=(mogrify -path "$out" -format avif -quality "$AVIF_QUALITY" "${FILES[@]}") ;;
        # A chain: long edge 1200, an unsharp mask of sigma 0.8 and amount 0.6 (threshold 0.05,
        # ImageMagick's and ours by default), then "(c)" as scenario 3 draws its text; JPEG 85.
        "6|lumenstack")
            # shellcheck disable=SC2054 # the commas belong to the option values
            CMD=("$BIN" process -q -f jpg --quality 85 --long-edge 1200 --filter lanczos3 --unsharp 0.8,0.6
                 --text "(c)" --font-size 22 --text-color FF32A0 --shadow FFFFFF --shadow-offset 1,1
                 --text-anchor tl --text-pos 10,10 --if-exists overwrite -o "$out" "${FILES[@]}") ;;
        "6|IM mogrify")
            CMD=(mogrify -path "$out" -resize 1200x1200 -unsharp 0x0.8+0.6+0.05 -quality 85 -sampling-factor 2x2
                 -font "$FONT" -pointsize 22 -gravity northwest -fill white -annotate +11+11 "(c)"
                 -fill '#FF32A0' -annotate +10+10 "(c)" "${FILES[@]}") ;;
        *) die "no command for scenario $scenario, tool $tool" ;;
    esac
}

# Runs one tool once into an empty folder, under GNU time, and records the measurement.
measure() {
    local scenario=$1 tool=$2 round=$3
    local out="$WORK/out/s$scenario/${tool// /_}"
    local log="$WORK/logs/s$scenario-${tool// /_}-r$round.log"
    local tf="$WORK/time.txt"
    rm -rf "$out"
    mkdir -p "$out"
    set_cmd "$scenario" "$tool" "$out"
    if ! /usr/bin/time -f '%e %U %S %M' -o "$tf" "${CMD[@]}" >"$log" 2>&1; then
        echo "bench: error: '$tool' failed in scenario $scenario, round $round. Its output:" >&2
        tail -n 20 "$log" >&2
        echo "bench: command: ${CMD[*]}" >&2
        exit 1
    fi
    local written
    written=$(find "$out" -type f | wc -l)
    if [ "$written" -ne "$NPHOTOS" ]; then
        echo "bench: error: '$tool' wrote $written files in scenario $scenario, expected $NPHOTOS" >&2
        tail -n 20 "$log" >&2
        exit 1
    fi
    local wall user sys rss bytes
    read -r wall user sys rss < <(tail -n 1 "$tf")
    bytes=$(find "$out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$scenario" "$tool" "$round" "$wall" "$user" "$sys" \
        "$rss" "$bytes" >>"$TIMES"
    printf '  round %d  %-22s %6.2f s wall\n' "$round" "$tool" "$wall"
}

# Runs every tool of a scenario ROUNDS times, turning the order round by round so that no tool
# always runs first or right after the same neighbour.
run_scenario() {
    local scenario=$1 title=$2
    shift 2
    local tools=("$@") n=$# round i
    printf '%s\t%s\n' "$scenario" "$title" >>"$TITLES"
    echo "bench: $title"
    for ((round = 1; round <= ROUNDS; round++)); do
        for ((i = 0; i < n; i++)); do
            measure "$scenario" "${tools[$(((i + round - 1) % n))]}" "$round"
        done
    done
}

# psnr.py against the tools' last outputs, with the sources in $SRC_FOR (the JPEG copies unless
# a scenario says otherwise); its lines get the scenario in front.
quality() {
    local scenario=$1 mode=$2
    shift 2
    local args=() tool
    read -r -a mode <<<"$mode"
    for tool in "$@"; do
        args+=("$tool=$WORK/out/s$scenario/${tool// /_}")
    done
    echo "bench: checking quality of scenario $scenario"
    /usr/bin/python3 "$BENCH/psnr.py" "${mode[@]}" "${SRC_FOR:-$SRC}" "${args[@]}" | sed "s/^/$scenario\t/" >>"$QUALITY"
}

# Scenario 4's inputs: a HEIC copy of every photo, as a phone would make it (heif-enc keeps the
# camera's EXIF), in the work folder; made once, before any timing, two at a time.
HEIC_DIR="$WORK/heic"
make_heics() {
    [ -d "$HEIC_DIR" ] && return 0
    mkdir -p "$HEIC_DIR"
    echo "bench: making HEIC copies of the photos with heif-enc (quality $HEIC_QUALITY; not timed)"
    # shellcheck disable=SC2016 # expanded by the inner shell
    printf '%s\n' "${FILES[@]}" | xargs -P 2 -I{} sh -c \
        'f=$1; heif-enc -q "$2" "$f" -o "$3/${f%.*}.heic" >/dev/null' _ {} "$HEIC_QUALITY" "$HEIC_DIR" \
        || die "heif-enc could not make the HEIC copies"
    (cd "$HEIC_DIR" && cat ./*.heic >/dev/null)
}

# ImageMagick reads HEIC only through its libheif delegate; without it its line is left out.
im_reads_heic() {
    mogrify -list format 2>/dev/null | grep -Eq '^ *HEIC\*? +HEIC +r'
}

# Scenario 3's timings only mean something if every tool really drew the text.
WARNINGS=()
check_marks() {
    local args=() tool result label unmarked seen
    for tool in "$@"; do
        args+=("$tool=$WORK/out/s3/${tool// /_}")
    done
    result=$(/usr/bin/python3 "$BENCH/psnr.py" marked "$SRC" "${args[@]}")
    while IFS=$'\t' read -r label unmarked seen; do
        if [ "$unmarked" -gt 0 ]; then
            WARNINGS+=("scenario 3: $label shows no text on $unmarked of $seen photos; its times are not comparable")
        fi
    done <<<"$result"
}

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
for s in $SCENARIOS; do
    case "$s" in
        1) run_scenario 1 "Scenario 1: resize to 800 wide, proportional, JPEG quality 85" "${S1_TOOLS[@]}"
           quality 1 "resize 800" "${S1_TOOLS[@]}" ;;
        2) run_scenario 2 "Scenario 2: convert to PNG at full size" "${S2_TOOLS[@]}"
           quality 2 same "${S2_TOOLS[@]}" ;;
        3) run_scenario 3 "Scenario 3: text watermark at full size, JPEG quality 85" "${S3_TOOLS[@]}"
           check_marks "${S3_TOOLS[@]}" ;;
        4) make_heics
           tools=("${S4_TOOLS[@]}")
           if ! im_reads_heic; then
               tools=("lumenstack" "vipsthumbnail")
               WARNINGS+=("scenario 4: this ImageMagick has no HEIC reader (libheif delegate); its line is left out")
           fi
           cd "$HEIC_DIR"
           HEICS=(*.heic)
           run_scenario 4 "Scenario 4: HEIC to JPEG, 1600 wide, proportional, JPEG quality $S4_QUALITY" "${tools[@]}"
           cd "$SRC"
           SRC_FOR="$HEIC_DIR" quality 4 "resize 1600" "${tools[@]}" ;;
        5) run_scenario 5webp "Scenario 5a: JPEG to WebP at full size, quality $WEBP_QUALITY" "${S5W_TOOLS[@]}"
           quality 5webp same "${S5W_TOOLS[@]}"
           run_scenario 5avif "Scenario 5b: JPEG to AVIF at full size, quality $AVIF_QUALITY, speed $AVIF_SPEED" \
               "${S5A_TOOLS[@]}"
           quality 5avif same "${S5A_TOOLS[@]}" ;;
        6) run_scenario 6 "Scenario 6: a chain: long edge 1200, unsharp mask, text, JPEG quality 85" "${S6_TOOLS[@]}" ;;
    esac
done
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

# ---------------------------------------------------------------------------------------------
# 5. The report.
# ---------------------------------------------------------------------------------------------
echo
echo "Lumenstack benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "lumenstack $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?'), $(vips --version)," \
    "$(gm version | head -n 1 | cut -d' ' -f1-2), $(mogrify -version | head -n 1 | cut -d' ' -f2-3)"
if [[ " $SCENARIOS " == *" 4 "* || " $SCENARIOS " == *" 5 "* ]]; then
    echo "Libraries behind HEIC, WebP and AVIF: $(for p in libheif1 libwebp7 libavif15 libaom3 libdav1d6; do
        printf '%s %s, ' "$p" "$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || echo '?')"; done | sed 's/, $//')"
fi
echo "$NPHOTOS photos, $total_mp megapixels in all; $ROUNDS rounds; $(nproc) cores;" \
    "load average before $LOAD_BEFORE, after $LOAD_AFTER"
/usr/bin/python3 "$BENCH/table.py" "$TIMES" "$QUALITY" "$TITLES"
echo
echo "Medians over the rounds. CPU = user + system time. peak MB = largest resident set of any"
echo "process of the run. ours/x = our median divided by that tool's: below 1 we are faster or"
echo "leaner. PSNR: against Pillow's Lanczos resize of the full decode (scenario 1; scenario 4 of"
echo "heif-convert's decode of the HEIC) or the source's decode (scenarios 2 and 5; AVIF outputs"
echo "decoded by avifdec), mean and lowest over the photos; higher is closer."
for w in "${WARNINGS[@]}"; do
    echo "WARNING: $w"
done
