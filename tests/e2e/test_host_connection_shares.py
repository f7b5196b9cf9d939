# SPDX-License-Identifier: Apache-2.0
"""Idle sockets from one address, or from a few, cannot shut another out: a
client holds at most its share of the connections (its own oldest idle one
closes for a new one), and when every place is taken the client with the
most connections gives up its oldest idle one. Scaled down (40 connections,
10 per client) against the real extension with resumable uploads: while
idle sockets that open again as soon as they close fill the host, another
address gets its form upload, its resumable piece and a static file."""

import base64
import selectors
import socket
import tempfile
import threading
import time
import unittest
from pathlib import Path

from quaxel_e2e import Host, curl, real_extension
from upload_site import UploadSite

MAX, PER_CLIENT = 40, 10
LEGIT = "127.0.0.9"
EXTENSION = real_extension()


class IdleFlood:
    """Per address, a number of sockets that connect and send nothing; one
    the host closes is opened again at once."""

    def __init__(self, port, addresses, per_address):
        self.port = port
        self.slots = [address for address in addresses for _ in range(per_address)]
        self.opened = 0
        self.closed_by_host = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join(10)

    def _open(self, address):
        sock = socket.socket()
        try:
            sock.bind((address, 0))
            sock.settimeout(2)
            sock.connect(("127.0.0.1", self.port))
        except OSError:
            sock.close()
            return None
        sock.setblocking(False)
        self.opened += 1
        return sock

    def _run(self):
        selector = selectors.DefaultSelector()
        live = {}
        missing = list(self.slots)
        while not self._stop.is_set():
            still = []
            for address in missing:
                sock = self._open(address)
                if sock:
                    live[sock] = address
                    selector.register(sock, selectors.EVENT_READ)
                else:
                    still.append(address)
            missing = still
            for key, _ in selector.select(timeout=0.01):
                sock = key.fileobj
                try:
                    if sock.recv(4096):
                        continue
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    pass
                self.closed_by_host += 1
                selector.unregister(sock)
                sock.close()
                missing.append(live.pop(sock))
        for sock in live:
            sock.close()
        selector.close()


@unittest.skipUnless(EXTENSION and Path(EXTENSION).exists(), "the extension is not built")
class ConnectionSharesTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory(prefix="qxroot-")
        Path(self.root.name, "index.html").write_text("<p>home</p>\n")
        args = ["--max-connections", str(MAX), "--max-connections-per-client", str(PER_CLIENT),
                "--header-timeout", "60", "--keepalive-timeout", "60"]
        self.site = UploadSite({"Resumable": {"Enable": "yes"}},
                               server=lambda run, **options: Host(args=args, root=self.root.name,
                                                                  **options)).__enter__()
        self.flood = None

    def tearDown(self):
        try:
            if self.flood:
                self.flood.stop()
            self.site.__exit__(None, None, None)
        finally:
            self.root.cleanup()

    def served(self, i):
        """A form upload, a resumable upload in one piece and a static file
        from the legitimate address: their statuses, and whether both
        uploads were stored."""
        source = self.site.run / "legit.txt"
        source.write_bytes(b"legit\n" * 100)
        at = ["--interface", LEGIT]
        form = curl(self.site.url(), *at, "-F", f"file=@{source};filename=form-{i}.txt")
        name = base64.b64encode(f"piece-{i}.txt".encode()).decode()
        tus = ["-H", "Tus-Resumable: 1.0.0"]
        created = curl(self.site.host.url("/upload/files/"), *at, *tus, "-X", "POST",
                       "-H", "Upload-Length: 5", "-H", f"Upload-Metadata: filename {name}")
        piece = None
        if created.status == 201:
            piece = curl(self.site.host.url(created.header("Location")), *at, *tus, "-X", "PATCH",
                         "-H", "Content-Type: application/offset+octet-stream", "-H", "Upload-Offset: 0",
                         data=b"hello").status
        page = curl(self.site.host.url("/index.html"), *at)
        def content(name):
            path = self.site.uploads / name
            return path.read_bytes() if path.exists() else None

        stored = content(f"form-{i}.txt") == source.read_bytes() and content(f"piece-{i}.txt") == b"hello"
        return {"form": form.status, "created": created.status, "piece": piece,
                "static": (page.status, page.body), "stored": stored}

    def flood_then_serve(self, addresses, per_address):
        self.flood = IdleFlood(self.site.host.port, addresses, per_address).start()
        # The host holds every place it has before the legitimate client comes.
        deadline = time.monotonic() + 10
        while self.flood.opened < MAX and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)
        got = [self.served(i) for i in range(3)]
        print(f"\n{len(addresses)} addresses x {per_address} idle sockets: the flood opened {self.flood.opened}, "
              f"the host closed {self.flood.closed_by_host}; the other address got {got}", flush=True)
        expected = {"form": 302, "created": 201, "piece": 204, "static": (200, b"<p>home</p>\n"), "stored": True}
        for i, statuses in enumerate(got):
            self.assertEqual(statuses, expected, f"round {i}")

    def test_one_address_holds_only_its_share(self):
        # 60 sockets from one address: it keeps 10, closing its own oldest.
        self.flood_then_serve(["127.0.0.2"], 60)
        self.assertGreaterEqual(self.flood.closed_by_host, 50)
        self.site.host.wait_for_log(r"127\.0\.0\.2 idle connection closed for one from 127\.0\.0\.2 "
                                    r"\(over its share of 10 connections\)")

    def test_a_few_addresses_fill_every_place(self):
        # 6 addresses at their share would take 60 places of 40: the busiest
        # give up their oldest idle sockets, to each other and to the
        # legitimate client.
        self.flood_then_serve([f"127.0.0.{2 + i}" for i in range(6)], PER_CLIENT)
        self.site.host.wait_for_log(r"idle connection closed for one from 127\.0\.0\.9 \(over 40 connections\)")

    def test_a_busy_connection_is_never_closed_for_room(self):
        # A request whose body is half sent, from the flooding address.
        upload = socket.create_connection(("127.0.0.1", self.site.host.port), source_address=("127.0.0.2", 0))
        try:
            body = b"x" * 1000
            upload.sendall(b"POST /upload/files/ HTTP/1.1\r\nHost: t\r\nTus-Resumable: 1.0.0\r\n"
                           b"Upload-Length: 5\r\nContent-Length: 1000\r\n\r\n" + body[:500])
            self.flood_then_serve(["127.0.0.2"], 60)
            upload.sendall(body[500:])
            upload.settimeout(10)
            self.assertTrue(upload.recv(4096).startswith(b"HTTP/1.1 "))
        finally:
            upload.close()


if __name__ == "__main__":
    unittest.main()
