#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Counts, for each key of config/config_keys.h, the product files that turn
its text into a value: a read of the key (Read, ReadProfileString, Setting,
LookUpProfileEntry, FindProfileValue, the policy's parse), or a table row that
carries a rule of its own for it (a comparison word or a 32/64-bit flag).
A file that takes the key's rule from config/policy.h (RowOf) is not counted.

    scripts/count-setting-reads.py [SOURCE_DIR] [--list]"""

import re
import sys
from pathlib import Path

PRODUCT = ["abi", "kit", "common", "platform", "config", "log", "request", "intake", "actions",
           "pages", "resumable", "outcome", "extension", "check", "host", "bridge", "apache",
           "webhook"]
KEY = re.compile(r'inline constexpr ConfigKey (\w+)\{\s*"(\w+)", "(\w+)"')
READ = r'\b(?:Read|ReadProfileString|Setting|LookUpProfileEntry|FindProfileValue|Text|On|Held|List|Types)\([^;]*?key::{0}\b'
# A table row with a rule of its own: {key::X, true|false, ...} or
# {key::X, "unit", true|false}
ROW = r'\{{key::{0}, (?:true|false|"[^"]*", (?:true|false))'


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    listing = "--list" in sys.argv
    root = Path(args[0] if args else Path(__file__).resolve().parent.parent)
    keys = KEY.findall((root / "config/config_keys.h").read_text())
    sources = {}
    for folder in PRODUCT:
        for path in sorted((root / folder).glob("*.[ch]*")):
            if path.name != "config_keys.h":
                sources[path.relative_to(root).as_posix()] = path.read_text(errors="replace")
    total = 0
    worst = 0
    for name, section, written in keys:
        read, row = re.compile(READ.format(name)), re.compile(ROW.format(name))
        places = [f for f, text in sources.items() if read.search(text) or row.search(text)]
        total += len(places)
        worst = max(worst, len(places))
        line = f"{section:13} {written:22} {len(places)}"
        if listing:
            line += "  " + " ".join(places)
        print(line)
    print(f"{len(keys)} keys, {total} places, at most {worst} for one key")


if __name__ == "__main__":
    main()
