# SPDX-License-Identifier: Apache-2.0
"""A default host under a crowd of idle and slow clients from 10 addresses:
1,000 connections that send nothing, 200 that send their head a byte a
second and 100 that send their body a byte every 20 s, all open at once. Legitimate requests
(a static GET and a small upload through the real extension, alternating)
are still answered at once and correctly; the slow connections are closed by
their deadlines; the host's memory stays small and its descriptors come back
to their start count."""

import os
import resource
import selectors
import socket
import tempfile
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from quaxel_e2e import Host, curl, real_extension
from upload_site import UploadSite

IDLE, SLOW_HEAD, SLOW_BODY = 1000, 200, 100
LEGIT = 20
ANSWER_WITHIN = 2.0           # seconds for each legitimate request
PEAK_RSS_LIMIT = 64 << 20     # the host's peak resident memory (VmHWM)
# The defaults the slow connections run into: the header timeout (15 s) and
# the minimum body rate (1024 B/s after 10 s of waiting), with slack for a
# loaded machine.
CLOSED_WITHIN = 45
HEADER_TIMEOUT, BODY_GRACE = 15, 10

EXTENSION = real_extension()
SANITIZED = os.environ.get("QUAXEL_SANITIZE", "OFF").upper() in ("ON", "1", "TRUE")


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def settled_descriptors(pid, timeout=10):
    """The descriptor count once it has stopped changing (a closed client's
    socket leaves the host a moment after the client's request ended)."""
    last = descriptors(pid)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.3)
        now = descriptors(pid)
        if now == last:
            return now
        last = now
    return last


def peak_rss(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM")


def raise_own_descriptor_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(needed, soft)), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class Crowd:
    """The slow and idle sockets, fed by one thread; records when and how
    each one was closed by the host."""

    def __init__(self, port):
        self.port = port
        self.socks = {"idle": [], "head": [], "body": []}
        self.replies = {}   # socket -> bytes received
        self.closed = {}    # socket -> seconds after opening
        self.opened = {}
        self._stop = threading.Event()
        self._thread = None

    def open(self):
        head = (b"GET /index.html HTTP/1.1\r\nHost: slow.test\r\nUser-Agent: slow-head\r\n"
                b"Accept: */*\r\nX-Padding: " + b"p" * 64 + b"\r\n\r\n")
        body_head = (b"POST /upload HTTP/1.1\r\nHost: slow.test\r\n"
                     b"Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000\r\n\r\n")
        for kind, count in (("idle", IDLE), ("head", SLOW_HEAD), ("body", SLOW_BODY)):
            for i in range(count):
                # From 10 addresses, each within its share of the connections
                # (one address alone would have its oldest idle ones closed).
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=10,
                                                source_address=(f"127.0.2.{1 + i % 10}", 0))
                sock.setblocking(False)
                self.opened[sock] = time.monotonic()
                self.replies[sock] = b""
                self.socks[kind].append(sock)
                if kind == "body":
                    sock.send(body_head)
        self._payload = {"head": head}
        self._thread = threading.Thread(target=self._feed, daemon=True)
        self._thread.start()

    def all(self):
        return [s for group in self.socks.values() for s in group]

    def _feed(self):
        selector = selectors.DefaultSelector()
        for sock in self.all():
            selector.register(sock, selectors.EVENT_READ)
        sent = {sock: 0 for sock in self.socks["head"]}
        next_head = next_body = time.monotonic()
        while not self._stop.is_set() and len(self.closed) < len(self.opened):
            now = time.monotonic()
            if now >= next_head:
                for sock in self.socks["head"]:
                    if sock not in self.closed and sent[sock] < len(self._payload["head"]):
                        self._send(sock, self._payload["head"][sent[sock]:sent[sock] + 1])
                        sent[sock] += 1
                next_head = now + 1
            if now >= next_body:
                for sock in self.socks["body"]:
                    if sock not in self.closed:
                        self._send(sock, b"-")
                next_body = now + 20
            for key, _ in selector.select(timeout=0.2):
                sock = key.fileobj
                try:
                    data = sock.recv(4096)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if data:
                    self.replies[sock] += data
                else:
                    self.closed[sock] = time.monotonic() - self.opened[sock]
                    selector.unregister(sock)
        selector.close()

    def _send(self, sock, data):
        try:
            sock.send(data)
        except OSError:
            pass  # closed by the host: the reader notices

    def wait_closed(self, timeout):
        self._thread.join(timeout)
        return len(self.closed) == len(self.opened)

    def close(self):
        self._stop.set()
        if self._thread:
            self._thread.join(5)
        for sock in self.all():
            sock.close()


@unittest.skipUnless(EXTENSION and Path(EXTENSION).exists(), "the extension is not built")
class SlowClientsTest(unittest.TestCase):
    def setUp(self):
        raise_own_descriptor_limit(IDLE + SLOW_HEAD + SLOW_BODY + 256)
        # A default host: no option but where it listens, logs and what it serves.
        self.site = UploadSite(server=lambda run, **options: Host(root=run / "root", **options))
        root = self.site.run / "root"
        root.mkdir()
        self.page = b"<p>still here</p>\n" * 50
        (root / "index.html").write_bytes(self.page)
        self.site.__enter__()
        self.host, self.uploads = self.site.host, self.site.uploads
        self.crowd = None

    def tearDown(self):
        try:
            if self.crowd:
                self.crowd.close()
        finally:
            self.site.__exit__(None, None, None)

    def legit(self, i):
        """One legitimate request: (seconds, ok, what went wrong)."""
        start = time.monotonic()
        if i % 2 == 0:
            response = curl(self.host.url("/index.html"), timeout=10)
            ok = response.status == 200 and response.body == self.page
        else:
            with tempfile.NamedTemporaryFile(prefix="legit-", suffix=".txt", dir=self.site.run) as f:
                f.write(f"upload {i}\n".encode() * 100)
                f.flush()
                response = curl(self.host.url("/upload"), "-F", f"file=@{f.name};filename=legit-{i}.txt",
                                timeout=10)
            ok = response.status == 302 and (response.header("Location") or "").startswith(
                "http://site.test/ok.html")
        return time.monotonic() - start, ok, f"{response.status} {response.header('Location')}"

    def test_legitimate_requests_are_answered_while_slow_clients_wait(self):
        pid = self.host.process.pid
        # Warm up: whatever the extension opens once is open before counting.
        self.assertTrue(self.legit(100)[1])
        self.assertTrue(self.legit(101)[1])
        start_fds = settled_descriptors(pid)

        self.crowd = Crowd(self.host.port)
        self.crowd.open()
        total = IDLE + SLOW_HEAD + SLOW_BODY
        deadline = time.monotonic() + 30
        while descriptors(pid) < start_fds + total and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertGreaterEqual(descriptors(pid), start_fds + total, "the crowd is not all accepted")

        # Static GETs and uploads side by side, so that all of them are done
        # well inside the slow connections' deadlines; uploads one after the
        # other (the extension takes one upload per client address at a time).
        with ThreadPoolExecutor(max_workers=2) as pool:
            gets = pool.submit(lambda: [self.legit(i) for i in range(0, LEGIT, 2)])
            uploads = pool.submit(lambda: [self.legit(i) for i in range(1, LEGIT, 2)])
            results = [r for pair in zip(gets.result(), uploads.result()) for r in pair]
        times = [seconds for seconds, _, _ in results]
        for i, (seconds, ok, what) in enumerate(results):
            self.assertTrue(ok, f"request {i}: {what}")
            self.assertLess(seconds, ANSWER_WITHIN, f"request {i} took {seconds:.2f} s")
        held = descriptors(pid)

        self.assertTrue(self.crowd.wait_closed(CLOSED_WITHIN),
                        f"{len(self.crowd.opened) - len(self.crowd.closed)} slow connections still open")
        for sock in self.crowd.socks["head"]:
            self.assertTrue(self.crowd.replies[sock].startswith(b"HTTP/1.1 408 "), self.crowd.replies[sock][:80])
        for sock in self.crowd.socks["body"]:
            self.assertTrue(self.crowd.replies[sock].startswith(b"HTTP/1.1 408 "), self.crowd.replies[sock][:80])
        for sock in self.crowd.socks["idle"]:
            self.assertEqual(self.crowd.replies[sock], b"")
        # Closed by their deadlines, not before: until then they were all open
        # beside the legitimate requests.
        for kind, deadline in (("idle", HEADER_TIMEOUT), ("head", HEADER_TIMEOUT), ("body", BODY_GRACE)):
            earliest = min(self.crowd.closed[sock] for sock in self.crowd.socks[kind])
            self.assertGreater(earliest, deadline * 0.9, f"{kind} connections closed too early")
        self.crowd.close()

        deadline = time.monotonic() + 10
        while descriptors(pid) != start_fds and time.monotonic() < deadline:
            time.sleep(0.1)
        end_fds = settled_descriptors(pid)
        rss = peak_rss(pid)
        closed = sorted(self.crowd.closed.values())
        print(f"\nslow clients: answers {min(times):.3f}..{max(times):.3f} s "
              f"(mean {sum(times) / len(times):.3f} s); host descriptors {start_fds} at start, "
              f"{held} with the crowd, {end_fds} after; peak RSS {rss / (1 << 20):.1f} MiB; "
              f"slow connections closed after {closed[0]:.1f}..{closed[-1]:.1f} s", flush=True)
        self.assertEqual(end_fds, start_fds, "descriptors leaked")
        if SANITIZED:
            # Shadow memory and quarantine of the sanitizers make RSS meaningless here.
            self.assertLess(rss, 1 << 30)
        else:
            self.assertLess(rss, PEAK_RSS_LIMIT)


if __name__ == "__main__":
    unittest.main()
