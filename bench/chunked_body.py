#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What a body without a length (chunked, as `curl -T -` sends it) costs an
upload: quaxel-host with the real extension on a loopback port, one form
upload of SIZE MiB from a pipe at a time, with no Maxsize.

    bench/chunked_body.py [--build-dir build-bench] [--baseline-build DIR] [--size 200] [--runs 3]

Rows: MB/s (median wall time from the first byte sent to the redirect), the
bytes the host process wrote per body byte (`wchar` of /proc/PID/io: the
dump file, the stored file and anything else it writes), and, with Maxsize at
10 MB, how many body bytes a client had sent when the refusal reached it.
--baseline-build runs another build the same way, for a before and after.
Everything it starts it stops; its temp folder is removed."""

import argparse
import os
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness.processes import start_host_on_free_port  # noqa: E402

BOUNDARY = "----QuaxelChunkedBench"
MIB = 1 << 20


def config(run, maxsize):
    for folder in ("config", "uploads"):
        (run / folder).mkdir(exist_ok=True)
    (run / "config" / "upload.ini").write_text(
        f"[Quaxel]\nTargetDir={run / 'uploads'}\nLogFile={run / 'access.log'}\nPrefixFiles=yes\n"
        f"[UploadStatus]\nUploadStatus=0\n[Security]\nFreeSpace=0\nMaxsize={maxsize}\n")


def host_wrote(pid):
    with open(f"/proc/{pid}/io") as io:
        for line in io:
            if line.startswith("wchar:"):
                return int(line.split()[1])
    return 0


def form_start():
    return (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"b.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode()


def upload_from_pipe(port, size):
    """curl -T - with a form of size bytes of data: seconds taken."""
    began = time.monotonic()
    curl = subprocess.Popen(
        ["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-T", "-", "-H",
         f"Content-Type: multipart/form-data; boundary={BOUNDARY}", f"http://127.0.0.1:{port}/upload"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    curl.stdin.write(form_start())
    block = b"\x5a" * MIB
    for _ in range(size // MIB):
        curl.stdin.write(block)
    curl.stdin.write(f"\r\n--{BOUNDARY}--\r\n".encode())
    curl.stdin.close()
    status = curl.stdout.read().decode()
    curl.wait()
    if status != "302":
        raise SystemExit(f"upload failed: {status}")
    return time.monotonic() - began


def sent_before_refusal(port, most):
    """Body bytes a chunked form had sent when the answer reached it (at most `most`)."""
    head = (f"POST /upload HTTP/1.1\r\nHost: bench\r\nTransfer-Encoding: chunked\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n\r\n").encode()
    start = form_start()
    piece = b"\x5a" * (64 * 1024)
    sent = 0
    with socket.create_connection(("127.0.0.1", port)) as sock:
        sock.sendall(head + b"%x\r\n%s\r\n" % (len(start), start))
        while sent < most:
            try:
                sock.sendall(b"%x\r\n%s\r\n" % (len(piece), piece))
            except OSError:
                break
            sent += len(piece)
            if select.select([sock], [], [], 0)[0]:
                break
    return sent


def measure(build, size, runs):
    binary, extension = Path(build, "host", "quaxel-host"), Path(build, "libquaxel.so")
    row = {}
    for maxsize in (0, 10_000_000):
        with tempfile.TemporaryDirectory(prefix="qx-chunked-bench-") as work:
            run = Path(work)
            config(run, maxsize)
            process, port = start_host_on_free_port(
                [str(binary), "--listen", "127.0.0.1:0", "--extension", f"/upload={extension}",
                 "--config-dir", str(run / "config"), "--log", str(run / "host.log"),
                 "--max-chunked-body", str(1 << 30)])
            try:
                if maxsize == 0:
                    times, written = [], []
                    for _ in range(runs):
                        before = host_wrote(process.pid)
                        times.append(upload_from_pipe(port, size))
                        written.append((host_wrote(process.pid) - before) / size)
                        for stored in (run / "uploads").iterdir():
                            stored.unlink()
                    row["MB/s"] = size / statistics.median(times) / 1e6
                    row["B written per B"] = statistics.median(written)
                else:
                    row["sent before 600"] = sent_before_refusal(port, size)
            finally:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait(timeout=30)
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default="build-bench")
    parser.add_argument("--baseline-build")
    parser.add_argument("--size", type=int, default=200, help="MiB of data in the form")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    size = args.size * MIB
    builds = [("quaxel", args.build_dir)] + ([("quaxel (baseline)", args.baseline_build)] if args.baseline_build else [])
    print(f"A {args.size} MiB form sent without a length, median of {args.runs}")
    print(f"{'':20} {'MB/s':>8} {'B written per B':>16} {'sent before 600 (Maxsize 10 MB)':>32}")
    for label, build in builds:
        row = measure(build, size, args.runs)
        print(f"{label:20} {row['MB/s']:8.0f} {row['B written per B']:16.2f} {row['sent before 600']:32,}")


if __name__ == "__main__":
    main()
