# SPDX-License-Identifier: Apache-2.0
"""The machine and the peers' versions, printed above the table."""

import datetime
import os
import re
import subprocess

from .cores import CpuMeter


def _cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown CPU"


def _memory_gib():
    with open("/proc/meminfo") as f:
        kib = int(re.search(r"MemTotal:\s+(\d+)", f.read()).group(1))
    return kib / (1 << 20)


def _version(argv, pattern):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return "missing"
    m = re.search(pattern, out.stdout + out.stderr)
    return m.group(1) if m else "unknown"


def _quaxel_commit():
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    try:
        out = subprocess.run(["git", "-C", repo, "log", "-1", "--format=%h %cs %s"],
                             capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    dirty = subprocess.run(["git", "-C", repo, "status", "--porcelain", "--untracked-files=no"],
                           capture_output=True, text=True).stdout.strip()
    return (out.stdout.strip() or "unknown") + (" (with uncommitted changes)" if dirty else "")


def describe(workdir):
    fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", workdir],
                        capture_output=True, text=True).stdout.strip() or "unknown"
    versions = ", ".join([
        "nginx " + _version(["nginx", "-v"], r"nginx/(\S+)"),
        "Apache " + _version(["apache2", "-v"], r"Apache/(\S+)"),
        "PHP " + _version(["php", "-v"], r"PHP (\S+)"),
        "Node.js " + _version(["node", "--version"], r"v(\S+)"),
        "curl " + _version(["curl", "--version"], r"curl (\S+)"),
    ])
    cores = len(os.sched_getaffinity(0))
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    kernel = os.uname().release
    return (f"Run: {when}. Quaxel: {_quaxel_commit()}.\n"
            f"Machine: {cores} cores ({_cpu_model()}), {_memory_gib():.1f} GiB memory, "
            f"Linux {kernel}; temp dirs on {fs}.\nPeers: {versions}.")


def cpu_accounting(placement):
    """How the servers' CPU time is counted on this machine."""
    probe = CpuMeter(f"quaxel-bench-probe-{os.getpid()}", placement)
    probe.remove()
    return "each server's own cgroup" if probe.how == "cgroup" else probe.how


def load():
    """The load averages over 1, 5 and 15 minutes: other work on the machine
    shares its 2 cores and its disk with the servers under test."""
    with open("/proc/loadavg") as f:
        return "load average " + " ".join(f.read().split()[:3])
