#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What the progress page costs an upload: quaxel-host with the real extension
on a loopback port, one upload at a time, the progress page on and off, at the
default pause scale (the real 3 s and 500 ms intervals).

    bench/progress.py [--build-dir build-bench] [--runs 3] [--extension LIB]

Rows: 10 MB with the page on; 64 MiB on and off at full speed; 64 MiB on and
off with the body paced at 16 MiB/s (about 4 s, longer than the first
interval, so the rewrites themselves are what is measured); a 20 KB upload
on and off; and 200 concurrent `GET /upload` with the page on while uploads
run beside them (the uploads' median and worst time, and how many of them
got 503). Each time is the median wall time from the first byte sent to the
redirect received.
Everything it starts it stops; its temp folder is removed."""

import argparse
import os
import shutil
import signal
import socket
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness.processes import start_host_on_free_port  # noqa: E402

BOUNDARY = "----QuaxelProgressBench"
MIB = 1 << 20


def body_of(size):
    head = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"b.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode()
    tail = f"\r\n--{BOUNDARY}--\r\n".encode()
    return head + b"\x5a" * size + tail


def config(run, progress):
    for folder in ("config", "uploads", "progress"):
        (run / folder).mkdir(exist_ok=True)
    (run / "config" / "upload.ini").write_text(
        f"[Quaxel]\nTargetDir={run / 'uploads'}\nLogFile={run / 'access.log'}\n"
        f"QuaxelDocRoot={run / 'progress'}\nPrefixFiles=yes\n"
        f"[UploadStatus]\nUploadStatus={'1' if progress else '0'}\n"
        "[Security]\nFreeSpace=0\n")


def start_host(binary, extension, run):
    env = dict(os.environ)
    env.pop("QUAXEL_PAUSE_SCALE", None)  # the default pace
    return start_host_on_free_port(
        [binary, "--listen", "127.0.0.1:0", "--extension", f"/upload={extension}",
         "--config-dir", str(run / "config"), "--log", str(run / "host.log")], env=env)


def upload(port, body, rate=None):
    head = (f"POST /upload HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    began = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as sock:
        sock.sendall(head)
        step = 256 * 1024
        for offset in range(0, len(body), step):
            sock.sendall(body[offset:offset + step])
            if rate:
                # Paced: this much of the body is due by now.
                due = began + (offset + step) / rate
                if due > time.monotonic():
                    time.sleep(due - time.monotonic())
        answer = b""
        while chunk := sock.recv(65536):
            answer += chunk
    elapsed = time.monotonic() - began
    if not answer.startswith(b"HTTP/1.1 302"):
        raise SystemExit(f"upload failed: {answer[:200]!r}")
    return elapsed


def get_upload(port):
    """A plain GET of the upload URL: the extension answers it (920)."""
    with socket.create_connection(("127.0.0.1", port)) as sock:
        sock.sendall(b"GET /upload HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n")
        answer = b""
        while chunk := sock.recv(65536):
            answer += chunk
    return answer[:12]


def measure_beside_gets(binary, extension, gets, uploads):
    """Uploads of 20 KB, one after the other, while `gets` GETs run at once
    beside each of them: (median s, worst s, uploads answered 503)."""
    import concurrent.futures
    times, refused = [], 0
    with tempfile.TemporaryDirectory(prefix="qx-progress-bench-") as work:
        run = Path(work)
        config(run, True)
        process, port = start_host(binary, extension, run)
        try:
            body = body_of(20_000)
            with concurrent.futures.ThreadPoolExecutor(gets + 1) as pool:
                for _ in range(uploads):
                    crowd = [pool.submit(get_upload, port) for _ in range(gets)]
                    try:
                        times.append(upload(port, body))
                    except SystemExit as failed:
                        if "503" not in str(failed):
                            raise
                        refused += 1
                    for done in crowd:
                        done.result()
        finally:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=30)
    return statistics.median(times), max(times), refused


def measure(binary, extension, size, progress, runs, rate=None):
    times = []
    with tempfile.TemporaryDirectory(prefix="qx-progress-bench-") as work:
        run = Path(work)
        config(run, progress)
        process, port = start_host(binary, extension, run)
        try:
            body = body_of(size)
            for _ in range(runs):
                times.append(upload(port, body, rate))
                shutil.rmtree(run / "uploads")
                (run / "uploads").mkdir()
        finally:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=30)
    return statistics.median(times)


def main():
    here = Path(__file__).resolve().parent
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=str(here.parent / "build-bench"))
    parser.add_argument("--extension", help="libquaxel.so to load (default: the build's)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--rows", default="10mb,64mib,64mib-paced,20kb,gets")
    args = parser.parse_args()
    build = Path(args.build_dir)
    binary = str(build / "host" / "quaxel-host")
    extension = args.extension or str(build / "libquaxel.so")
    rows = args.rows.split(",")
    print("| upload | progress on | progress off | cost |")
    print("|---|--:|--:|--:|")
    if "10mb" in rows:
        on = measure(binary, extension, 10_000_000, True, args.runs)
        print(f"| 10 MB | {on:.2f} s | | |", flush=True)
    for name, rate in (("64mib", None), ("64mib-paced", 16 * MIB)):
        if name not in rows:
            continue
        on = measure(binary, extension, 64 * MIB, True, args.runs, rate)
        off = measure(binary, extension, 64 * MIB, False, args.runs, rate)
        label = "64 MiB" + (" at 16 MiB/s" if rate else "")
        print(f"| {label} | {on:.2f} s | {off:.2f} s | {100 * (on - off) / off:+.1f} % |", flush=True)
    if "20kb" in rows:
        on = measure(binary, extension, 20_000, True, max(args.runs, 11))
        off = measure(binary, extension, 20_000, False, max(args.runs, 11))
        print(f"| 20 KB | {1000 * on:.1f} ms | {1000 * off:.1f} ms | {100 * (on - off) / off:+.1f} % |",
              flush=True)
    if "gets" in rows:
        median, worst, refused = measure_beside_gets(binary, extension, 200, 20)
        print(f"| 20 KB beside 200 concurrent GET /upload (page on) | {1000 * median:.1f} ms median, "
              f"{1000 * worst:.1f} ms worst, {refused} of 20 answered 503 | | |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
