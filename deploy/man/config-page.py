#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the manual page upload.ini(5) from the README's "Configuration"
section: its opening paragraphs, its table of keys and the paragraphs after
it (the form's variables, spool files, the upload identifier's file). The README is the one place the keys are described; the
page is made from it at build time, so the two always say the same.

    config-page.py README.md OUTPUT
    config-page.py --check README.md config/config_keys.h PAGE

--check compares a page with the README and the extension's list of keys:
every key the extension reads has its row in the README's table, and every
row is an entry of the page. Exits 1 with the differences."""

import datetime
import os
import re
import shutil
import subprocess
import sys

SECTION = "## Configuration"


def configuration_section(readme):
    """The README's Configuration section up to its first subsection."""
    start = readme.index(f"\n{SECTION}\n") + len(SECTION) + 2
    end = readme.find("\n#", start)
    return readme[start:end if end >= 0 else len(readme)]


def split_row(line):
    """The cells of a table line "| a | b |", pipes inside `code` kept."""
    cells, cell, in_code = [], "", False
    for char in line.strip()[1:-1]:
        if char == "`":
            in_code = not in_code
        if char == "|" and not in_code:
            cells.append(cell.strip())
            cell = ""
        else:
            cell += char
    cells.append(cell.strip())
    return cells


def parse(section):
    """(paragraphs before the table, rows, paragraphs after it); a row is
    (section, keys cell, default cell, meaning cell)."""
    before, rows, after = [], [], []
    target = before
    for block in re.split(r"\n\s*\n", section.strip()):
        lines = block.strip().splitlines()
        if lines and all(line.startswith("|") for line in lines):
            for line in lines[2:]:  # the header and its rule
                rows.append(tuple(split_row(line)))
            target = after
        else:
            target.append(" ".join(line.strip() for line in lines))
    return before, rows, after


def row_keys(cell):
    """The key names of a row's key cell: `Ok`, `Violation`, `Error`."""
    return re.findall(r"`([^`]+)`", cell)


def roff_text(text):
    """Markdown inline text as roff: `code` bold, links as their text,
    non-ASCII as named glyphs, so that any man reads it."""
    text = re.sub(r"\[([^\]]+)\]\([^)]*\)", r"\1", text)
    text = text.replace("\\", "\\e")
    text = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", text)
    text = re.sub(r"`([^`]+)`", lambda m: "\\fB" + m.group(1).replace("-", "\\-") + "\\fR", text)
    text = "".join(ch if ord(ch) < 128 else f"\\[u{ord(ch):04X}]" for ch in text)
    # A line must not start with a control character.
    return re.sub(r"(?m)^([.'])", r"\\&\1", text)


def entry_line(keys, default):
    """The tag line of a key's entry: its names and its default."""
    return f"{roff_text(keys)} (default: {roff_text(default)})"


def page(readme_text, date):
    before, rows, after = parse(configuration_section(readme_text))
    out = [
        '.TH UPLOAD.INI 5 "%s" "Quaxel" "File Formats"' % date,
        ".SH NAME",
        "upload.ini \\- configuration of the Quaxel form-upload extension",
        ".SH SYNOPSIS",
        ".I /etc/quaxel/upload.ini",
        ".SH DESCRIPTION",
    ]
    for paragraph in before:
        out += [roff_text(paragraph), ".PP"]
    out.pop()
    current = None
    for section, keys, default, meaning in rows:
        if section != current:
            current = section
            out.append(".SS [%s]" % roff_text(section.strip("`")))
        out += [".TP", entry_line(keys, default), roff_text(meaning)]
    if after:
        out.append(".SH NOTES")
        for paragraph in after:
            out += [roff_text(paragraph), ".PP"]
        out.pop()
    out += [
        ".SH FILES",
        ".TP",
        ".I /etc/quaxel/upload.ini",
        "the packaged service's configuration (mounted at \\fB/upload\\fR)",
        ".TP",
        ".I /usr/share/quaxel/upload.ini.example",
        "the annotated example it was made from",
        ".SH SEE ALSO",
        ".BR quaxel-check (8),",
        ".BR quaxel-host (8);",
        ".I /usr/share/doc/quaxel/README.md",
        "for status codes, answers for scripts and resumable uploads.",
    ]
    return "\n".join(out) + "\n"


def page_date():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    when = (datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc) if epoch
            else datetime.datetime.now(datetime.timezone.utc))
    return when.strftime("%Y-%m-%d")


def extension_keys(header_text):
    """(section, key) of every ConfigKey the extension declares."""
    return re.findall(r'ConfigKey\s+\w+\s*\{\s*"([^"]+)"\s*,\s*"([^"]+)"', header_text)


def check(readme_text, header_text, page_text):
    _, rows, _ = parse(configuration_section(readme_text))
    problems = []
    listed = {(section.strip("`"), key) for section, keys, _, _ in rows for key in row_keys(keys)}
    for section, key in extension_keys(header_text):
        if (section, key) not in listed:
            problems.append(f"[{section}] {key} has no row in the README's configuration table")
    # The entries of the keys' part: from DESCRIPTION to the next heading.
    keys_part = re.search(r"(?ms)^\.SH DESCRIPTION$(.*?)(?=^\.SH )", page_text)
    entries = re.findall(r"(?m)^\.TP\n(.*)$", keys_part.group(1) if keys_part else "")
    for _, keys, default, _ in rows:
        if entry_line(keys, default) not in entries:
            problems.append(f"the page has no entry for the README's row {keys}")
    if len(entries) != len(rows):
        problems.append(f"the page has {len(entries)} entries, the README's table {len(rows)} rows")
    if shutil.which("groff"):
        # What man would complain about while formatting it.
        formatted = subprocess.run(["groff", "-man", "-ww", "-z"], input=page_text,
                                   capture_output=True, text=True)
        problems += [f"groff: {line}" for line in formatted.stderr.splitlines()]
    return problems


def main(argv):
    if argv[:1] == ["--check"] and len(argv) == 4:
        readme, header, page_file = (open(path, encoding="utf-8").read() for path in argv[1:])
        problems = check(readme, header, page_file)
        for problem in problems:
            print(problem)
        return 1 if problems else 0
    if len(argv) == 2:
        text = page(open(argv[0], encoding="utf-8").read(), page_date())
        with open(argv[1] + ".new", "w", encoding="ascii") as out:
            out.write(text)
        os.replace(argv[1] + ".new", argv[1])
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
