#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Holds the C++ sources git tracks to .clang-format, without reformatting
the tree at once.

    scripts/format-check.py [SOURCE_DIR]            check
    scripts/format-check.py --record[=REV] [SOURCE_DIR]
                                write the list of the files that do not
                                conform yet, changes counted from REV (HEAD)

A file that scripts/format-pending.txt does not name (every new file among
them) must be as clang-format writes it. A file the list names was written
before the check; only the lines changed since the list's base commit are
held to the format, so the file comes into shape as it is worked on. When a
listed file conforms as a whole it is reported, to be dropped from the list
(--record does that). Exits 1 when a file or a changed line does not conform,
and 2 when clang-format is missing."""

import os
import re
import shutil
import subprocess
import sys

PENDING = "scripts/format-pending.txt"
SUFFIXES = (".cpp", ".h")


def git(root, *args, check=True):
    return subprocess.run(["git", *args], cwd=root, capture_output=True, text=True, check=check)


def sources(root):
    for path in git(root, "ls-files", "--cached", "--others", "--exclude-standard").stdout.split():
        if not path.endswith(SUFFIXES) or "node_modules/" in path or path.startswith("site/vendor/"):
            continue
        if os.path.isfile(os.path.join(root, path)):
            yield path


def formatted(root, tool, path, lines=None):
    args = [tool, "--style=file", f"--assume-filename={path}"]
    for first, last in lines or []:
        args.append(f"--lines={first}:{last}")
    with open(os.path.join(root, path), encoding="utf-8") as f:
        text = f.read()
    out = subprocess.run(args, cwd=root, input=text, capture_output=True, text=True, check=True).stdout
    return text, out


def first_difference(text, out):
    for number, (a, b) in enumerate(zip(text.split("\n"), out.split("\n")), 1):
        if a != b:
            return number, b
    return min(text.count("\n"), out.count("\n")) + 1, ""


def read_pending(root):
    base, listed = None, set()
    try:
        with open(os.path.join(root, PENDING), encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line.startswith("# base "):
                    base = line.split()[2]
                elif line and not line.startswith("#"):
                    listed.add(line)
    except FileNotFoundError:
        pass
    return base, listed


def changed_lines(root, base, path):
    """The line ranges of path (as it is now) that differ from base."""
    diff = git(root, "diff", "-U0", "--no-color", base, "--", path, check=False)
    if diff.returncode != 0:
        return None
    ranges = []
    for match in re.finditer(r"^@@ -\S+ \+(\d+)(?:,(\d+))? @@", diff.stdout, re.M):
        first, count = int(match.group(1)), int(match.group(2) or "1")
        if count > 0:
            ranges.append((first, first + count - 1))
    return ranges


def record(root, tool, base):
    base = git(root, "rev-parse", base).stdout.strip()
    pending = []
    for path in sorted(sources(root)):
        text, out = formatted(root, tool, path)
        if text != out:
            pending.append(path)
    with open(os.path.join(root, PENDING), "w", encoding="utf-8") as f:
        f.write("# Files written before the format check, not yet as .clang-format has them:\n")
        f.write("# only the lines changed since the base commit are checked (scripts/format-check.py).\n")
        f.write(f"# base {base}\n")
        for path in pending:
            f.write(path + "\n")
    print(f"format: {len(pending)} files pending, base {base[:12]}")
    return 0


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    root = args[0] if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    tool = shutil.which("clang-format") or shutil.which("clang-format-14")
    if tool is None:
        print("format: clang-format is not installed (scripts/install-deps.sh installs it)")
        return 2
    for arg in sys.argv[1:]:
        if arg == "--record" or arg.startswith("--record="):
            return record(root, tool, arg.partition("=")[2] or "HEAD")
    base, pending = read_pending(root)
    if base is not None and git(root, "cat-file", "-e", base + "^{commit}", check=False).returncode != 0:
        print(f"format: the base commit {base[:12]} of {PENDING} is not in this repository; "
              "the files it lists are not checked")
        base = None
    faults, conforming = [], []
    for path in sorted(sources(root)):
        if path not in pending:
            text, out = formatted(root, tool, path)
            if text != out:
                number, wanted = first_difference(text, out)
                faults.append(f"{path}:{number}: not as .clang-format writes it (wanted: {wanted.strip()!r})")
            continue
        text, out = formatted(root, tool, path)
        if text == out:
            conforming.append(path)
            continue
        ranges = changed_lines(root, base, path) if base else []
        if not ranges:
            continue
        text, out = formatted(root, tool, path, ranges)
        if text != out:
            number, wanted = first_difference(text, out)
            faults.append(f"{path}:{number}: a changed line is not as .clang-format writes it "
                          f"(wanted: {wanted.strip()!r})")
    for path in conforming:
        print(f"{path}: conforms now; scripts/format-check.py --record drops it from {PENDING}")
    for fault in faults:
        print(fault)
    if faults:
        print("format: clang-format -i FILE shapes a new file; git clang-format BASE shapes the lines "
              "changed since BASE (the branch's fork from main) and nothing else")
    if not faults:
        print("format: every new file and every changed line is as .clang-format writes it")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
