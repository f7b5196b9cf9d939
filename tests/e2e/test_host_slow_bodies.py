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

import selectors
import socket
import threading
import time
import unittest
from collections import Counter
from pathlib import Path

from quaxel_e2e import BOUNDARY, Host, curl, echo_extension, real_extension
from test_host_async_calls import metric, wait_until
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
