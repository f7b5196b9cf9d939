#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""System calls per small upload, counted by strace.

Starts each server as the benchmark does (bench/harness/servers.py), sends
it one untimed upload, then attaches `strace -f -c` to every process of the
server (every thread of quaxel-host: the event loop and the call pool) and
posts the small forms (a 10 KB file and two fields) from one client: each
upload on a new connection, as the load client's "close" sends them, and
then all of them on one kept-alive connection. Prints the calls per upload
by name, the stat-like calls counted together, and the target.

    bench/syscalls.py --build-dir build-bench [--uploads 100]
                      [--servers "quaxel,nginx raw spool"] [--workdir DIR]

bench/run.sh runs it after the timed workloads. It needs strace and the
right to trace the servers (root, or the same user with ptrace allowed).
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import client, settings, verify, workloads  # noqa: E402
from harness.servers import PEERS, Context, Quaxel  # noqa: E402

# Calls that look a file up by name or descriptor (the file system's
# metadata): what the target counts as stat-like.
STAT_LIKE = {"stat", "lstat", "fstat", "newfstatat", "fstatat64", "statx", "statfs", "fstatfs",
             "access", "faccessat", "faccessat2"}

# The targets: calls per small upload in the host and the extension
# together, each on a new connection, and how many of them may be stat-like.
MAX_CALLS = 40
MAX_STAT_LIKE = 3

DEFAULT_SERVERS = "quaxel,nginx raw spool"
MODES = [("new connection", True), ("kept alive", False)]

ATTACHED = re.compile(r"Process \d+ attached")
SUMMARY_LINE = re.compile(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build-dir", required=True, help="Quaxel's Release build")
    p.add_argument("--workdir", help="empty folder for inputs and servers (default: a temp folder)")
    p.add_argument("--uploads", type=int, default=100)
    p.add_argument("--servers", default=DEFAULT_SERVERS, help="comma-separated server labels")
    p.add_argument("--pgid-file", help="file that lists the servers' process groups, for a "
                   "caller that stops what is left (default: in the work folder)")
    return p.parse_args()


def group_pids(pgid):
    """Every process of the server's process group."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.getpgid(int(entry)) == pgid:
                    pids.append(int(entry))
            except ProcessLookupError:
                pass
    return sorted(pids)


def parse_summary(path):
    """{name: calls} from strace -c's table."""
    calls = {}
    with open(path) as f:
        for line in f:
            m = SUMMARY_LINE.match(line)
            if m and m.group(2) != "total":
                calls[m.group(2)] = int(m.group(1))
    return calls


class Traced:
    """strace -f -c on every process of a server, for the time of a with block."""

    def __init__(self, server, scratch):
        self.pids = group_pids(server.groups[0].pid)
        self.out = os.path.join(scratch, "strace.txt")
        self.log = os.path.join(scratch, "strace.log")
        self.calls = {}

    def __enter__(self):
        argv = ["strace", "-f", "-c", "-o", self.out]
        for pid in self.pids:
            argv += ["-p", str(pid)]
        with open(self.log, "w") as err:
            self.proc = subprocess.Popen(argv, stderr=err, stdin=subprocess.DEVNULL)
        # strace names each process once it holds all of its threads.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with open(self.log) as f:
                if len(ATTACHED.findall(f.read())) >= len(self.pids):
                    return self
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.proc.kill()
        self.proc.wait()
        with open(self.log) as f:
            raise RuntimeError("strace did not attach: " + f.read()[-300:])

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(60)
        self.calls = parse_summary(self.out)


def count(server, forms, scratch, load_client, close):
    """Calls by name over the forms; checks every answer and stored file."""
    server.clean()
    with Traced(server, scratch) as traced:
        result = client.load(load_client, server.url, forms, scratch, close=close)
    problems = [a.error or f"HTTP {a.status}" for a in result.answers
                if a.error or server.check_answer(a.status, a.location)]
    if problems:
        raise RuntimeError(f"{len(problems)} uploads failed, e.g. {problems[0]}")
    check = verify.raw_bodies if server.stores == "raw" else verify.stored_files
    if problem := check(server.spool if server.stores == "raw" else server.target, forms.uploads):
        raise RuntimeError(problem)
    return traced.calls


def per_upload(n, uploads):
    return f"{n / uploads:.2f}".rstrip("0").rstrip(".") if n else ""


def table(results, uploads):
    """Calls per upload by name, one column per server and mode."""
    columns = list(results)
    names = sorted({n for calls in results.values() for n in calls},
                   key=lambda n: (-max(results[c].get(n, 0) for c in columns), n))
    out = ["| system call | " + " | ".join(columns) + " |", "|---|" + "--:|" * len(columns)]
    for name in names:
        mark = " (stat-like)" if name in STAT_LIKE else ""
        out.append(f"| {name}{mark} | "
                   + " | ".join(per_upload(results[c].get(name, 0), uploads) for c in columns) + " |")
    stat = {c: sum(n for name, n in results[c].items() if name in STAT_LIKE) for c in columns}
    total = {c: sum(results[c].values()) for c in columns}
    out.append("| **stat-like together** | "
               + " | ".join(per_upload(stat[c], uploads) or "0" for c in columns) + " |")
    out.append("| **all calls** | " + " | ".join(per_upload(total[c], uploads) for c in columns) + " |")
    return "\n".join(out), stat, total


def run(args, work):
    ctx = Context(build_dir=os.path.abspath(args.build_dir),
                  pgid_file=args.pgid_file or os.path.join(work, "pgids"))
    open(ctx.pgid_file, "a").close()
    load_client = os.path.join(ctx.build_dir, "bench", "load_client")
    makers = {"quaxel": lambda folder: Quaxel(ctx, folder)}
    makers.update({peer.label: (lambda folder, peer=peer: peer(ctx, folder)) for peer in PEERS})
    labels = args.servers.split(",")
    if unknown := [label for label in labels if label not in makers]:
        raise RuntimeError(f"no server {unknown[0]!r}; known: {', '.join(makers)}")
    uploads, body_list = workloads._form_set(os.path.join(work, "inputs"), "form", args.uploads,
                                             settings.FORM_FILE_BYTES)
    forms = workloads.Workload("syscalls", "small forms", uploads, clients=1, body_list=body_list)
    results = {}
    for label in labels:
        folder = os.path.join(work, re.sub(r"[^a-z0-9]+", "-", label))
        scratch = os.path.join(folder, "client")
        os.makedirs(scratch)
        server = makers[label](folder)
        try:
            server.start()
            warm = workloads.warm_up(scratch)
            config = os.path.join(scratch, "warm-up.cfg")
            client.write_config(config, warm.uploads[0])
            client.send_all(server.url, [config], scratch)
            for mode, close in MODES:
                results[f"{label}, {mode}"] = count(server, forms, scratch, load_client, close)
        finally:
            server.stop()
    return results


def main():
    args = parse_args()
    with tempfile.TemporaryDirectory(dir=os.environ.get("QUAXEL_BENCH_TMPDIR", "/var/tmp"),
                                     prefix="quaxel-syscalls.") as tmp:
        work = args.workdir or tmp
        os.chmod(work, 0o755)
        try:
            results = run(args, work)
        except (RuntimeError, subprocess.TimeoutExpired) as e:
            print(f"syscalls: {e}", file=sys.stderr)
            return 1
    text, stat, total = table(results, args.uploads)
    print(f"System calls per small upload ({settings.FORM_FILE_BYTES / 1000:g} KB file and two "
          f"fields, {args.uploads} uploads from one client, every process and thread of the server "
          f"under strace -f -c):")
    print()
    print(text)
    print()
    column = "quaxel, new connection"
    if column in results:
        calls, stat_like = total[column] / args.uploads, stat[column] / args.uploads
        ok = calls <= MAX_CALLS and stat_like <= MAX_STAT_LIKE
        print(f"- system calls: Quaxel {calls:.1f} per small upload on a new connection, "
              f"{stat_like:.1f} stat-like (target <= {MAX_CALLS}, <= {MAX_STAT_LIKE} stat-like): "
              f"{'holds' if ok else '**missed**'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
