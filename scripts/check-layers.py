#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks that the extension's folders include only from their own row or
the rows above it: abi/ kit/ common/ -> platform/ -> config/ log/ -> storage/ -> request/ ->
intake/ actions/ pages/ resumable/ -> outcome/ -> extension/. Prints each
include that points up and exits 1 when there is one.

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
ROW_OF = {folder: row for row, folders in enumerate(ROWS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    upward = []
    for folder, row in ROW_OF.items():
        for source in sorted((root / folder).glob("*.[ch]*")):
            for match in INCLUDE.finditer(source.read_text(errors="replace")):
                target = match.group(1)
                if target in ROW_OF and ROW_OF[target] > row:
                    line = source.read_text(errors="replace").count("\n", 0, match.start()) + 1
                    upward.append(f"{source.relative_to(root)}:{line}: includes {target}/ from a lower layer")
    for finding in upward:
        print(finding)
    if not upward:
        print("layers: every include points down or sideways")
    return 1 if upward else 0


if __name__ == "__main__":
    sys.exit(main())
