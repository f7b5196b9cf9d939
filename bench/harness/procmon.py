# SPDX-License-Identifier: Apache-2.0
"""What a server's process tree costs: CPU time, peak resident memory and
bytes written to storage, read from /proc."""

import os
import threading
import time

from . import settings

TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None


def _stat_fields(pid):
    text = _read(f"/proc/{pid}/stat")
    if text is None:
        return None
    # The command name may hold spaces and parentheses: split after the last ')'.
    return text[text.rfind(")") + 2:].split()


def tree(roots):
    """The pids of the roots and all their descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = _stat_fields(entry)
            if fields:
                children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [r for r in roots if os.path.exists(f"/proc/{r}")]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def cpu_seconds(pids):
    """User plus system time of the processes and of the children they reaped."""
    total = 0
    for pid in pids:
        fields = _stat_fields(pid)
        if fields:
            # utime, stime, cutime, cstime
            total += sum(int(x) for x in fields[11:15])
    return total / TICKS


def io_counters(pids):
    """(write_bytes, wchar) of the processes and the children they reaped:
    bytes whose pages they dirtied for storage (a file smaller than a page
    still dirties a whole page), and bytes they passed to write calls
    (copy_file_range included, sockets too)."""
    written = wchar = 0
    for pid in pids:
        text = _read(f"/proc/{pid}/io")
        for line in (text or "").splitlines():
            name, _, value = line.partition(":")
            if name == "write_bytes":
                written += int(value)
            elif name == "wchar":
                wchar += int(value)
    return written, wchar


def rss_bytes(pids):
    total = 0
    for pid in pids:
        text = _read(f"/proc/{pid}/statm")
        if text:
            total += int(text.split()[1]) * PAGE
    return total


class Monitor:
    """Samples the summed RSS of a process tree in a thread between start()
    and stop(), and takes CPU and I/O counters at both ends."""

    def __init__(self, roots, cpu_meter=None):
        """cpu_meter: the server's cores.CpuMeter; without one, CPU time is
        the processes' own clock ticks (which miss short-lived children's
        shares)."""
        self.roots = roots
        self.cpu_meter = cpu_meter
        self.peak_rss = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)

    def __enter__(self):
        pids = tree(self.roots)
        self._cpu0 = self._cpu(pids)
        self._io0 = io_counters(pids)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        pids = tree(self.roots)
        self.peak_rss = max(self.peak_rss, rss_bytes(pids))
        self.cpu = self._cpu(pids) - self._cpu0
        io = io_counters(pids)
        self.written = io[0] - self._io0[0]
        self.wchar = io[1] - self._io0[1]
        return False

    def _cpu(self, pids):
        return self.cpu_meter.seconds() if self.cpu_meter else cpu_seconds(pids)

    def _sample(self):
        pids, count = [], 0
        while not self._stop.is_set():
            began = time.perf_counter()
            if count % settings.TREE_RESCAN_SAMPLES == 0:
                pids = tree(self.roots)
            count += 1
            self.peak_rss = max(self.peak_rss, rss_bytes(pids))
            # Reading /proc for a tree of a thousand processes takes
            # milliseconds: the sampling must not take the CPU the server
            # under test needs, so its pauses grow with its cost.
            spent = time.perf_counter() - began
            self._stop.wait(max(settings.SAMPLE_INTERVAL_S,
                                spent * (1 / settings.SAMPLER_MAX_CPU_SHARE - 1)))
