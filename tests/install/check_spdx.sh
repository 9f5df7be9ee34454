#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/spdx.sh on a scratch copy of the tracked files (the tree itself is left alone): every
# C++, shell, CMake and Python source gets exactly one SPDX line in its own comment style, first
# or right after its "#!" line; taking that line out again gives back the original byte for
# byte, with its mode; shell and Python files still parse; a second run changes nothing; and
# --check tells before from after. Made-up files cover what the tree may not hold yet.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

copy=$work/tree
mkdir "$copy"
git -C "$source_dir" ls-files -z | (cd "$source_dir" && xargs -0 cp --parents -P -p -t "$copy" 2>/dev/null || true)
# The tree's sources carry the line already: it is taken out of the copy, so that the script
# has every kind of file to do.
/usr/bin/python3 - "$copy" <<'STRIP'
import os, re, sys
LINE = re.compile(rb"^(//|#) SPDX-License-Identifier: GPL-3\.0-or-later\n", re.M)
for top, dirs, files in os.walk(sys.argv[1]):
    for name in files:
        path = os.path.join(top, name)
        if os.path.islink(path):
            continue
        data = open(path, "rb").read()
        head = b"".join(data.splitlines(keepends=True)[:5])
        match = LINE.search(head)
        if match:
            mode = os.stat(path).st_mode
            with open(path, "wb") as out:
                out.write(data[:match.start()] + data[match.end():])
            os.chmod(path, mode)
STRIP
# The awkward cases, whether or not the tree has them now.
mkdir -p "$copy/made"
printf '#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\nprint(1)\n' >"$copy/made/coding.py"
printf '#!/bin/sh' >"$copy/made/shebang-only-no-newline.sh"
printf 'int x;' >"$copy/made/no-final-newline.cpp"
: >"$copy/made/empty.h"
printf '#!/bin/bash\necho run\n' >"$copy/made/run"
printf '// SPDX-License-Identifier: MIT\nint y;\n' >"$copy/made/other-licence.cpp"
printf 'no source\n' >"$copy/made/notes.txt"
chmod 755 "$copy/made/run" "$copy/made/coding.py"
(cd "$copy" && git init -q . && git add -A)
cp -a "$copy" "$work/original"

"$source_dir/scripts/spdx.sh" --check "$copy" >/dev/null 2>&1 && fail "--check passes a tree without SPDX lines"
"$source_dir/scripts/spdx.sh" "$copy" >"$work/changed"
"$source_dir/scripts/spdx.sh" --check "$copy" >/dev/null 2>&1 || fail "--check still finds files without the line"

# Every tracked file against its original, in one pass.
/usr/bin/python3 - "$copy" "$work/original" <<'EOF' || status=1
import ast, os, re, subprocess, sys
copy, original = sys.argv[1], sys.argv[2]
LINE = re.compile(rb"^(//|#) SPDX-License-Identifier:")
CXX = (".c", ".cc", ".cpp", ".h", ".hpp")
SCRIPT = (".sh", ".py", ".cmake", ".cmake.in")
ok = True
def fail(path, why):
    global ok
    ok = False
    print(f"FAIL: {path}: {why}")
paths = subprocess.run(["git", "-C", copy, "ls-files", "-z"], capture_output=True, check=True).stdout.split(b"\0")
for raw in filter(None, paths):
    path = raw.decode()
    file, orig = os.path.join(copy, path), os.path.join(original, path)
    if os.path.islink(file) or not os.path.isfile(file):
        continue
    new, old = open(file, "rb").read(), open(orig, "rb").read()
    name = os.path.basename(path)
    if path.endswith(CXX):
        want = b"// SPDX-License-Identifier: GPL-3.0-or-later"
    elif (path.endswith(SCRIPT) or name == "CMakeLists.txt" or path.startswith("packaging/bash-completion/")
          or path == "made/run" or path.startswith(".ci/")):
        want = b"# SPDX-License-Identifier: GPL-3.0-or-later"
    else:
        if new != old:
            fail(path, "no source, yet it changed")
        continue
    if path == "made/other-licence.cpp":
        if new != old:
            fail(path, "it names its own licence, yet it changed")
        continue
    lines = new.split(b"\n")
    found = [i for i, line in enumerate(lines) if LINE.match(line)]
    if len(found) != 1:
        fail(path, f"{len(found)} SPDX lines")
        continue
    n = found[0]
    if lines[n] != want:
        fail(path, f"line {n + 1} is {lines[n]!r}")
    expected = 0
    if old.startswith(b"#!"):
        expected = 1
    if path == "made/coding.py":
        expected = 2
    if n != expected:
        fail(path, f"the SPDX line is line {n + 1}, not {expected + 1}")
    # Without that line the file is the original (a "#!" line that ended the file gained
    # only its newline).
    rest = b"\n".join(lines[:n] + lines[n + 1:])
    if rest != old and not (path == "made/shebang-only-no-newline.sh" and rest == old + b"\n"):
        fail(path, "more changed than the inserted line")
    if os.stat(file).st_mode != os.stat(orig).st_mode:
        fail(path, "its mode changed")
    if path.endswith(".py"):
        try:
            ast.parse(new)
        except SyntaxError as e:
            fail(path, f"no longer parses: {e}")
    elif path.endswith(".sh") or path == "made/run" or path.startswith(".ci/"):
        if subprocess.run(["bash", "-n", file]).returncode != 0:
            fail(path, "no longer parses")
sys.exit(0 if ok else 1)
EOF

# Run again: nothing to do, nothing changes.
cp -a "$copy" "$work/after-first"
[ -z "$("$source_dir/scripts/spdx.sh" "$copy")" ] || fail "the second run changed files"
diff -r "$work/after-first" "$copy" >/dev/null || fail "the second run changed the tree"
[ $status -eq 0 ] && echo "scripts/spdx.sh: $(wc -l <"$work/changed") files given the line on a scratch copy, again: none"
exit $status
