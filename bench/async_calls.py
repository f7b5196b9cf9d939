#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Calls that read their body synchronously (ReadClient: a pool thread per
call while its body comes) against calls that read it asynchronously
(HSE_REQ_ASYNC_READ_CLIENT: no thread while it comes), on quaxel-host with
its default caps and the echo fixture extension (/echo and /echo/async),
and Quaxel's own extension, which reads asynchronously where the host
offers it (mode quaxel: multipart forms to /upload, each file stored, then
removed when the workload ends):

  burst   U uploads of S bytes at C concurrent clients from one address
          (default 1,280 x 1 MiB at 256): how many were refused (503), MB/s
  large   L concurrent uploads of M bytes (default 64 x 64 MiB): refused, MB/s
  slow    K slow bodies from 64 addresses (127.0.0.2-65), their first 64 KiB
          at once (each reaches its call) and then 1.1 KB/s; then 10
          probe uploads of 1 MiB one after another: how many were answered
          within 2 s, and the slowest (default K = 128 and 1,024)

    bench/async_calls.py [--build-dir build-bench] [--modes sync,async,quaxel]
                         [--workloads burst,large,slow] [--trust-proxy]

With --trust-proxy the host trusts 127.0.0.1 as a proxy and every upload
names one forwarded client (X-Forwarded-For), as behind a front. The host is
the Release build's (-DCMAKE_BUILD_TYPE=Release), pinned to the servers'
cores and the clients to others (harness/cores.py); figures on a shared
machine vary from run to run: take the best of several. Everything it
starts it stops."""

import argparse
import itertools
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness.cores import Placement  # noqa: E402
from harness.processes import start_host_on_free_port  # noqa: E402

PATHS = {"sync": "/echo?chunk=65536", "async": "/echo/async?chunk=65536", "quaxel": "/upload"}
BOUNDARY = "----QuaxelBench0123456789"
TAKEN = (200, 302)  # the echo's answer, Quaxel's redirect to the Ok URL
UNIQUE = itertools.count()
SLOW_RATE = 1100  # bytes/s of each slow body
SLOW_TICK = 0.1
PROBES = 10
PROBE_BOUND = 2.0


def form(path):
    """For Quaxel's extension: a multipart form of one file with a name of
    its own (the part's head, its tail), else nothing around the body."""
    if path != PATHS["quaxel"]:
        return b"", b""
    part = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"b{next(UNIQUE)}.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode()
    return part, f"\r\n--{BOUNDARY}--\r\n".encode()


def head(path, length, forwarded):
    extra = f"X-Forwarded-For: {forwarded}\r\n" if forwarded else ""
    kind = (f"multipart/form-data; boundary={BOUNDARY}" if path == PATHS["quaxel"]
            else "application/octet-stream")
    return (f"POST {path} HTTP/1.1\r\nHost: bench\r\nContent-Type: {kind}\r\n"
            f"Content-Length: {length}\r\nConnection: close\r\n{extra}\r\n").encode()


def upload(port, path, body, forwarded=None, source=None):
    """The status of one upload of body (0 when the connection failed)."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=120,
                                      source_address=(source, 0) if source else None) as sock:
            before, after = form(path)
            sock.sendall(head(path, len(before) + len(body) + len(after), forwarded) + before)
            view = memoryview(body)
            for start in range(0, len(body), 1 << 20):
                sock.sendall(view[start:start + (1 << 20)])
            sock.sendall(after)
            reply = b""
            while b"\r\n\r\n" not in reply:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                reply += chunk
            while sock.recv(65536):
                pass
        if not reply.startswith(b"HTTP/1.1 "):
            return 0
        status = int(reply.split(b" ", 2)[1])
        # Quaxel's redirect counts only when it goes to the Ok page.
        return -1 if status == 302 and b"Location: http://bench.test/ok.html" not in reply else status
    except OSError:
        return 0


def run_uploads(port, path, count, concurrent, size, forwarded):
    body = os.urandom(size)
    statuses = []
    lock = threading.Lock()
    next_index = [0]

    def worker():
        while True:
            with lock:
                if next_index[0] >= count:
                    return
                next_index[0] += 1
            status = upload(port, path, body, forwarded)
            with lock:
                statuses.append(status)

    threads = [threading.Thread(target=worker) for _ in range(concurrent)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - start
    refused = sum(1 for s in statuses if s == 503)
    failed = sum(1 for s in statuses if s not in TAKEN + (503,))
    # The bytes of the uploads taken, not of those refused.
    return refused, failed, (count - refused - failed) * size / took / 1e6


def run_slow(port, path, slow, forwarded):
    socks = []
    stop = threading.Event()
    for i in range(slow):
        source = f"127.0.0.{2 + i % 64}"
        sock = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
        # Past the read-ahead at once, so that each has its call, then a trickle.
        before, _ = form(path)
        sock.sendall(head(path, 100 << 20, f"10.0.{i % 64}.1" if forwarded else None) + before
                     + b"t" * (64 << 10))
        socks.append(sock)

    def trickle():
        piece = b"t" * int(SLOW_RATE * SLOW_TICK)
        while not stop.wait(SLOW_TICK):
            for sock in socks:
                try:
                    sock.send(piece)
                except OSError:
                    pass

    feeder = threading.Thread(target=trickle)
    feeder.start()
    try:
        time.sleep(12)  # past the bodies' first 10 s: the pace counts from then
        body = os.urandom(1 << 20)
        waits = []
        for _ in range(PROBES):
            start = time.monotonic()
            status = upload(port, path, body, forwarded)
            waits.append(time.monotonic() - start if status in TAKEN else float("inf"))
        return sum(1 for w in waits if w <= PROBE_BOUND), max(waits)
    finally:
        stop.set()
        feeder.join()
        for sock in socks:
            sock.close()


def site_folder():
    """Quaxel's configuration and target folder for one host."""
    run = Path(tempfile.mkdtemp(prefix="qxasync-"))
    (run / "uploads").mkdir()
    (run / "upload.ini").write_text(
        f"[Quaxel]\nTargetDir={run / 'uploads'}\nLogFile=none\nTraceFile=none\n"
        "[Security]\nFreeSpace=0\nMaxsize=0\n[Redirection]\nOk=http://bench.test/ok.html\n"
        "Violation=http://bench.test/violation.html\nError=http://bench.test/error.html\n")
    return run


def start_host(build, trust_proxy, placement, run):
    argv = [str(build / "host" / "quaxel-host"), "--listen", "127.0.0.1:0", "--extension",
            f"/echo={build / 'tests' / 'libecho_extension.so'}", "--extension",
            f"/upload={build / 'libquaxel.so'}", "--config-dir", f"{run}/", "--log", "/dev/null",
            "--error-log", "/dev/null"]
    if trust_proxy:
        argv += ["--trust-proxy", "127.0.0.1"]
    if placement.separate:
        argv = ["taskset", "-c", ",".join(map(str, placement.server))] + argv
    return start_host_on_free_port(argv)


def stop_host(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default="build-bench")
    parser.add_argument("--modes", default="sync,async")
    parser.add_argument("--workloads", default="burst,large,slow")
    parser.add_argument("--trust-proxy", action="store_true")
    parser.add_argument("--uploads", type=int, default=1280)
    parser.add_argument("--clients", type=int, default=256)
    parser.add_argument("--size", type=int, default=1 << 20)
    parser.add_argument("--large", type=int, default=64)
    parser.add_argument("--large-size", type=int, default=64 << 20)
    parser.add_argument("--slow", default="128,1024")
    args = parser.parse_args()
    build = Path(args.build_dir)
    placement = Placement()
    placement.pin_client()
    print(placement.describe())
    forwarded = "203.0.113.7" if args.trust_proxy else None
    print("| calls | workload | refused | failed | MB/s | probes within 2 s | slowest probe |")
    print("|---|---|---|---|---|---|---|")
    for mode in args.modes.split(","):
        path = PATHS[mode]
        for workload in args.workloads.split(","):
            cases = [int(k) for k in args.slow.split(",")] if workload == "slow" else [None]
            for slow in cases:
                run = site_folder()
                process, port = start_host(build, args.trust_proxy, placement, run)
                try:
                    if workload == "burst":
                        refused, failed, rate = run_uploads(port, path, args.uploads, args.clients, args.size,
                                                            forwarded)
                        print(f"| {mode} | {args.uploads} x {args.size >> 20} MiB at {args.clients} | "
                              f"{refused} | {failed} | {rate:.0f} | | |", flush=True)
                    elif workload == "large":
                        refused, failed, rate = run_uploads(port, path, args.large, args.large, args.large_size,
                                                            forwarded)
                        print(f"| {mode} | {args.large} x {args.large_size >> 20} MiB at once | {refused} | "
                              f"{failed} | {rate:.0f} | | |", flush=True)
                    else:
                        within, slowest = run_slow(port, path, slow, forwarded)
                        print(f"| {mode} | {slow} slow bodies, 64 addresses | | | | {within} of {PROBES} | "
                              f"{slowest:.2f} s |", flush=True)
                finally:
                    stop_host(process)
                    shutil.rmtree(run, ignore_errors=True)


if __name__ == "__main__":
    main()
