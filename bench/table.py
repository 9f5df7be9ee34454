#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Prints the benchmark's tables from run.sh's measurements.

  table.py TIMES_TSV QUALITY_TSV SCENARIO_TITLES_TSV

TIMES_TSV lines: scenario, tool, round, wall s, user s, sys s, peak RSS KiB, output bytes.
QUALITY_TSV lines: scenario, then psnr.py's columns (label, mean, lowest, files, off-size,
missing). SCENARIO_TITLES_TSV lines: scenario, title. For each scenario the first tool listed
is ours; the ratio columns divide our median by the peer's (below 1: we are faster or leaner).
"""
import statistics
import sys


def read_tsv(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    times, quality, titles = (read_tsv(p) for p in argv)
    quality_by = {(q[0], q[1]): q[2:] for q in quality}
    for scenario, title in titles:
        rows = [t for t in times if t[0] == scenario]
        if not rows:
            continue
        tools = []
        for t in rows:
            if t[1] not in tools:
                tools.append(t[1])
        stats = {}
        for tool in tools:
            mine = [t for t in rows if t[1] == tool]
            wall = [float(t[3]) for t in mine]
            cpu = [float(t[4]) + float(t[5]) for t in mine]
            peak = [int(t[6]) / 1024.0 for t in mine]
            out = [int(t[7]) / 1e6 for t in mine]
            stats[tool] = {
                "wall": statistics.median(wall),
                "wall_lo": min(wall),
                "wall_hi": max(wall),
                "cpu": statistics.median(cpu),
                "peak": statistics.median(peak),
                "out": statistics.median(out),
                "rounds": len(mine),
            }
        ours = stats[tools[0]]
        has_quality = any((scenario, tool) in quality_by for tool in tools)
        print(f"\n{title}")
        header = (f"{'tool':<24}{'wall s':>8}{'(min-max)':>14}{'CPU s':>8}{'peak MB':>9}"
                  f"{'out MB':>8}")
        if has_quality:
            header += f"{'PSNR dB':>9}{'lowest':>8}"
        header += f"{'wall ours/x':>13}{'CPU ours/x':>12}{'mem ours/x':>12}"
        print(header)
        print("-" * len(header))
        for tool in tools:
            s = stats[tool]
            line = (f"{tool:<24}{s['wall']:>8.2f}{s['wall_lo']:>7.2f}-{s['wall_hi']:<6.2f}"
                    f"{s['cpu']:>8.2f}{s['peak']:>9.1f}{s['out']:>8.2f}")
            if has_quality:
                q = quality_by.get((scenario, tool))
                mean, low = (q[0], q[1]) if q else ("-", "-")
                line += f"{mean:>9}{low:>8}"
            if tool == tools[0]:
                line += f"{'(ours)':>13}"
            else:
                def ratio(key):
                    return f"{ours[key] / s[key]:.2f}" if s[key] > 0 else "-"
                line += f"{ratio('wall'):>13}{ratio('cpu'):>12}{ratio('peak'):>12}"
            print(line)
        problems = [(tool, q) for tool in tools
                    for q in [quality_by.get((scenario, tool))] if q and (q[3] != "0" or q[4])]
        for tool, q in problems:
            note = f"  {tool}: "
            if q[3] != "0":
                note += f"{q[3]} output(s) one or two pixels off the expected size; "
            if q[4]:
                note += f"missing or wrong size: {q[4]}"
            print(note)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
