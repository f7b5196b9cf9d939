#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Resumable uploads (tus) against the form upload and the ceiling: one large
random file sent to quaxel-host as a form (curl -F, as the `single`
workload), through the tus protocol in one PATCH and in 8 MiB pieces, and to
the nginx raw spool (the ceiling, curl -F). MB/s of file bytes, CPU s and
disk bytes written per body byte of the server's process tree, as bench.py
measures them.

    bench/tus.py [--build-dir build-bench] [--runs 3] [--size-mib 1024] [--quick]

The tus client sends each piece from the file with sendfile(2) on one
kept-alive connection, after one creation request; the time runs from the
creation to the answer to the last piece. Every stored file is compared with
the original. Rows run in rounds (each round every row once, starting one
row later than the round before); `sync` before every run; the table shows
medians. Everything it starts it stops; its temp folder is removed."""

import argparse
import base64
import hashlib
import os
import shutil
import socket
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import client, settings  # noqa: E402
from harness.procmon import Monitor  # noqa: E402
from harness.servers import Context, NginxSpool, Quaxel  # noqa: E402
from harness.workloads import Part, Upload  # noqa: E402

PIECE = 8 * settings.MIB


class QuaxelTus(Quaxel):
    """quaxel-host with [Resumable] Enable=yes; the file is stored by a rename."""

    label = "quaxel tus"

    def _site(self):
        docroot, confdir = super()._site()
        with open(os.path.join(confdir, "upload.ini"), "a") as f:
            f.write("[Resumable]\nEnable=yes\n")
        return docroot, confdir

    def clean(self):
        super().clean()  # the store is TargetDir/.resumable: emptied with it


class TusClient:
    """One kept-alive HTTP/1.1 connection speaking the protocol."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def request(self, method, path, headers, file=None, offset=0, count=0):
        head = f"{method} {path} HTTP/1.1\r\nHost: bench\r\nTus-Resumable: 1.0.0\r\n"
        head += "".join(f"{k}: {v}\r\n" for k, v in headers.items())
        head += f"Content-Length: {count}\r\n\r\n"
        self.sock.sendall(head.encode())
        if count:
            self.sock.sendfile(file, offset, count)
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("connection closed before an answer")
            self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = raw.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        fields = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
        length = int(fields.get("content-length", "0"))
        while len(self.buffer) < length:
            self.buffer += self.sock.recv(65536)
        self.buffer = self.buffer[length:]
        return status, fields


def send_tus(server, path, piece):
    """Creates the upload and sends the file in pieces of `piece` bytes (None:
    one PATCH). Returns (seconds, the last answer's fields)."""
    size = os.path.getsize(path)
    name = base64.b64encode(os.path.basename(path).encode()).decode()
    tus = TusClient(server.port)
    try:
        began = time.perf_counter()
        status, fields = tus.request("POST", "/upload/files/", {
            "Upload-Length": str(size), "Upload-Metadata": f"filename {name}"})
        if status != 201:
            raise RuntimeError(f"creation answered {status}")
        location = fields["location"]
        with open(path, "rb") as f:
            offset = 0
            while offset < size:
                count = min(piece or size, size - offset)
                status, fields = tus.request("PATCH", location, {
                    "Upload-Offset": str(offset), "Content-Type": "application/offset+octet-stream"},
                    f, offset, count)
                if status != 204:
                    raise RuntimeError(f"piece at {offset} answered {status}")
                offset += count
        return time.perf_counter() - began, fields
    finally:
        tus.close()


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(settings.MIB), b""):
            digest.update(block)
    return digest.hexdigest()


class Row:
    def __init__(self, title, server, send):
        self.title, self.server, self.send = title, server, send
        self.runs = []  # (seconds, body bytes, cpu, written)
        self.error = None


def run_row(row, source, digest, scratch):
    server = row.server
    server.clean()
    os.sync()
    with Monitor(server.roots()) as mon:
        seconds, body, stored = row.send(server, source, scratch)
    if stored is not None and sha256(stored) != digest:
        raise RuntimeError(f"{row.title}: the stored file differs from the original")
    row.runs.append((seconds, body, mon.cpu, mon.written))
    server.clean()


def form_sender(server, source, scratch):
    upload = Upload([Part("file", source, "big.bin", os.path.getsize(source))])
    config = os.path.join(scratch, "form.curl")
    client.write_config(config, upload)
    seconds, answers = client.send_all(server.url, [config], scratch)
    answer = answers[0]
    if problem := server.check_answer(answer.status, answer.location):
        raise RuntimeError(f"{server.label}: {problem} {answer.error}")
    if server.stores == "raw":
        kept = [os.path.join(server.spool, n) for n in os.listdir(server.spool)]
        if len(kept) != 1 or os.path.getsize(kept[0]) != answer.sent:
            raise RuntimeError("nginx kept no whole body")
        return seconds, answer.sent, None
    return seconds, answer.sent, os.path.join(server.target, "big.bin")


def tus_sender(piece):
    def send(server, source, scratch):
        seconds, fields = send_tus(server, source, piece)
        if fields.get("quaxel-status") != "200":
            raise RuntimeError(f"tus upload ended with {fields.get('quaxel-status')}")
        return seconds, os.path.getsize(source), os.path.join(server.target, fields["quaxel-stored-name"])
    return send


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=str(Path(__file__).resolve().parents[1] / "build-bench"))
    parser.add_argument("--runs", type=int, default=settings.RUNS)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--quick", action="store_true", help="64 MiB, one run")
    args = parser.parse_args()
    if args.quick:
        args.size_mib, args.runs = 64, 1
    size = args.size_mib * settings.MIB

    work = Path(tempfile.mkdtemp(prefix="quaxel-tus-bench.", dir=os.environ.get("QUAXEL_BENCH_TMPDIR", "/var/tmp")))
    os.chmod(work, 0o755)
    ctx = Context(build_dir=args.build_dir, pgid_file=str(work / "pgids"))
    rows = []
    try:
        source = str(work / "big.bin")
        with open(source, "wb") as f:
            for left in range(size, 0, -16 * settings.MIB):
                f.write(os.urandom(min(left, 16 * settings.MIB)))
        digest = sha256(source)
        scratch = str(work / "scratch")
        os.makedirs(scratch)
        form = Quaxel(ctx, str(work / "form"))
        tus = QuaxelTus(ctx, str(work / "tus"))
        spool = NginxSpool(ctx, str(work / "spool"))
        rows = [
            Row("quaxel, form upload (curl -F)", form, form_sender),
            Row("quaxel, tus in one PATCH", tus, tus_sender(None)),
            Row(f"quaxel, tus in {PIECE // settings.MIB} MiB pieces", tus, tus_sender(PIECE)),
            Row("nginx raw spool (ceiling, curl -F)", spool, form_sender),
        ]
        for server in (form, tus, spool):
            server.start()
        for round_ in range(args.runs):
            for i in range(len(rows)):
                row = rows[(i + round_) % len(rows)]
                if row.error:
                    continue
                try:
                    run_row(row, source, digest, scratch)
                except RuntimeError as e:
                    row.error = str(e)
                    print(f"{row.title}: {e}", file=sys.stderr)
    finally:
        for server in {id(r.server): r.server for r in rows}.values():
            server.stop()
        shutil.rmtree(work, ignore_errors=True)

    ceiling = None
    table = []
    for row in rows:
        if row.error or not row.runs:
            table.append((row.title, None))
            continue
        seconds = statistics.median(r[0] for r in row.runs)
        mbps = statistics.median(r[1] / r[0] / settings.MB for r in row.runs)
        cpu = statistics.median(r[2] for r in row.runs)
        disk = statistics.median(r[3] / r[1] for r in row.runs)
        table.append((row.title, (mbps, seconds, cpu, disk)))
        if row.server.stores == "raw":
            ceiling = mbps
    print(f"\none {args.size_mib} MiB random file, median of {args.runs} run(s); MB = 10^6 bytes of body\n")
    print("| row | MB/s | s | CPU s | disk B/B | of the ceiling |")
    print("|---|--:|--:|--:|--:|--:|")
    for title, numbers in table:
        if numbers is None:
            print(f"| {title} | failed | | | | |")
            continue
        mbps, seconds, cpu, disk = numbers
        share = f"{mbps / ceiling:.2f}x" if ceiling else ""
        print(f"| {title} | {mbps:.0f} | {seconds:.2f} | {cpu:.2f} | {disk:.2f} | {share} |")
    return 1 if any(numbers is None for _, numbers in table) else 0


if __name__ == "__main__":
    sys.exit(main())
