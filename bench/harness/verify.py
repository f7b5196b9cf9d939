# SPDX-License-Identifier: Apache-2.0
"""Compares what a server stored with the files that were sent."""

import mmap
import os
import re

BLOCK = 1 << 20
FILENAME = re.compile(rb'filename="([^"]*)"')


def _same(path, data_at, size):
    """True when the file at path holds exactly the size bytes data_at(offset, n) gives."""
    with open(path, "rb") as f:
        offset = 0
        while offset < size:
            block = f.read(min(BLOCK, size - offset))
            if not block or block != data_at(offset, len(block)):
                return False
            offset += len(block)
        return f.read(1) == b""


def stored_files(target, uploads):
    """Every part stored under its file name, byte for byte, and nothing else."""
    expected = {p.filename: p for u in uploads for p in u.parts}
    present = set(os.listdir(target))
    missing = sorted(set(expected) - present)
    if missing:
        return f"{len(missing)} file(s) not stored, e.g. {missing[0]}"
    extra = sorted(present - set(expected))
    if extra:
        return f"unexpected file(s) in the target dir, e.g. {extra[0]}"
    for name, part in expected.items():
        stored = os.path.join(target, name)
        if os.path.getsize(stored) != part.size:
            return f"{name}: {os.path.getsize(stored)} bytes stored, {part.size} sent"
        with open(stored, "rb") as f:
            if not _same(part.path, lambda off, n: (f.seek(off), f.read(n))[1], part.size):
                return f"{name}: stored bytes differ from the original"
    return None


def _parts(body):
    """(filename, start, end) of each file part of a multipart body in a buffer."""
    first_line_end = body.find(b"\r\n")
    delimiter = b"\r\n" + body[:first_line_end]
    pos = first_line_end + 2
    while True:
        header_end = body.find(b"\r\n\r\n", pos)
        if header_end < 0:
            return
        m = FILENAME.search(body[pos:header_end])
        start = header_end + 4
        end = body.find(delimiter, start)
        if end < 0:
            return
        if m:
            yield m.group(1).decode(), start, end
        pos = end + len(delimiter)
        if body[pos:pos + 2] == b"--":
            return
        pos += 2


def raw_bodies(spool, uploads):
    """Each body kept whole in the spool dir carries every part intact."""
    expected = {p.filename: p for u in uploads for p in u.parts}
    seen = set()
    bodies = sorted(os.listdir(spool))
    if len(bodies) != len(uploads):
        return f"{len(bodies)} bodies kept, {len(uploads)} sent"
    for body_name in bodies:
        with open(os.path.join(spool, body_name), "rb") as f, \
                mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as body:
            for filename, start, end in _parts(body):
                part = expected.get(filename)
                if part is None or filename in seen:
                    return f"{body_name}: unexpected part {filename!r}"
                seen.add(filename)
                if end - start != part.size or not _same(
                        part.path, lambda off, n: body[start + off:start + off + n], part.size):
                    return f"{body_name}: part {filename} differs from the original"
    if len(seen) != len(expected):
        return f"{len(expected) - len(seen)} part(s) missing from the kept bodies"
    return None
