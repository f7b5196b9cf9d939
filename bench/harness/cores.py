# SPDX-License-Identifier: Apache-2.0
"""Where the servers and the clients run, and the CPU time a server takes.

The servers run on cores of their own and the clients (curl, the load
client, the held connections, the harness itself) on others, so that a
client is never what limits a server. A server's CPU time is the busy time
of its own cgroup (cpuacct.usage, or cpu.stat's usage_usec on cgroup v2),
which counts every process and thread it forks however short-lived: summed
per-process clock ticks round each of 1,024 prefork children's share to 0.
Where no cgroup can be made, the busy time of the servers' cores from
/proc/stat stands in (it then includes whatever else ran on those cores)."""

import os

from . import settings

TICKS = os.sysconf("SC_CLK_TCK")
V1_ROOT = "/sys/fs/cgroup/cpuacct"
V2_ROOT = "/sys/fs/cgroup"


class Placement:
    """The servers' cores and the clients' cores, disjoint when the machine
    has more cores than the servers get."""

    def __init__(self, server_cores=settings.SERVER_CORES, client_cores=settings.CLIENT_CORES):
        cpus = sorted(os.sched_getaffinity(0))
        if len(cpus) > server_cores:
            self.server = cpus[-server_cores:]
            self.client = cpus[-server_cores - client_cores:-server_cores]
            self.separate = True
        else:
            self.server = self.client = cpus
            self.separate = False

    def pin_client(self):
        """Moves this process (and so every client it starts) to the
        clients' cores."""
        os.sched_setaffinity(0, self.client)

    def describe(self):
        if not self.separate:
            return (f"servers and clients share cores {_list(self.server)} (the machine has "
                    f"no more than {len(self.server)}): a client's CPU is a server's")
        return (f"servers pinned to cores {_list(self.server)}, clients (and the harness) to "
                f"cores {_list(self.client)}")


def _list(cpus):
    return ",".join(str(c) for c in cpus)


def _read(path):
    with open(path) as f:
        return f.read()


def _v2_own():
    for line in _read("/proc/self/cgroup").splitlines():
        if line.startswith("0::"):
            return V2_ROOT + line[3:].rstrip("/")
    return None


def _make_group(name):
    """A new cgroup that counts CPU time, and how to read it in seconds;
    (None, None) when none can be made here."""
    if os.path.exists(os.path.join(V1_ROOT, "cpuacct.usage")):
        path = os.path.join(V1_ROOT, name)
        try:
            os.mkdir(path)
            return path, lambda: int(_read(os.path.join(path, "cpuacct.usage"))) / 1e9
        except OSError:
            return None, None
    if os.path.exists(os.path.join(V2_ROOT, "cgroup.controllers")) and (own := _v2_own()):
        path = os.path.join(os.path.dirname(own), name)
        try:
            os.mkdir(path)
        except OSError:
            return None, None

        def usage():
            for line in _read(os.path.join(path, "cpu.stat")).splitlines():
                key, _, value = line.partition(" ")
                if key == "usage_usec":
                    return int(value) / 1e6
            return 0.0
        return path, usage
    return None, None


def _cores_busy(cpus):
    """User, nice, system, irq and softirq time of the cores, in seconds."""
    wanted = {f"cpu{c}" for c in cpus}
    busy = 0
    for line in _read("/proc/stat").splitlines():
        fields = line.split()
        if fields and fields[0] in wanted:
            busy += sum(int(x) for x in fields[1:4] + fields[6:8])
    return busy / TICKS


class CpuMeter:
    """The CPU time of one server: its processes join its cgroup as they
    start (children inherit it)."""

    def __init__(self, name, placement):
        self.placement = placement
        self.path, self._usage = _make_group(name)
        self.how = "cgroup" if self.path else f"busy time of cores {_list(placement.server)}"

    def wrap(self, argv):
        """The command line that starts a server's process on the servers'
        cores, in this cgroup (a shell that joins it, then execs the server
        under the same pid: its children inherit both)."""
        if self.placement.separate:
            argv = ["taskset", "-c", _list(self.placement.server)] + argv
        if self.path:
            argv = ["sh", "-c", 'echo $$ > "$0" && exec "$@"',
                    os.path.join(self.path, "cgroup.procs")] + argv
        return argv

    def seconds(self):
        return self._usage() if self.path else _cores_busy(self.placement.server)

    def remove(self):
        """Once every process of the server has ended."""
        if self.path:
            try:
                os.rmdir(self.path)
            except OSError:
                pass  # run.sh removes what is left
            self.path = None
