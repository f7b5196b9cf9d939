# SPDX-License-Identifier: Apache-2.0
"""What a program watching a folder with inotify sees: the events on its
names, read through the kernel's own interface (libc by ctypes).

    with FolderWatch(folder) as watch:
        ...
        watch.events()   # [("IN_CREATE", "name"), ("IN_MOVED_TO", "other"), ...]
"""

import ctypes
import os
import struct

MASKS = {
    0x00000002: "IN_MODIFY",
    0x00000004: "IN_ATTRIB",
    0x00000008: "IN_CLOSE_WRITE",
    0x00000080: "IN_MOVED_TO",
    0x00000100: "IN_CREATE",
}
_HEADER = struct.Struct("iIII")


class FolderWatch:
    def __init__(self, folder):
        self._libc = ctypes.CDLL(None, use_errno=True)
        self._fd = self._libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self._fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        mask = sum(MASKS)
        if self._libc.inotify_add_watch(self._fd, os.fsencode(folder), mask) < 0:
            error = ctypes.get_errno()
            os.close(self._fd)
            raise OSError(error, "inotify_add_watch")
        self._seen = []

    def events(self):
        """Every event so far, in order: (mask name, file name)."""
        while True:
            try:
                data = os.read(self._fd, 65536)
            except BlockingIOError:
                return list(self._seen)
            offset = 0
            while offset < len(data):
                _, mask, _, length = _HEADER.unpack_from(data, offset)
                raw = data[offset + _HEADER.size:offset + _HEADER.size + length]
                name = raw.split(b"\0", 1)[0].decode(errors="replace")
                offset += _HEADER.size + length
                for bit, label in MASKS.items():
                    if mask & bit:
                        self._seen.append((label, name))

    def close(self):
        os.close(self._fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
