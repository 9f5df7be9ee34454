#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The manual pages as the build makes them: groff reads them without a warning, man renders
# them, and lumenstack-batch(1) names every command, option and fixed option value the program
# offers (asked of the program, so a new option or format without its page fails here).
set -euo pipefail
build=$1
program=$build/bin/lumenstack-batch
status=0
pages=("$build/man/lumenstack-batch.1")
[ -f "$build/man/lumenstack.1" ] && pages+=("$build/man/lumenstack.1")
for page in "${pages[@]}"; do
    warnings=$(groff -ww -z -man "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "groff warns about $page:"
        echo "$warnings"
        status=1
    fi
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "man warns about $page:"
        echo "$warnings"
        status=1
    fi
    if ! gzip -dc "$page.gz" | cmp -s - "$page"; then
        echo "$page.gz is not the page"
        status=1
    fi
done
grep -q "^\.TH LUMENSTACK-BATCH 1 .*Lumenstack $("$program" --version | cut -d' ' -f2)\"" "$build/man/lumenstack-batch.1" ||
    { echo "the page's version is not the program's"; status=1; }

# The rendered text, with words joined where lines broke.
text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$build/man/lumenstack-batch.1" 2>/dev/null | col -b | tr -s ' \n' '  ')
missing=()
words=($("$program" --complete-values commands) $("$program" --complete-values options | tr -d '='))
for option in $("$program" --complete-values options); do
    case $option in *=) words+=($("$program" --complete-values "${option%=}")) ;; esac
done
for word in $(printf '%s\n' "${words[@]}" | sort -u); do
    # a word of its own: not inside a longer option or word
    if ! grep -qE "(^|[^[:alnum:]-])$(printf '%s' "$word" | sed 's/[.[\*^$+?(){}|/]/\\&/g')([^[:alnum:]-]|$)" <<<"$text"; then
        missing+=("$word")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "lumenstack-batch(1) does not name: ${missing[*]}"
    status=1
fi
exit $status
