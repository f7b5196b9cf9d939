# SPDX-License-Identifier: Apache-2.0
"""A default host against uploads that send their bodies just above the
minimum body rate: each sends its head and the read-ahead (48 KiB) at once,
then 1.1 KB/s, and opens again whenever the host ends it. From 4 addresses
(24 connections each, beyond the 16 calls one address may run), from 64
(2 each: 128 connections, twice the 64 calls) and from 64 with 16 each
(1,024). Meanwhile a small real upload from another address every 0.5 s
(the probe) must be stored, each within 2 s. The extension reads these
bodies asynchronously: while they trickle they hold no call at all (the
host counts them as pending), so none has to give way."""

import base64
import os
import selectors
import socket
import threading
import time
import unittest
from collections import Counter
from pathlib import Path

from quaxel_e2e import BOUNDARY, Host, curl, echo_extension, real_extension
from test_host_async_calls import metric, wait_until
from test_ietf_resumable import Exchange, request
from upload_site import UploadSite

READ_AHEAD = 48 * 1024      # the host's default: what it reads before the call
LENGTH = 2_000_000          # announced: large enough to be read by the call
TRICKLE = 110               # bytes every 0.1 s: 1.1 KB/s, above the 1 KiB/s minimum
SETTLE = 3.0                # seconds for the attack to hold every call before the probes
PROBES = 14                 # one every 0.5 s
PROBE_EVERY = 0.5
STORED_WITHIN = 2.0
PROBE_ADDRESS = "127.0.0.200"

EXTENSION = real_extension()


def slow_body_head(path="/upload"):
    part = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"slow.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode()
    head = (f"POST {path} HTTP/1.1\r\nHost: slow.test\r\nContent-Length: {LENGTH}\r\n"
            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n\r\n").encode()
    return head + part + b"a" * (READ_AHEAD - len(part))


class SlowBodies:
    """The attack: per address, a number of connections, each fed by one
    thread; a connection the host answers or closes is opened again."""

    def __init__(self, port, addresses, per_address, trickle=TRICKLE, path="/upload"):
        self.port = port
        self.trickle = trickle  # bytes every 0.1 s
        self.slots = [address for address in addresses for _ in range(per_address)]
        self.answers = Counter()  # status line of each answer the host gave
        self.opened = 0
        self._first = slow_body_head(path)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join(10)

    def _open(self, address):
        sock = socket.socket()
        try:
            sock.bind((address, 0))
            sock.settimeout(5)
            sock.connect(("127.0.0.1", self.port))
            sock.sendall(self._first)
        except OSError:
            sock.close()
            return None
        sock.setblocking(False)
        self.opened += 1
        return sock

    def _run(self):
        selector = selectors.DefaultSelector()
        live = {}  # socket -> address
        missing = list(self.slots)
        next_trickle = time.monotonic()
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
            if time.monotonic() >= next_trickle:
                for sock in live:
                    try:
                        sock.send(b"a" * self.trickle)
                    except OSError:
                        pass  # the host has ended it: the reader notices
                next_trickle += 0.1
            for key, _ in selector.select(timeout=0.02):
                sock = key.fileobj
                try:
                    data = sock.recv(4096)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                self.answers[data.split(b"\r\n", 1)[0].decode(errors="replace") if data else "closed"] += 1
                selector.unregister(sock)
                sock.close()
                missing.append(live.pop(sock))
        for sock in live:
            sock.close()
        selector.close()


@unittest.skipUnless(EXTENSION and Path(EXTENSION).exists(), "the extension is not built")
class SlowBodiesTest(unittest.TestCase):
    def setUp(self):
        # A default host: 64 calls, 16 per client address, 1 KiB/s minimum
        # body rate (the metrics on, to see the calls under way without a thread).
        self.site = UploadSite(server=lambda run, **options: Host(args=["--metrics", "/metrics"], **options))
        self.site.__enter__()
        self.host, self.uploads = self.site.host, self.site.uploads
        self.probes = self.site.run / "probes"
        self.probes.mkdir()
        self.attack = None

    def tearDown(self):
        try:
            if self.attack:
                self.attack.stop()
        finally:
            self.site.__exit__(None, None, None)

    def probe(self, i):
        """One small upload from the probe address: (seconds, ok, what)."""
        path = self.probes / f"probe-{i}.txt"
        path.write_bytes(f"probe {i}\n".encode() * 200)
        start = time.monotonic()
        response = curl(self.host.url("/upload"), "--interface", PROBE_ADDRESS,
                        "-F", f"file=@{path};filename={path.name}", timeout=10)
        seconds = time.monotonic() - start
        stored = self.uploads / path.name
        location = response.header("Location") or ""
        ok = (response.status == 302 and location.startswith("http://site.test/ok.html")
              and stored.exists() and stored.read_bytes() == path.read_bytes())
        return seconds, ok, f"{response.status} {response.header('Location')}"

    def run_attack(self, addresses, per_address):
        self.attack = SlowBodies(self.host.port, addresses, per_address)
        self.attack.start()
        time.sleep(SETTLE)
        # The attack's bodies all under way (a thousand take a while to open).
        connections = len(addresses) * per_address
        wait_until(lambda: metric(self.host, "quaxel_extension_calls_pending") >= connections * 9 // 10,
                   "the slow bodies under way", timeout=60)
        pending = metric(self.host, "quaxel_extension_calls_pending")
        results = []
        start = time.monotonic()
        for i in range(PROBES):
            time.sleep(max(0.0, start + i * PROBE_EVERY - time.monotonic()))
            results.append(self.probe(i))
        self.attack.stop()
        gave_way = self.host.log().count("its call gave way")
        times = [seconds for seconds, _, _ in results]
        print(f"\nslow bodies from {len(addresses)} addresses ({connections} connections, {pending} pending): "
              f"{sum(ok for _, ok, _ in results)} of {PROBES} probes stored, "
              f"{min(times):.3f}..{max(times):.3f} s (mean {sum(times) / len(times):.3f} s); "
              f"{gave_way} calls gave way; the attack opened {self.attack.opened} connections, "
              f"answers {dict(self.attack.answers)}", flush=True)
        for i, (seconds, ok, what) in enumerate(results):
            self.assertTrue(ok, f"probe {i}: {what}")
            self.assertLess(seconds, STORED_WITHIN, f"probe {i} took {seconds:.2f} s")
        # The attack's bodies were under way, yet none held a call.
        self.assertEqual(gave_way, 0)

    def test_four_addresses(self):
        self.run_attack([f"127.0.0.{11 + i}" for i in range(4)], 24)

    def test_sixty_four_addresses(self):
        self.run_attack([f"127.0.1.{1 + i}" for i in range(64)], 2)

    def test_1024_bodies_from_sixty_four_addresses(self):
        self.run_attack([f"127.0.2.{1 + i}" for i in range(64)], 16)


class TricklingPiece:
    """One resumable piece whose body comes slowly: a tus PATCH, an IETF
    creation with its content, or an IETF append (interop 8, the progress
    104s on), each the whole of its upload."""

    SIZE = 300_000
    FIRST = 100_000  # beyond the read-ahead: the rest is read by the call

    def __init__(self, port, kind, i):
        self.kind, self.name = kind, f"{kind}-{i}.bin"
        self.data = os.urandom(self.SIZE)
        self.sent = 0
        common = {"Tus-Resumable": "1.0.0"} if kind == "tus" else {"Upload-Draft-Interop-Version": "8"}
        name = base64.b64encode(self.name.encode()).decode()
        length = {"Content-Length": str(self.SIZE)}
        self.exchange = Exchange(port)
        if kind == "tus":
            _, created = request(port, "POST", "/upload/files/", {
                **common, "Upload-Length": str(self.SIZE), "Upload-Metadata": f"filename {name}"})
            assert created.status == 201, created
            self.exchange.send_head("PATCH", created.header("Location"), {
                **common, **length, "Upload-Offset": "0", "Content-Type": "application/offset+octet-stream"})
        elif kind == "ietf-creation":
            self.exchange.send_head("POST", "/upload", {
                **common, **length, "Upload-Complete": "?1", "Upload-Length": str(self.SIZE),
                "Accept": "application/json", "Content-Disposition": f'attachment; filename="{self.name}"'})
            announced = self.exchange.response()
            assert announced.status == 104, announced
        else:
            _, created = request(port, "POST", "/upload", {
                **common, "Upload-Complete": "?0", "Upload-Length": str(self.SIZE),
                "Content-Disposition": f'attachment; filename="{self.name}"'})
            assert created.status == 201, created
            self.exchange.send_head("PATCH", created.header("Location"), {
                **common, **length, "Upload-Complete": "?1", "Upload-Offset": "0", "Accept": "application/json",
                "Content-Type": "application/partial-upload"})
        self.send(self.FIRST)

    def send(self, size):
        self.exchange.send(self.data[self.sent:self.sent + size])
        self.sent += size

    def finish(self):
        """The interim answers and the final one, once the rest is sent."""
        self.send(self.SIZE - self.sent)
        interim, final = self.exchange.final()
        self.exchange.close()
        return interim, final


@unittest.skipUnless(EXTENSION and Path(EXTENSION).exists(), "the extension is not built")
class SlowResumablePiecesTest(unittest.TestCase):
    """Resumable pieces whose bodies trickle hold no call either: three of
    each kind against a host of 2 calls (2 per address), all from the
    probe's own address; meanwhile a form upload is stored and none of them
    gives way or is refused, and each ends whole, the progress 104s told
    from the completions that read it."""

    def test_trickling_pieces_hold_no_call(self):
        args = ["--metrics", "/metrics", "--max-calls", "2", "--max-calls-per-client", "2"]
        with UploadSite({"Resumable": {"Enable": "yes"}},
                        server=lambda run, **options: Host(args=args, **options)) as site:
            port = site.host.port
            pieces = [TricklingPiece(port, kind, i) for kind in ("tus", "ietf-creation", "ietf-append")
                      for i in range(3)]
            wait_until(lambda: metric(site.host, "quaxel_extension_calls_pending") == len(pieces),
                       "every piece under way")
            self.assertEqual(metric(site.host, "quaxel_extension_calls_running"), 0)
            probe = site.run / "probe.txt"
            probe.write_bytes(b"probe\n" * 200)
            response = curl(site.host.url("/upload"), "-F", f"file=@{probe};filename={probe.name}", timeout=10)
            self.assertEqual(response.status, 302, response.text())
            self.assertEqual((site.uploads / probe.name).read_bytes(), probe.read_bytes())
            # A second of trickle: the IETF pieces are told, while still
            # pending, an offset the store keeps.
            for _ in range(12):
                for piece in pieces:
                    piece.send(1000)
                time.sleep(0.1)
            for piece in pieces:
                interim, final = piece.finish()
                offsets = [int(answer.header("Upload-Offset")) for answer in interim]
                with self.subTest(piece=piece.name):
                    self.assertEqual(final.status, 204 if piece.kind == "tus" else 200, final.text())
                    self.assertEqual(final.header("Quaxel-Stored-Name"), piece.name)
                    self.assertEqual((site.uploads / piece.name).read_bytes(), piece.data)
                    self.assertTrue(all(answer.status == 104 for answer in interim), interim)
                    if piece.kind != "tus":
                        self.assertTrue(offsets and all(0 < o < piece.SIZE for o in offsets), offsets)
            self.assertEqual(site.host.log().count("its call gave way"), 0)
            self.assertEqual(metric(site.host, "quaxel_unavailable_total"), 0)
            wait_until(lambda: metric(site.host, "quaxel_extension_calls_pending") == 0, "every piece ended")


@unittest.skipUnless(EXTENSION and Path(EXTENSION).exists(), "the extension is not built")
class BodiesAboveTheOldBarTest(unittest.TestCase):
    """Bodies at 40,000 B/s each, above the 32 KiB/s a call once had to keep
    while others waited, on a host scaled down to 8 calls (2 per address)
    and taken by 4 addresses, sent to an extension that reads its bodies on
    its call's thread (the echo fixture): the calls' share of the 24 MiB/s that holding
    every call must cost is 3 MiB/s here, so these bodies give way, and 30
    small uploads from a fifth address are all stored. (Before, 30 of 30
    got 503: 8 such bodies, 320 KB/s in all, held every call.)"""

    CALLS, PER_CLIENT, RATE, REQUESTS = 8, 2, 40_000, 30

    def test_bodies_at_40000_bytes_a_second_give_way(self):
        args = ["--max-calls", str(self.CALLS), "--max-calls-per-client", str(self.PER_CLIENT)]
        def host(run, extensions, **options):
            return Host(args=args, extensions={**extensions, "/echo": echo_extension()}, **options)

        with UploadSite(server=host) as site:
            probes = site.run / "probes"
            probes.mkdir()
            attack = SlowBodies(site.host.port, [f"127.0.0.{21 + i}" for i in range(4)], self.PER_CLIENT,
                                trickle=self.RATE // 10, path="/echo/echo")
            attack.start()
            try:
                time.sleep(SETTLE)
                statuses = Counter()
                for i in range(self.REQUESTS):
                    path = probes / f"legit-{i}.txt"
                    path.write_bytes(f"legit {i}\n".encode() * 100)
                    response = curl(site.url(), "--interface", PROBE_ADDRESS,
                                    "-F", f"file=@{path};filename={path.name}", timeout=10)
                    stored = (site.uploads / path.name).exists()
                    statuses[f"{response.status} {'stored' if stored else 'not stored'}"] += 1
                    time.sleep(0.1)
            finally:
                attack.stop()
            gave_way = site.host.log().count("its call gave way")
            print(f"\n{self.CALLS} calls held by bodies at {self.RATE} B/s: legitimate requests {dict(statuses)}; "
                  f"{gave_way} calls gave way; the attack opened {attack.opened} connections", flush=True)
            self.assertEqual(statuses, Counter({"302 stored": self.REQUESTS}))
            self.assertGreaterEqual(gave_way, self.REQUESTS)


if __name__ == "__main__":
    unittest.main()
