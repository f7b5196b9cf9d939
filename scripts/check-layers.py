#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks that every folder includes only from its own row or the rows above
it. The extension: abi/ kit/ common/ -> platform/ -> config/ log/ ->
storage/ -> request/ -> intake/ actions/ pages/ resumable/ -> outcome/ -> extension/.
Beside it, what the products share, bridge/ readiness/ webhook/, reads the
configuration as the extension does (its rows down to storage/) and
nothing above; each product, host/ apache/ check/, reads those and itself,
never another product. Within the extension only request/ and extension/ (the
driver) read the server's control block; the stages read the request. Prints
each include that points where it may not, and each use of the control block
outside those folders, and exits 1 when there is one.

    scripts/check-layers.py [SOURCE_DIR]"""

import re
import sys
from pathlib import Path

ROWS = [
    ["abi", "kit", "common"],
    ["platform"],
    ["config", "log"],
    ["storage"],
    ["request"],
    ["intake", "actions", "pages", "resumable"],
    ["outcome"],
    ["extension"],
]
# The extension's rows a product folder may read: its configuration reader.
READER_ROWS = 4
SHARED = ["bridge", "readiness", "webhook"]
PRODUCTS = ["host", "apache", "check"]

ROW_OF = {folder: row for row, folders in enumerate(ROWS) for folder in folders}
READER = {folder for folder, row in ROW_OF.items() if row < READER_ROWS}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)
# The control block: the request's member, a pointer to it, or its type.
CONTROL_BLOCK = re.compile(r'\becb\b|EXTENSION_CONTROL_BLOCK')
BLOCK_READERS = {"request", "extension"}


def allowed(folder):
    """The folders that folder may include from."""
    if folder in ROW_OF:
        return {f for f, row in ROW_OF.items() if row <= ROW_OF[folder]}
    if folder in SHARED:
        return READER | set(SHARED)
    return READER | set(SHARED) | {folder}


def ranking():
    rows = [" ".join(f + "/" for f in row) for row in ROWS]
    return (" -> ".join(rows) + "; " + " ".join(f + "/" for f in SHARED) + " (over " +
            " ".join(f + "/" for row in ROWS[:READER_ROWS] for f in row) + ") -> " +
            " | ".join(f + "/" for f in PRODUCTS))


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    known = set(ROW_OF) | set(SHARED) | set(PRODUCTS)
    wrong = []
    for folder in sorted(known):
        may = allowed(folder)
        for source in sorted((root / folder).glob("*.[ch]*")):
            text = source.read_text(errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target in known and target not in may:
                    line = text.count("\n", 0, match.start()) + 1
                    wrong.append(f"{source.relative_to(root)}:{line}: includes {target}/, "
                                 f"which {folder}/ may not read")
    for folder in sorted(set(ROW_OF) - BLOCK_READERS - {"abi"}):
        for source in sorted((root / folder).glob("*.[ch]*")):
            name = str(source.relative_to(root))
            text = source.read_text(errors="replace")
            for match in CONTROL_BLOCK.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                wrong.append(f"{name}:{line}: reads the control block; the stages read the request (request/request.h)")
    for finding in wrong:
        print(finding)
    if not wrong:
        print("layers: every include points down or sideways, and only request/ and extension/ read the "
              "control block: " + ranking())
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
