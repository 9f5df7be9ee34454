#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Mutation runs of the test suite: does the suite notice a small plausible fault?

Each mutant of a list (scripts/mutants.txt) is one exact text swap in one file. The tool puts
a snapshot of this tree (what git would see: tracked and new files, committed or not) into a
worktree of its own under --work, configures one release build with the tests there (as
./test.sh does), and then, one mutant at a time: applies the swap, rebuilds incrementally,
runs the mutant's tests under the suite's lock, and puts the file back. A mutant the suite
fails on is killed; one it passes survived; one that does not build is stillborn (a fault
the compiler catches says nothing about the tests). The table at the end says what each
mutant ran.

A tool for developers, run by hand: slow (every mutant is a rebuild and a test run) and not
part of ./test.sh.

    scripts/mutate.py                       # every mutant of scripts/mutants.txt
    scripts/mutate.py --only digits-clamp   # some of them (ids, comma-separated)
    scripts/mutate.py --full                # the whole suite for every mutant
    scripts/mutate.py --check               # only check that every swap applies
"""

import argparse
import os
import re
import shlex
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LOCK = "/tmp/lumen-suite.lock"
# Tests that say nothing of the code a mutant changes and load every core for minutes: the
# README's recipes on cluster engines and the Debian package.
DEFAULT_EXCLUDE = "^Cluster|^DebianPackage$"
# The labels of the tests that use per-user names (the hand-off's settings and channel): these
# never run beside another run of them, in this tool or in anyone's ./test.sh.
SHARED_LABELS = "^(shellext|handoff)$"


@dataclass
class Mutant:
    id: str
    file: str
    find: str
    replace: str
    note: str = ""
    run: str = ""  # ctest's selection (e.g. "-L engine -R Naming"); empty: the whole suite
    equivalent: str = ""  # why the mutant cannot be told from the original, when it cannot
    line: int = 0  # where the block starts in the list


@dataclass
class Outcome:
    mutant: Mutant
    result: str  # killed, survived, stillborn, invalid
    detail: str = ""
    seconds: float = 0.0
    ran: str = ""
    failed: list = field(default_factory=list)


def parse_mutants(path):
    """Blocks of "key: value" lines, a blank line between blocks, "#" starting a comment line.
    A value that starts with "|" is a block: the bar is taken off, and it goes on over the
    following lines that start with "|" (each bar taken off), joined with newlines; so a swap
    may span lines or end with one ("|" alone after a line). Values are taken as written, with
    no escapes."""
    mutants, block, start, last = [], {}, 0, None
    blocks = {}  # the keys of the block being read whose values are blocks

    def finish():
        nonlocal block
        if not block:
            return
        missing = [k for k in ("id", "file", "find", "replace") if k not in block]
        if missing:
            sys.exit(f"{path}:{start}: mutant without {', '.join(missing)}")
        known = {"id", "file", "find", "replace", "note", "run", "equivalent"}
        unknown = set(block) - known
        if unknown:
            sys.exit(f"{path}:{start}: unknown keys {', '.join(sorted(unknown))}")
        mutants.append(Mutant(line=start, **block))
        block = {}
        blocks.clear()

    for number, raw in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        if raw.startswith("#"):
            continue
        if not raw.strip():
            finish()
            last = None
            continue
        if raw.startswith("|"):
            if last is None:
                sys.exit(f"{path}:{number}: a continued value with nothing before it")
            if not blocks.get(last):
                sys.exit(f"{path}:{number}: a line of '{last}' goes on, but its value did not start with '|'")
            block[last] += "\n" + raw[1:]
            continue
        key, sep, value = raw.partition(":")
        if not sep:
            sys.exit(f"{path}:{number}: expected 'key: value'")
        key = key.strip()
        if not block:
            start = number
        if key in block:
            sys.exit(f"{path}:{number}: '{key}' given twice in one mutant")
        value = value[1:] if value.startswith(" ") else value
        blocks[key] = value.startswith("|")
        block[key] = value[1:] if blocks[key] else value
        last = key
    finish()
    ids = [m.id for m in mutants]
    twice = sorted({i for i in ids if ids.count(i) > 1})
    if twice:
        sys.exit(f"{path}: ids given more than once: {', '.join(twice)}")
    return mutants


def run(cmd, **kwargs):
    return subprocess.run(cmd, text=True, **kwargs)


def git(*args, env=None, cwd=ROOT):
    r = run(["git", *args], cwd=cwd, env=env, capture_output=True)
    if r.returncode != 0:
        sys.exit(f"git {' '.join(args)}: {r.stderr.strip()}")
    return r.stdout.strip()


def snapshot_commit(work):
    """A commit of the tree as it stands (tracked files with their changes, and new files git
    does not ignore), made through an index of our own: the tree's own index and branch stay
    as they are."""
    index = work / "snapshot.index"
    index.unlink(missing_ok=True)
    env = dict(os.environ, GIT_INDEX_FILE=str(index))
    git("read-tree", "HEAD", env=env)
    git("add", "-A", ".", env=env)
    tree = git("write-tree", env=env)
    index.unlink(missing_ok=True)
    head = git("rev-parse", "HEAD")
    if tree == git("rev-parse", "HEAD^{tree}"):
        return head, False
    return git("commit-tree", tree, "-p", head, "-m", "mutation snapshot"), True


def prepare_tree(work, commit):
    tree = work / "tree"
    if not (tree / ".git").exists():
        # A stale registration of a worktree removed by hand would refuse the path.
        git("worktree", "prune")
        git("worktree", "add", "--detach", "--force", str(tree), commit)
    else:
        # Only what differs is written: the build stays incremental.
        git("checkout", "--detach", "--force", commit, cwd=tree)
        git("clean", "-fdq", cwd=tree)
    return tree


def configure(tree, build):
    if (build / "build.ninja").exists():
        return
    r = run(["cmake", "-S", str(tree), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DLUMEN_TESTS=ON"], capture_output=True)
    if r.returncode != 0:
        sys.exit("cmake failed:\n" + r.stdout + r.stderr)


def build_tree(build, args):
    cmd = ["cmake", "--build", str(build), "-j", str(args.build_jobs)]
    if args.cpus:
        cmd = ["taskset", "-c", args.cpus] + cmd
    r = run(cmd, capture_output=True)
    return r.returncode == 0, r.stdout + r.stderr


def selection(mutant, args):
    """ctest's arguments that choose the mutant's tests, and their text for the table."""
    chosen = [] if args.full or not mutant.run else shlex.split(mutant.run)
    if "-E" not in chosen and "--exclude-regex" not in chosen:
        chosen += ["-E", args.exclude]
    return chosen, " ".join(shlex.quote(a) for a in chosen)


FAILED_LINE = re.compile(r"^\s*\d+ - (\S+) \((Failed|Timeout|Not Run|SEGFAULT|Subprocess aborted|Exception|"
                         r"Child aborted|OTHER_FAULT|ILLEGAL|BUS_ERROR|INTERRUPT|NUMERICAL)")


def test_environment():
    """This environment for the tests, without the folders of another Python's own installation
    (pyenv's, a virtualenv's) before the system's: the tests start /usr/bin/python3 by the name
    python3, and a Python finds its library from the first python3 on the PATH."""
    kept = []
    for d in os.environ.get("PATH", "").split(os.pathsep):
        other = Path(d, "python3")
        if other.exists() and other.resolve() != Path("/usr/bin/python3").resolve() and \
                list(Path(d).parent.glob("lib/python3*/os.py")):
            continue
        kept.append(d)
    return dict(os.environ, PATH=os.pathsep.join(kept), QT_QPA_PLATFORM="offscreen")


def ctest(build, chosen, args, stop_early, locked):
    cmd = ["ctest", "--test-dir", str(build), "-j", str(args.jobs), "--output-on-failure"]
    if stop_early:
        cmd.append("--stop-on-failure")
    cmd += chosen
    if args.cpus:
        cmd = ["taskset", "-c", args.cpus] + cmd
    if locked:
        cmd = ["flock", "-o", LOCK] + cmd
    r = run(cmd, capture_output=True, env=test_environment())
    out = r.stdout + r.stderr
    if "No tests were found" in out:
        return None, out
    failed = [m.group(1) for line in out.splitlines() if (m := FAILED_LINE.match(line))]
    if r.returncode != 0 and not failed:
        failed = ["(ctest failed: see the log)"]
    return failed, out


def run_tests(build, chosen, args, stop_early=True):
    """Runs the chosen tests: those of the hand-off, whose names are per user, under the
    suite's lock (every run of the suite on this machine takes it), the others beside any other
    run. The tests that failed (none: all passed), or None when no test matched."""
    failed, out = ctest(build, chosen + ["-LE", SHARED_LABELS], args, stop_early, locked=False)
    if failed and stop_early:
        return failed, out
    shared, shared_out = ctest(build, chosen + ["-L", SHARED_LABELS], args, stop_early, locked=True)
    if failed is None and shared is None:
        return None, out + shared_out
    return (failed or []) + (shared or []), out + shared_out


def exact_names(names):
    """A ctest regular expression that matches exactly these test names."""
    special = set(".^$*+?()[]{}|\\")
    quoted = ["".join("\\" + ch if ch in special else ch for ch in n) for n in names]
    return "^(" + "|".join(quoted) + ")$"


def layer(path):
    top = path.split("/", 1)[0]
    if top == "engine" and path.startswith("engine/steps/"):
        return "steps"
    return top


def print_table(outcomes, header, stream):
    rows = [("id", "layer", "result", "seconds", "caught by / why", "tests run (ctest)")]
    for o in outcomes:
        result = o.result
        if o.result == "survived" and o.mutant.equivalent:
            result = "survived (equivalent)"
        why = o.detail if o.result != "survived" else (o.mutant.equivalent or "NOT CAUGHT: " + o.mutant.note)
        rows.append((o.mutant.id, layer(o.mutant.file), result, f"{o.seconds:.0f}", why, o.ran))
    widths = [max(len(r[i]) for r in rows) for i in range(4)]
    print(header, file=stream)
    for r in rows:
        print("  ".join(r[i].ljust(widths[i]) for i in range(4)) + "  " + r[4] + ("  [" + r[5] + "]" if r[5] else ""),
              file=stream)
    killed = sum(o.result == "killed" for o in outcomes)
    survived = [o for o in outcomes if o.result == "survived"]
    stillborn = sum(o.result == "stillborn" for o in outcomes)
    judged = killed + len(survived)
    rate = 100.0 * killed / judged if judged else 0.0
    explained = sum(bool(o.mutant.equivalent) for o in survived)
    print(f"\nkilled {killed}, survived {len(survived)} ({explained} of them equivalent), stillborn {stillborn}: "
          f"{rate:.1f} % of the {judged} mutants that built were killed", file=stream)
    return rate


def interrupted(signum, frame):
    raise KeyboardInterrupt


def main():
    # Ended from outside: the file being mutated is put back on the way out, as after Ctrl-C.
    signal.signal(signal.SIGTERM, interrupted)
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--mutants", default=str(ROOT / "scripts/mutants.txt"), help="the list (default %(default)s)")
    p.add_argument("--work", default="/tmp/lumen-mutate", help="the tree's copy and its build (default %(default)s)")
    p.add_argument("--only", default="", help="ids of the mutants to run, comma-separated")
    p.add_argument("--full", action="store_true", help="the whole suite for every mutant, not its own selection")
    p.add_argument("--exclude", default=DEFAULT_EXCLUDE, help="tests never run (ctest -E; default %(default)s)")
    p.add_argument("--jobs", type=int, default=6, help="test jobs, ctest -j (default %(default)s)")
    p.add_argument("--build-jobs", type=int, default=4, help="build jobs (default %(default)s)")
    p.add_argument("--cpus", default="2-14", help="the cores to pin to with taskset ('' for none; default %(default)s)")
    p.add_argument("--no-baseline", action="store_true", help="skip the run of the unchanged tree")
    p.add_argument("--rev", default="", help="a commit to mutate instead of the tree as it stands")
    p.add_argument("--check", action="store_true", help="only check that every mutant applies, then stop")
    p.add_argument("--log", default="", help="where each mutant's output goes (default WORK/logs)")
    p.add_argument("--table", default="", help="also write the table into this file")
    args = p.parse_args()

    mutants = parse_mutants(args.mutants)
    if args.only:
        wanted = [w.strip() for w in args.only.split(",") if w.strip()]
        unknown = [w for w in wanted if w not in {m.id for m in mutants}]
        if unknown:
            sys.exit("no such mutants: " + ", ".join(unknown))
        mutants = [m for m in mutants if m.id in wanted]

    # Every swap must name its place exactly once, in the tree as it stands and in the copy
    # that is mutated: a swap that no longer applies is told now, not after hours of runs.
    def check(root):
        bad = []
        for m in mutants:
            path = root / m.file
            if not path.is_file():
                bad.append(f"{m.id}: no file {m.file}")
                continue
            count = path.read_text(encoding="utf-8").count(m.find)
            if count != 1:
                bad.append(f"{m.id}: the text occurs {count} times in {m.file} (line {m.line} of the list)")
            if m.find == m.replace:
                bad.append(f"{m.id}: the replacement is the text itself")
        if bad:
            sys.exit("mutants that do not apply:\n  " + "\n  ".join(bad))

    if not args.rev:
        check(ROOT)
    if args.check:
        print(f"{len(mutants)} mutants apply")
        return 0

    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    logs = Path(args.log) if args.log else work / "logs"
    logs.mkdir(parents=True, exist_ok=True)
    commit, snapshot = (git("rev-parse", args.rev), False) if args.rev else snapshot_commit(work)
    tree = prepare_tree(work, commit)
    check(tree)
    build = work / "build"
    configure(tree, build)

    started = time.time()
    print(f"tree {commit[:12]}{' (a snapshot of uncommitted changes)' if snapshot else ''} in {tree}", flush=True)
    ok, out = build_tree(build, args)
    if not ok:
        (logs / "baseline-build.log").write_text(out)
        sys.exit(f"the unchanged tree does not build (see {logs}/baseline-build.log)")
    if not args.no_baseline:
        # The whole suite once on the unchanged tree (every mutant's tests are among it): a test
        # that fails already would kill every mutant that runs it.
        chosen = ["-E", args.exclude]
        print(f"baseline: the whole suite but -E '{args.exclude}'", flush=True)
        failed, out = run_tests(build, chosen, args, stop_early=False)
        if failed and not any(f.startswith("(") for f in failed):
            # Once more, alone: a test the load of the machine failed once is no fault.
            failed, more = run_tests(build, ["-R", exact_names(failed)], args, stop_early=False)
            out += "\n==== the failed tests again ====\n" + more
        if failed:
            (logs / "baseline-tests.log").write_text(out)
            sys.exit(f"the unchanged tree fails {', '.join(failed)} (see {logs}/baseline-tests.log)")

    outcomes = []
    for n, m in enumerate(mutants, 1):
        path = tree / m.file
        original = path.read_bytes()
        text = original.decode("utf-8")
        chosen, ran = selection(m, args)
        begun = time.time()
        print(f"[{n}/{len(mutants)}] {m.id} ({m.file}) ...", end=" ", flush=True)
        try:
            path.write_text(text.replace(m.find, m.replace, 1), encoding="utf-8")
            ok, out = build_tree(build, args)
            if not ok:
                outcome = Outcome(m, "stillborn", "does not build", ran=ran)
                (logs / f"{m.id}.log").write_text(out)
            else:
                failed, out = run_tests(build, chosen, args)
                if failed:
                    # A test that fails once on a loaded machine is not a kill: the failures
                    # must come again, alone, before the mutant counts as caught.
                    named = [f for f in failed if not f.startswith("(")]
                    again, more = (run_tests(build, ["-R", exact_names(named)], args, stop_early=False) if named
                                   else (None, ""))
                    out += "\n==== the failed tests again ====\n" + more
                    if not again:
                        failed, more = run_tests(build, chosen, args, stop_early=False)
                        out += "\n==== the selection again ====\n" + more
                    else:
                        failed = again
                (logs / f"{m.id}.log").write_text(out)
                if failed is None:
                    outcome = Outcome(m, "invalid", "no tests match the selection", ran=ran)
                elif failed:
                    outcome = Outcome(m, "killed", ", ".join(failed[:3]) + (" ..." if len(failed) > 3 else ""),
                                      ran=ran, failed=failed)
                else:
                    outcome = Outcome(m, "survived", ran=ran)
        finally:
            # Back as it was, with a new time: the next build compiles it again.
            path.write_bytes(original)
            now = time.time()
            os.utime(path, (now, now))
        outcome.seconds = time.time() - begun
        outcomes.append(outcome)
        print(outcome.result, f"({outcome.seconds:.0f} s)", flush=True)

    header = (f"\nMutation run of {commit[:12]}{' (snapshot)' if snapshot else ''}: {len(outcomes)} mutants of "
              f"{args.mutants}, {(time.time() - started) / 60:.0f} min; built with -j {args.build_jobs}, tests run with ctest -j {args.jobs}, "
              f"each mutant's selection as shown, always without -E '{args.exclude}'\n")
    rate = print_table(outcomes, header, sys.stdout)
    if args.table:
        with open(args.table, "w", encoding="utf-8") as f:
            print_table(outcomes, header, f)
    unexplained = [o for o in outcomes if o.result == "survived" and not o.mutant.equivalent]
    return 1 if unexplained or any(o.result == "invalid" for o in outcomes) or rate < 95.0 else 0


if __name__ == "__main__":
    sys.exit(main())
