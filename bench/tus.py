#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Resumable uploads (tus) against the form upload, the ceiling, the
reference tus server and the physical limit, all sent by one client: one
large random file sent to quaxel-host as a form, through the tus protocol in
one PATCH and in 8 MiB pieces, to the reference tus server (@tus/server with
@tus/file-store, one process, bench/tus-node) the same two ways, to the
nginx raw spool (the ceiling) as the same form, and as the same form's bytes
through loopback into a file with socat (the physical limit). MB/s of file
bytes, CPU s and disk bytes written per body byte of the server's process
tree, as bench.py measures them.

    bench/tus.py [--build-dir build-bench] [--runs 3] [--size-mib 1024] [--quick]

The client (this program, on the clients' cores) sends each body from the
file with sendfile(2) on one kept-alive connection: a form as its part's
head, the file and the closing delimiter; a tus upload as one creation
request and its pieces. The time runs from the first request (or the
connection, for socat) to the answer to the last one (or socat's close).
Every stored file is compared with the original. Rows run in rounds (each
round every row once, starting one row later than the round before); `sync`
before every run; the table shows the fastest run. A run in which the ceiling comes out below the form upload, which
parses the body and writes it twice, is refused (exit status 3); the tus rows
do the ceiling's work per byte (one receive, one write) and are compared
with it, not held below it. Everything
it starts it stops; its temp folder is removed."""

import argparse
import base64
import hashlib
import os
import shutil
import socket
import sys
import tempfile
import time
from pathlib import Path
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import machine, report, settings  # noqa: E402
from harness.cores import Placement  # noqa: E402
from harness.procmon import Monitor  # noqa: E402
from harness.processes import wait_listening  # noqa: E402
from harness.servers import BENCH_DIR, Context, NginxSpool, Quaxel, Server  # noqa: E402

PIECE = 8 * settings.MIB
FIELD, FILENAME = "file", "big.bin"


class QuaxelTus(Quaxel):
    """quaxel-host with [Resumable] Enable=yes; the file is stored by a rename."""

    label = "quaxel tus"
    tus_path = "/upload/files/"

    def _site(self):
        docroot, confdir = super()._site()
        with open(os.path.join(confdir, "upload.ini"), "a") as f:
            f.write("[Resumable]\nEnable=yes\n")
        return docroot, confdir

    def clean(self):
        super().clean()  # the store is TargetDir/.resumable: emptied with it

    def stored(self, location, fields):
        if fields.get("quaxel-status") != "200":
            raise RuntimeError(f"tus upload ended with {fields.get('quaxel-status')}")
        return os.path.join(self.target, fields["quaxel-stored-name"])


class TusNode(Server):
    """The reference tus server: @tus/server with @tus/file-store, one
    process, as its README's standalone example (bench/tus-node/server.mjs).
    Each upload is stored in the target dir under its id."""

    label = "@tus/server"
    tus_path = "/files"

    def start(self):
        self._launch("node", ["node", os.path.join(BENCH_DIR, "tus-node", "server.mjs"),
                              "127.0.0.1", str(self.port), self.target])
        wait_listening(self.port, self.groups, self.label)

    def stored(self, location, fields):
        return os.path.join(self.target, location.rstrip("/").rsplit("/", 1)[1])


class PhysicalLimit(Server):
    """The same bytes through loopback into a file with a plain tool: socat
    writes what each connection sends into one file of the spool dir, in
    1 MiB reads, and closes when the sender has finished."""

    label = "socat into a file"
    stores = "raw"

    def start(self):
        self._launch("socat", ["socat", "-u", "-b", str(settings.MIB),
                               f"TCP-LISTEN:{self.port},bind=127.0.0.1,reuseaddr,fork",
                               f"CREATE:{os.path.join(self.spool, 'body')}"])
        wait_listening(self.port, self.groups, self.label)


class Connection:
    """One kept-alive HTTP/1.1 connection; bodies go out with sendfile(2)."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def send(self, before, file, size, after=b""):
        """before, then size bytes of the file, then after."""
        self.sock.sendall(before)
        if size:
            self.sock.sendfile(file, 0, size)
        if after:
            self.sock.sendall(after)

    def request(self, method, path, headers, file=None, offset=0, count=0):
        head = f"{method} {path} HTTP/1.1\r\nHost: bench\r\n"
        head += "".join(f"{k}: {v}\r\n" for k, v in headers.items())
        head += f"Content-Length: {count}\r\n\r\n"
        self.sock.sendall(head.encode())
        if count:
            self.sock.sendfile(file, offset, count)
        return self.answer()

    def answer(self):
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("connection closed before an answer")
            self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = raw.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        fields = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
        if fields.get("transfer-encoding", "").lower() == "chunked":
            while True:  # skip the chunks up to the last, empty one
                size = int(self._line().split(";")[0], 16)
                self._take(size + 2)
                if size == 0:
                    break
        else:
            self._take(int(fields.get("content-length", "0")))
        return status, fields

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed in an answer")
        self.buffer += chunk

    def _line(self):
        while b"\r\n" not in self.buffer:
            self._fill()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode("latin-1")

    def _take(self, count):
        while len(self.buffer) < count:
            self._fill()
        self.buffer = self.buffer[count:]


def form_framing(size):
    """The bytes before and after the file in a one-part form body, as a
    browser frames it."""
    boundary = settings.FORM_BOUNDARY
    before = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{FIELD}\"; "
              f"filename=\"{FILENAME}\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()
    return before, f"\r\n--{boundary}--\r\n".encode()


def send_form(server, path):
    """The file as a one-part form in one POST. Returns (seconds, answer)."""
    size = os.path.getsize(path)
    before, after = form_framing(size)
    u = urlsplit(server.url)
    head = (f"POST {u.path} HTTP/1.1\r\nHost: {u.netloc}\r\nContent-Type: multipart/form-data; "
            f"boundary={settings.FORM_BOUNDARY}\r\n"
            f"Content-Length: {len(before) + size + len(after)}\r\n\r\n").encode()
    conn = Connection(server.port)
    try:
        with open(path, "rb") as f:
            began = time.perf_counter()
            conn.send(head + before, f, size, after)
            status, fields = conn.answer()
            return time.perf_counter() - began, status, fields
    finally:
        conn.close()


def send_tus(server, path, piece):
    """Creates the upload and sends the file in pieces of `piece` bytes (None:
    one PATCH). Returns (seconds, the upload's location, the last answer's
    fields)."""
    size = os.path.getsize(path)
    name = base64.b64encode(os.path.basename(path).encode()).decode()
    tus = Connection(server.port)
    version = {"Tus-Resumable": "1.0.0"}
    try:
        began = time.perf_counter()
        status, fields = tus.request("POST", server.tus_path, {
            **version, "Upload-Length": str(size), "Upload-Metadata": f"filename {name}"})
        if status != 201:
            raise RuntimeError(f"creation answered {status}")
        location = urlsplit(fields["location"]).path
        with open(path, "rb") as f:
            offset = 0
            while offset < size:
                count = min(piece or size, size - offset)
                status, fields = tus.request("PATCH", location, {
                    **version, "Upload-Offset": str(offset),
                    "Content-Type": "application/offset+octet-stream"}, f, offset, count)
                if status != 204:
                    raise RuntimeError(f"piece at {offset} answered {status}")
                offset += count
        return time.perf_counter() - began, location, fields
    finally:
        tus.close()


def send_raw(server, path):
    """The form body's bytes over one connection, nothing else; the time
    runs until the receiver has written them and closed."""
    size = os.path.getsize(path)
    before, after = form_framing(size)
    conn = Connection(server.port)
    try:
        with open(path, "rb") as f:
            began = time.perf_counter()
            conn.send(before, f, size, after)
            conn.sock.shutdown(socket.SHUT_WR)
            while conn.sock.recv(65536):
                pass
            return time.perf_counter() - began
    finally:
        conn.close()


def sha256(path, offset=0, size=None):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        f.seek(offset)
        left = os.path.getsize(path) - offset if size is None else size
        while left > 0:
            block = f.read(min(settings.MIB, left))
            if not block:
                break
            digest.update(block)
            left -= len(block)
    return digest.hexdigest()


def kept_body(server, size, digest):
    """The one body a raw server kept, checked: the form's framing around
    the file's bytes."""
    kept = [os.path.join(server.spool, n) for n in os.listdir(server.spool)]
    kept = [k for k in kept if os.path.getsize(k)]  # socat's file of a probe connection
    before, after = form_framing(size)
    if len(kept) != 1 or os.path.getsize(kept[0]) != len(before) + size + len(after):
        raise RuntimeError(f"{server.label}: no whole body kept")
    if sha256(kept[0], len(before), size) != digest:
        raise RuntimeError(f"{server.label}: the kept file part differs from the original")


class Row:
    def __init__(self, title, server, send, does_more=False):
        self.title, self.server, self.send = title, server, send
        # More work per byte than the ceiling (a parse, a second write):
        # such a row coming out faster than the ceiling refuses the run.
        self.does_more = does_more
        self.runs = []  # (seconds, file bytes, cpu, written)
        self.error = None


def run_row(row, source, digest):
    server = row.server
    server.clean()
    os.sync()
    size = os.path.getsize(source)
    with Monitor(server.roots(), server.cpu_meter) as mon:
        seconds, stored = row.send(server, source)
    if stored is None:
        kept_body(server, size, digest)
    elif sha256(stored) != digest:
        raise RuntimeError(f"{row.title}: the stored file differs from the original")
    row.runs.append((seconds, size, mon.cpu, mon.written))
    server.clean()


def form_sender(server, source):
    seconds, status, fields = send_form(server, source)
    if problem := server.check_answer(status, fields.get("location", "")):
        raise RuntimeError(f"{server.label}: {problem}")
    return seconds, None if server.stores == "raw" else os.path.join(server.target, FILENAME)


def tus_sender(piece):
    def send(server, source):
        seconds, location, fields = send_tus(server, source, piece)
        return seconds, server.stored(location, fields)
    return send


def raw_sender(server, source):
    return send_raw(server, source), None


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
    placement = Placement()
    ctx = Context(build_dir=args.build_dir, pgid_file=str(work / "pgids"), placement=placement,
                  cgroup_prefix=f"{work.parent.name}-{work.name}")
    print(f"Cores: {placement.describe()}; servers' CPU time from "
          f"{machine.cpu_accounting(placement)}. At start: {machine.load()}", flush=True)
    placement.pin_client()
    rows = []
    try:
        source = str(work / FILENAME)
        with open(source, "wb") as f:
            for left in range(size, 0, -16 * settings.MIB):
                f.write(os.urandom(min(left, 16 * settings.MIB)))
        digest = sha256(source)
        form = Quaxel(ctx, str(work / "form"))
        tus = QuaxelTus(ctx, str(work / "tus"))
        node = TusNode(ctx, str(work / "tus-node"))
        spool = NginxSpool(ctx, str(work / "spool"))
        limit = PhysicalLimit(ctx, str(work / "socat"))
        pieces = f"in {PIECE // settings.MIB} MiB pieces"
        rows = [
            Row("quaxel, form upload", form, form_sender, does_more=True),
            Row("quaxel, tus in one PATCH", tus, tus_sender(None)),
            Row(f"quaxel, tus {pieces}", tus, tus_sender(PIECE)),
            Row("@tus/server + @tus/file-store, one PATCH", node, tus_sender(None)),
            Row(f"@tus/server + @tus/file-store, {pieces}", node, tus_sender(PIECE)),
            Row(f"{report.SHOWN[report.RAW]}, the same form", spool, form_sender),
            Row("physical limit: the form's bytes into a file (socat)", limit, raw_sender),
        ]
        for server in (form, tus, node, spool, limit):
            server.start()
        for round_ in range(args.runs):
            for i in range(len(rows)):
                row = rows[(i + round_) % len(rows)]
                if row.error:
                    continue
                try:
                    run_row(row, source, digest)
                except (RuntimeError, OSError) as e:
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
            table.append((row, None))
            continue
        # The fastest run: other work on the machine only ever slows one down.
        seconds, body, cpu, _ = min(row.runs, key=lambda r: r[0])
        mbps = body / seconds / settings.MB
        disk = sum(r[3] for r in row.runs) / sum(r[1] for r in row.runs)
        table.append((row, (mbps, seconds, cpu, disk)))
        if row.server is spool:
            ceiling = mbps
    print(f"\none {args.size_mib} MiB random file, the fastest of {args.runs} run(s); every row sent by "
          f"the same sendfile client; MB = 10^6 bytes of file; CPU s of the server's cgroup\n")
    print("| row | MB/s | s | CPU s | disk B/B | of the ceiling |")
    print("|---|--:|--:|--:|--:|--:|")
    for row, numbers in table:
        if numbers is None:
            print(f"| {row.title} | failed: {row.error} | | | | |")
            continue
        mbps, seconds, cpu, disk = numbers
        share = f"{mbps / ceiling:.2f}x" if ceiling else ""
        print(f"| {row.title} | {mbps:.0f} | {seconds:.2f} | {cpu:.2f} | {disk:.2f} | {share} |")
    faster = [f"{row.title} {numbers[0]:.0f} MB/s" for row, numbers in table
              if numbers and ceiling and row.does_more and numbers[0] > ceiling]
    if faster:
        print(f"\ntus: this run is refused: the ceiling ({ceiling:.0f} MB/s) came out below "
              f"a row that does more work: {'; '.join(faster)}", file=sys.stderr)
        return 3
    return 1 if any(numbers is None for _, numbers in table) else 0


if __name__ == "__main__":
    sys.exit(main())
