#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads a lumenstack-batch report with Python's json module, validates it against
docs/report.schema.json with python3-jsonschema, checks that the summary counts its records,
and prints it in a form a C++ test can compare without a JSON parser of its own:

    run <cancelled 0|1> <shard index> <shard count> <command>
    file <source hex> <outcome> <target hex or -> <in bytes> <in w> <in h> <out bytes> <out w> <out h> <warnings> <reason hex or ->

Names are printed as the hex of their exact bytes: from NAME_base64 when the record has it,
else the UTF-8 of the string. Numbers that are null print as -1. Exit 1 with a message on
any fault."""
import base64
import json
import sys

import jsonschema


def no_duplicate_keys(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key in %r" % keys)
    return dict(pairs)


def name_bytes(record, field):
    if record[field] is None:
        return None
    if field + "_base64" in record:
        exact = base64.b64decode(record[field + "_base64"], validate=True)
        # the text form shows every byte that is not UTF-8 as U+FFFD
        shown = exact.decode("utf-8", errors="replace")
        if shown != record[field]:
            raise ValueError("%s %r does not show %r" % (field, record[field], exact))
        try:
            exact.decode("utf-8")
        except UnicodeDecodeError:
            return exact
        raise ValueError("%s_base64 given for a UTF-8 name %r" % (field, exact))
    return record[field].encode("utf-8")


def number(value):
    return -1 if value is None else value


def main():
    schema_path, report_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    with open(report_path, "rb") as f:
        raw = f.read()
    report = json.loads(raw.decode("utf-8"), object_pairs_hook=no_duplicate_keys)
    jsonschema.Draft202012Validator(schema).validate(report)

    counts = {"written": 0, "skipped": 0, "failed": 0, "cancelled": 0}
    for record in report["files"]:
        outcome = record["outcome"]
        counts[outcome if outcome in counts else "failed"] += 1
    expected = dict(counts, sources=len(report["files"]))
    if report["summary"] != expected:
        raise ValueError("summary %r but the records count %r" % (report["summary"], expected))

    print("run", int(report["cancelled"]), report["shard"]["index"], report["shard"]["count"], report["command"])
    for r in report["files"]:
        target = name_bytes(r, "target")
        reason = r["reason"]
        print("file", name_bytes(r, "source").hex() or "-", r["outcome"], target.hex() if target else "-",
              number(r["input"]["bytes"]), number(r["input"]["width"]), number(r["input"]["height"]),
              number(r["output"]["bytes"]), number(r["output"]["width"]), number(r["output"]["height"]),
              len(r["warnings"]), reason.encode("utf-8").hex() if reason else "-")


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # the test shows the message
        print("report check failed: %s: %s" % (type(e).__name__, e))
        sys.exit(1)
