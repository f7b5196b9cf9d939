#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The SPDX licence line in the header comment of every source file git
tracks (C++, headers, Python, shell, JavaScript, CSS, CMake).

    scripts/licence-lines.py [--check] [SOURCE_DIR]

Without --check it adds the line where it is missing (after a #! line);
with --check it lists the files without it and exits 1 when there are any."""

import os
import subprocess
import sys

LINE = "SPDX-License-Identifier: Apache-2.0"
SLASHES = (".cpp", ".h", ".mjs", ".js")
HASHES = (".py", ".sh", ".cmake")


def comment_for(path):
    ext = os.path.splitext(path)[1]
    if ext in SLASHES:
        return f"// {LINE}\n"
    if ext == ".css":
        return f"/* {LINE} */\n"
    if ext in HASHES or os.path.basename(path) == "CMakeLists.txt":
        return f"# {LINE}\n"
    return None


def sources(root):
    listed = subprocess.run(["git", "ls-files"], cwd=root, capture_output=True, text=True,
                            check=True).stdout.split()
    for path in listed:
        # Vendored and generated files, and fuzz corpora, are not ours to mark.
        if "node_modules/" in path or path.startswith("site/vendor/") or "/corpus/" in path:
            continue
        if path.endswith(".min.js"):
            continue
        comment = comment_for(path)
        if comment:
            yield path, comment


def main():
    args = [a for a in sys.argv[1:] if a != "--check"]
    check = "--check" in sys.argv[1:]
    root = args[0] if args else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    missing = []
    for path, comment in sources(root):
        full = os.path.join(root, path)
        with open(full, encoding="utf-8") as f:
            text = f.read()
        if LINE in text[:400]:
            continue
        if check:
            missing.append(path)
            continue
        if text.startswith("#!"):
            first, rest = text.split("\n", 1)
            text = first + "\n" + comment + rest
        else:
            text = comment + text
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
    for path in missing:
        print(f"{path}: no SPDX licence line")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
