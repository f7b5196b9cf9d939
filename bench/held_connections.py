#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What a held connection costs quaxel-host in memory: N connections that
connect and send nothing, send part of a request head, send a whole POST
head whose body has not started, or such a head and 40 KiB of its body (the
host waits for its 48 KiB read-ahead); the host's resident set before, while
they are held, and after they closed.

    bench/held_connections.py [--build-dir build-bench] [--connections 8000]
                              [--kinds idle,head,post,body]

The host is the Release build's quaxel-host with the echo fixture extension
mounted at /echo (build with -DCMAKE_BUILD_TYPE=Release; the sanitizers'
shadow memory makes the figures meaningless). Its deadlines are raised so
that nothing is closed while it is measured. Prints one row per kind: KiB per
held connection (resident set while held minus before, over N) and what was
still resident after every connection closed. Everything it starts it
stops."""

import argparse
import os
import resource
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness.processes import start_host_on_free_port  # noqa: E402

KINDS = {
    "idle": b"",
    "head": b"POST /echo HTTP/1.1\r\nHost: bench\r\nContent-Type: application/octet-stream\r\nContent-Le",
    "post": (b"POST /echo HTTP/1.1\r\nHost: bench\r\nContent-Type: application/octet-stream\r\n"
             b"Content-Length: 1048576\r\n\r\n"),
    # 40 KiB of the body: held on the loop, short of the 48 KiB read-ahead.
    "body": (b"POST /echo HTTP/1.1\r\nHost: bench\r\nContent-Type: application/octet-stream\r\n"
             b"Content-Length: 1048576\r\n\r\n" + b"b" * 40960),
}
# Long enough that no held connection reaches a deadline while measured;
# every connection comes from one address, which may hold them all.
HOST_ARGS = ["--header-timeout", "600", "--body-timeout", "600", "--min-body-rate", "0",
             "--keepalive-timeout", "600", "--max-connections-per-client", "1000000"]


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise SystemExit("no VmRSS")


def settled_rss(pid, seconds=1.5):
    """The resident set once it has stopped changing for a moment."""
    last = rss_kib(pid)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        time.sleep(seconds)
        now = rss_kib(pid)
        if abs(now - last) < 64:
            return now
        last = now
    return last


def connections_of(pid):
    count = 0
    for entry in os.listdir(f"/proc/{pid}/fd"):
        try:
            count += os.readlink(f"/proc/{pid}/fd/{entry}").startswith("socket:")
        except FileNotFoundError:
            pass  # closed meanwhile
    return count


def start_host(binary, extension):
    return start_host_on_free_port(
        [binary, "--listen", "127.0.0.1:0", "--extension", f"/echo={extension}",
         "--log", "/dev/null", "--error-log", "/dev/null", *HOST_ARGS])


def stop_host(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def warm_up(port):
    """One whole request, so that what the first request allocates once is
    in the figure before."""
    with socket.create_connection(("127.0.0.1", port)) as sock:
        sock.sendall(b"POST /echo HTTP/1.1\r\nHost: bench\r\nContent-Length: 3\r\n"
                     b"Connection: close\r\n\r\nabc")
        while sock.recv(65536):
            pass


def measure(binary, extension, kind, count):
    process, port = start_host(binary, extension)
    socks = []
    try:
        warm_up(port)
        base_sockets = connections_of(process.pid)
        before = settled_rss(process.pid)
        for _ in range(count):
            sock = socket.create_connection(("127.0.0.1", port))
            if KINDS[kind]:
                sock.sendall(KINDS[kind])
            socks.append(sock)
        deadline = time.monotonic() + 60
        while connections_of(process.pid) < base_sockets + count and time.monotonic() < deadline:
            time.sleep(0.2)
        held = settled_rss(process.pid)
        for sock in socks:
            sock.close()
        socks = []
        deadline = time.monotonic() + 60
        while connections_of(process.pid) > base_sockets and time.monotonic() < deadline:
            time.sleep(0.2)
        after = settled_rss(process.pid)
        return before, held, after
    finally:
        for sock in socks:
            sock.close()
        stop_host(process)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default="build-bench")
    parser.add_argument("--connections", type=int, default=8000)
    parser.add_argument("--kinds", default=",".join(KINDS))
    args = parser.parse_args()
    build = Path(args.build_dir)
    binary, extension = build / "host" / "quaxel-host", build / "tests" / "libecho_extension.so"
    for path in (binary, extension):
        if not path.exists():
            sys.exit(f"{path} not found: build quaxel-host and echo_extension in {build} (Release)")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    count = min(args.connections, hard - 100)
    print(f"{count} connections each; resident set of quaxel-host in MiB")
    print(f"{'kind':6} {'before':>8} {'held':>8} {'after':>8} {'KiB/conn':>9} {'kept after':>11}")
    for kind in args.kinds.split(","):
        before, held, after = measure(binary, extension, kind, count)
        print(f"{kind:6} {before / 1024:8.1f} {held / 1024:8.1f} {after / 1024:8.1f} "
              f"{(held - before) / count:9.1f} {(after - before) / 1024:9.1f} MiB", flush=True)


if __name__ == "__main__":
    main()
