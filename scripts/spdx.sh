#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Gives every source file of the repository the licence's SPDX line where it lacks one:
#   // SPDX-License-Identifier: GPL-3.0-or-later     C and C++ (.c .cc .cpp .h .hpp)
#   # SPDX-License-Identifier: GPL-3.0-or-later      shell, CMake, Python
# The line goes first, or after a "#!" line (and after a Python coding line that follows it),
# and nothing else of the file changes: not a byte, not its mode. A file that already has an
# SPDX line (a comment of its own) in its first five lines is left as it is, so running it
# again changes nothing.
# The files are those git tracks, under ROOT (default: this repository).
#   scripts/spdx.sh [ROOT]           add the line where it is missing, naming each file changed
#   scripts/spdx.sh --check [ROOT]   only list the files without one; exit 1 when there are any
set -euo pipefail
check=0
if [ "${1:-}" = --check ]; then
    check=1
    shift
fi
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
readonly LICENCE=GPL-3.0-or-later

# The comment style of a tracked file: "//" or "#", or nothing for a file that is no source.
style() {
    local path=$1 first
    case $path in
        *.c | *.cc | *.cpp | *.h | *.hpp) echo '//'; return ;;
        *.sh | *.py | *.cmake | *.cmake.in | CMakeLists.txt | */CMakeLists.txt) echo '#'; return ;;
        packaging/bash-completion/*) echo '#'; return ;;
    esac
    # Scripts without an extension (.ci/run): known by their "#!" line.
    IFS= read -r first <"$root/$path" 2>/dev/null || return 0
    case $first in
        '#!'*sh* | '#!'*python*) echo '#' ;;
    esac
}

# True when one of the first five lines is an SPDX line (read by the shell itself: this runs
# for every file, every time).
has_spdx() {
    local i line
    for i in 1 2 3 4 5; do
        IFS= read -r line || [ -n "$line" ] || break
        [[ $line =~ ^(//|#|/\*)\ ?SPDX-License-Identifier: ]] && return 0
    done <"$1"
    return 1
}

missing=0
while IFS= read -r -d '' path; do
    [ -f "$root/$path" ] && [ ! -L "$root/$path" ] || continue
    mark=$(style "$path")
    [ -n "$mark" ] || continue
    file=$root/$path
    if has_spdx "$file"; then
        continue
    fi
    missing=$((missing + 1))
    if [ $check -eq 1 ]; then
        echo "$path"
        continue
    fi
    # Where the line goes: after a "#!" line and a Python coding line that follows it.
    after=0
    if [ "$(head -c 2 "$file")" = '#!' ]; then
        after=1
        if [[ $path == *.py ]] && sed -n 2p "$file" | grep -qE '^[ \t\f]*#.*coding[:=]'; then after=2; fi
    fi
    tmp=$(mktemp "$file.spdx.XXXXXX")
    {
        # (each kept line with its newline, even a "#!" line that ends the file without one)
        [ $after -eq 0 ] || printf '%s\n' "$(head -n $after "$file")"
        printf '%s SPDX-License-Identifier: %s\n' "$mark" "$LICENCE"
        tail -n +$((after + 1)) "$file"
    } >"$tmp"
    # Written into the file itself, so that its mode, owner and links stay.
    cat "$tmp" >"$file"
    rm -f "$tmp"
    echo "$path"
done < <(git -C "$root" ls-files -z)

if [ $check -eq 1 ] && [ $missing -gt 0 ]; then
    echo "$missing source files have no SPDX line (scripts/spdx.sh adds it)" >&2
    exit 1
fi
exit 0
