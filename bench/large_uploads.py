#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Uploads past 4 GiB and what resuming costs: one large random file (5 GiB)
to quaxel-host as a one-part form, through tus in one PATCH and through the
IETF protocol in one request (the draft's optimistic creation, interop 8,
with its 104): MB/s of file bytes, CPU s and disk bytes written per file
byte of the server's process tree. Then what a resumed transfer costs beyond
its bytes (a new connection, the HEAD and the reopening append, in ms, for
tus and the IETF protocol), and what a takeover costs (a HEAD that ends a
request still hanging on the upload); and tus-js-client (Node.js) sending
1 GiB with parallelUploads: 4 against one connection.

    bench/large_uploads.py [--build-dir build-bench] [--runs 3] [--size-mib 5120]
                           [--parallel-mib 1024] [--quick]

The client (this program, on the clients' cores, bench/tus.py's) sends each
body from the file with sendfile(2); the servers run on cores of their own.
Every stored file is compared with the original; the table shows the
fastest run. Everything it starts it stops; its temp folder is removed."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import machine, settings  # noqa: E402
from harness.cores import Placement  # noqa: E402
from harness.procmon import Monitor  # noqa: E402
from harness.servers import Context, Quaxel  # noqa: E402
from tus import Connection, QuaxelTus, send_form, send_tus, sha256  # noqa: E402

TUS_CLIENT = Path(__file__).resolve().parent / "tus-node" / "client.mjs"
IETF = {"Upload-Draft-Interop-Version": "8"}
TUS = {"Tus-Resumable": "1.0.0"}
RESUMES = 50      # resumed transfers timed per protocol
TAKEOVERS = 10    # takeovers timed


def final_answer(conn):
    """The final answer on conn, past any 1xx."""
    while True:
        status, fields = conn.answer()
        if status >= 200:
            return status, fields


def send_ietf(server, path):
    """The whole file in one creation request (Upload-Complete: ?1). Returns
    (seconds, the stored file)."""
    size = os.path.getsize(path)
    conn = Connection(server.port)
    try:
        head = ("POST /upload HTTP/1.1\r\nHost: bench\r\nUpload-Draft-Interop-Version: 8\r\n"
                f"Upload-Complete: ?1\r\nUpload-Length: {size}\r\nContent-Length: {size}\r\n"
                f"Content-Disposition: attachment; filename=\"{os.path.basename(path)}\"\r\n\r\n").encode()
        with open(path, "rb") as f:
            began = time.perf_counter()
            conn.send(head, f, size)
            status, fields = final_answer(conn)
            seconds = time.perf_counter() - began
    finally:
        conn.close()
    if fields.get("quaxel-status") != "200":
        raise RuntimeError(f"IETF upload ended with {status} {fields.get('quaxel-status')}")
    return seconds, os.path.join(server.target, fields["quaxel-stored-name"])


def form_row(server, source):
    seconds, status, fields = send_form(server, source)
    if problem := server.check_answer(status, fields.get("location", "")):
        raise RuntimeError(problem)
    return seconds, os.path.join(server.target, "big.bin")


def tus_row(server, source):
    seconds, _, fields = send_tus(server, source, None)
    return seconds, server.stored(None, fields)


def measure(server, send, source, digest, runs):
    """The fastest of runs: (MB/s, s, CPU s, disk B/B over every run)."""
    size = os.path.getsize(source)
    results = []
    for _ in range(runs):
        server.clean()
        os.sync()
        with Monitor(server.roots(), server.cpu_meter) as mon:
            seconds, stored = send(server, source)
        if sha256(stored) != digest:
            raise RuntimeError("the stored file differs from the original")
        results.append((seconds, mon.cpu, mon.written))
        server.clean()
    seconds, cpu, _ = min(results)
    disk = sum(r[2] for r in results) / (size * len(results))
    return size / seconds / settings.MB, seconds, cpu, disk


def exchange(port, method, path, headers, body=b""):
    """One request on a connection of its own; (status, fields)."""
    conn = Connection(port)
    try:
        head = f"{method} {path} HTTP/1.1\r\nHost: bench\r\n"
        head += "".join(f"{k}: {v}\r\n" for k, v in headers.items())
        if body or method in ("POST", "PATCH"):
            head += f"Content-Length: {len(body)}\r\n"
        conn.sock.sendall(head.encode() + b"\r\n" + body)
        if method == "HEAD":
            # No body follows, whatever Content-Length says.
            while b"\r\n\r\n" not in conn.buffer:
                conn.buffer += conn.sock.recv(65536)
            raw = conn.buffer.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
            return int(raw[0].split()[1]), {k.strip().lower(): v.strip() for k, v in
                                            (line.split(":", 1) for line in raw[1:])}
        return final_answer(conn)
    finally:
        conn.close()


def open_upload(server, protocol, size, first):
    """An unfinished upload of size bytes holding `first` of them; its path."""
    if protocol == "tus":
        status, fields = exchange(server.port, "POST", "/upload/files/", {
            **TUS, "Upload-Length": str(size), "Upload-Metadata": "filename YmlnLmJpbg=="})
        path = urlsplit(fields["location"]).path
        status, _ = exchange(server.port, "PATCH", path, {
            **TUS, "Upload-Offset": "0", "Content-Type": "application/offset+octet-stream"}, first)
    else:
        status, fields = exchange(server.port, "POST", "/upload", {
            **IETF, "Upload-Complete": "?0", "Upload-Length": str(size),
            "Content-Disposition": 'attachment; filename="big.bin"'}, first)
        path = urlsplit(fields["location"]).path
    if status not in (201, 204):
        raise RuntimeError(f"{protocol}: the upload could not be opened ({status})")
    return path


def resume_once(server, protocol, path):
    """A resumed transfer's overhead: a HEAD on a new connection, then the
    append it opens (empty, so only its cost counts), on another. ms."""
    began = time.perf_counter()
    common = TUS if protocol == "tus" else IETF
    status, fields = exchange(server.port, "HEAD", path, common)
    if status not in (200, 204):
        raise RuntimeError(f"{protocol}: HEAD answered {status}")
    headers = {**common, "Upload-Offset": fields["upload-offset"]}
    if protocol == "tus":
        headers["Content-Type"] = "application/offset+octet-stream"
    else:
        headers.update({"Content-Type": "application/partial-upload", "Upload-Complete": "?0"})
    status, _ = exchange(server.port, "PATCH", path, headers)
    if status != 204:
        raise RuntimeError(f"{protocol}: the empty append answered {status}")
    return (time.perf_counter() - began) * 1000


def takeover_once(server, path):
    """A HEAD for an upload whose PATCH hangs halfway: ms until it is
    answered with the offset the hung request kept."""
    status, fields = exchange(server.port, "HEAD", path, TUS)
    offset = int(fields["upload-offset"])
    hung = Connection(server.port)
    try:
        hung.sock.sendall((f"PATCH {path} HTTP/1.1\r\nHost: bench\r\nTus-Resumable: 1.0.0\r\n"
                           f"Upload-Offset: {offset}\r\nContent-Type: application/offset+octet-stream\r\n"
                           f"Content-Length: {settings.MIB}\r\n\r\n").encode() + b"x" * (settings.MIB // 2))
        time.sleep(0.3)  # the host has taken the bytes; the client goes silent
        began = time.perf_counter()
        status, fields = exchange(server.port, "HEAD", path, TUS)
        took = (time.perf_counter() - began) * 1000
    finally:
        hung.close()
    if status != 200 or int(fields["upload-offset"]) != offset + settings.MIB // 2:
        raise RuntimeError(f"takeover: HEAD answered {status} {fields.get('upload-offset')}")
    return took


def tus_js(server, source, parallel):
    """tus-js-client in Node.js sending the file (8 MiB pieces); seconds
    from its start() to its onSuccess, and the stored file."""
    argv = ["node", str(TUS_CLIENT), f"http://127.0.0.1:{server.port}/upload/files/", str(source),
            str(8 * settings.MIB), str(parallel)]
    run = subprocess.run(argv, capture_output=True, text=True, timeout=900)
    lines = [json.loads(line) for line in run.stdout.splitlines() if line.startswith("{")]
    if run.returncode != 0 or not lines or lines[-1].get("quaxelStatus") != "200":
        raise RuntimeError(f"tus-js-client: {run.stdout[-300:]} {run.stderr[-300:]}")
    return lines[-1]["seconds"], os.path.join(server.target, lines[-1]["storedName"])


def random_file(path, size):
    with open(path, "wb") as f:
        for left in range(size, 0, -16 * settings.MIB):
            f.write(os.urandom(min(left, 16 * settings.MIB)))
    return sha256(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=str(Path(__file__).resolve().parents[1] / "build-bench"))
    parser.add_argument("--runs", type=int, default=settings.RUNS)
    parser.add_argument("--size-mib", type=int, default=5120)
    parser.add_argument("--parallel-mib", type=int, default=1024)
    parser.add_argument("--quick", action="store_true", help="256 MiB and 64 MiB, one run")
    args = parser.parse_args()
    if args.quick:
        args.size_mib, args.parallel_mib, args.runs = 256, 64, 1

    work = Path(tempfile.mkdtemp(prefix="quaxel-large-bench.", dir=os.environ.get("QUAXEL_BENCH_TMPDIR", "/var/tmp")))
    os.chmod(work, 0o755)
    placement = Placement()
    ctx = Context(build_dir=args.build_dir, pgid_file=str(work / "pgids"), placement=placement,
                  cgroup_prefix=f"{work.parent.name}-{work.name}")
    print(f"Cores: {placement.describe()}; servers' CPU time from "
          f"{machine.cpu_accounting(placement)}. At start: {machine.load()}", flush=True)
    placement.pin_client()
    servers = []
    try:
        form = Quaxel(ctx, str(work / "form"))
        tus = QuaxelTus(ctx, str(work / "tus"))
        servers = [form, tus]
        for server in servers:
            server.start()

        source = work / "big.bin"
        digest = random_file(source, args.size_mib * settings.MIB)
        rows = [("form upload", form, form_row), ("tus, one PATCH", tus, tus_row),
                ("IETF (interop 8), one request with its 104", tus, send_ietf)]
        print(f"\none {args.size_mib} MiB random file, the fastest of {args.runs} run(s); MB = 10^6 bytes "
              "of file; CPU s of the server's cgroup; disk B/B written per file byte\n")
        print("| row | MB/s | s | CPU s | disk B/B |")
        print("|---|--:|--:|--:|--:|")
        for title, server, send in rows:
            try:
                mbps, seconds, cpu, disk = measure(server, send, str(source), digest, args.runs)
                print(f"| {title} | {mbps:.0f} | {seconds:.2f} | {cpu:.2f} | {disk:.2f} |", flush=True)
            except (RuntimeError, OSError, KeyError) as e:
                print(f"| {title} | failed: {e} | | | |", flush=True)
        source.unlink()

        print(f"\nresumed transfer's extra cost: new connection + HEAD + the reopening (empty) append, "
              f"on a new connection each; {RESUMES} times, ms\n")
        print("| protocol | median | p90 |")
        print("|---|--:|--:|")
        for protocol in ("tus", "ietf"):
            path = open_upload(tus, protocol, 4 * settings.MIB, b"x" * settings.MIB)
            times = sorted(resume_once(tus, protocol, path) for _ in range(RESUMES))
            print(f"| {protocol} | {statistics.median(times):.2f} | {times[int(len(times) * 0.9)]:.2f} |")
        path = open_upload(tus, "tus", (TAKEOVERS + 2) * settings.MIB, b"")
        times = sorted(takeover_once(tus, path) for _ in range(TAKEOVERS))
        print(f"| takeover: a HEAD ending a PATCH that hangs ({TAKEOVERS} times) | "
              f"{statistics.median(times):.1f} | {times[int(len(times) * 0.9)]:.1f} |")
        tus.clean()

        source = work / "parallel.bin"
        digest = random_file(source, args.parallel_mib * settings.MIB)
        print(f"\ntus-js-client (Node.js, 8 MiB pieces), one {args.parallel_mib} MiB file; the fastest of "
              f"{args.runs} run(s), from start() to onSuccess\n")
        print("| client | MB/s | s | disk B/B |")
        print("|---|--:|--:|--:|")
        for parallel in (1, 4):
            title = "one connection" if parallel == 1 else f"parallelUploads: {parallel}"
            try:
                mbps, seconds, _, disk = measure(tus, lambda s, f, p=parallel: tus_js(s, f, p),
                                                 str(source), digest, args.runs)
                print(f"| {title} | {mbps:.0f} | {seconds:.2f} | {disk:.2f} |", flush=True)
            except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
                print(f"| {title} | failed: {e} | | |", flush=True)
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"\nAt end: {machine.load()}")


if __name__ == "__main__":
    main()
