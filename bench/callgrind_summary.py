#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Prints instructions per body byte and the hottest functions of one
callgrind output file.

usage: callgrind_summary.py CALLGRIND_OUT BODY_BYTES [TOP]
"""

import re
import subprocess
import sys

# "1,234 (12.34%)  file:function [object]" lines of callgrind_annotate.
LINE = re.compile(r"^\s*([\d,]+)\s+\(\s*([\d.]+)%\)\s+(?:\S*?:)?(.*?)\s+\[[^\]]*\]\s*$")


# The driver and the start-up code above the parse.
OUTSIDE = {"", "main", "{anon}::Parse", "__libc_start_main@@GLIBC_2.34", "(below main)"}


def total(path):
    with open(path) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise SystemExit(f"{path}: no totals")


def short(name):
    """The function's qualified name without its parameter list."""
    name = name.replace("[abi:cxx11]", "").replace("(anonymous namespace)", "{anon}")
    if name.startswith("operator"):
        return name.split(")", 1)[0] + ")" if "(" in name else name
    return name.split("(", 1)[0].strip()


def hottest(path, inclusive, top):
    out = subprocess.run(["callgrind_annotate", f"--inclusive={inclusive}", "--auto=no",
                          "--threshold=100", path], capture_output=True, text=True, check=True)
    rows = []
    for line in out.stdout.splitlines():
        m = LINE.match(line)
        name = short(m.group(3)) if m else ""
        if name not in OUTSIDE and not name.startswith("0x"):
            rows.append((int(m.group(1).replace(",", "")), float(m.group(2)), name))
    return rows[:top]


def main():
    path, body = sys.argv[1], int(sys.argv[2])
    top = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    ir = total(path)
    print(f"  {ir:,} instructions for {body:,} body bytes: {ir / body:.2f} per byte")
    for title, inclusive in (("self", "no"), ("with callees", "yes")):
        print(f"  hottest ({title}):")
        for count, pct, name in hottest(path, inclusive, top):
            print(f"    {pct:5.1f}%  {count / body:8.2f}/byte  {name}")


if __name__ == "__main__":
    main()
