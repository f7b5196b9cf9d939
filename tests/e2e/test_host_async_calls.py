# SPDX-License-Identifier: Apache-2.0
"""Extension calls that read their body asynchronously (the echo fixture's
/async: HSE_REQ_ASYNC_READ_CLIENT, HSE_STATUS_PENDING, the answer from the
completion and HSE_REQ_DONE_WITH_SESSION) hold no thread while the body
comes: many more of them than --max-calls go on at once while other
requests are served, many at once in every framing stay intact, and their
own cap (--max-pending-calls) refuses with its reason; a stalled or broken
one still fails; a client that leaves and HSE_REQ_CLOSE_CONNECTION end the
pending read with an error; a stop waits for them."""

import os
import random
import re
import signal
import threading
import time
import unittest
import urllib.request

from body_suite import post_header
from quaxel_e2e import (Host, chunked, chunked_header, connect, echo_extension, echo_fields, fnv1a, read_all,
                        read_response)

READ_AHEAD = 48 * 1024


def metric(host, name):
    with urllib.request.urlopen(host.url("/metrics"), timeout=10) as reply:
        text = reply.read().decode()
    match = re.search(rf"^{name}(?:{{[^}}]*}})? (\d+)$", text, re.M)
    return int(match.group(1)) if match else None


def wait_until(condition, what, timeout=20):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"still not {what}")
        time.sleep(0.05)


class AsyncCallTest(unittest.TestCase):
    def start_host(self, *args):
        host = Host(extensions={"/echo": echo_extension()}, args=["--metrics", "/metrics", *args]).start()
        self.addCleanup(host.close)
        return host

    def test_pending_calls_hold_no_thread(self):
        # Two threads for calls, of one client; twelve uploads half sent.
        host = self.start_host("--max-calls", "2", "--max-calls-per-client", "2")
        sessions = 12
        bodies = [os.urandom(300_000) for _ in range(sessions)]
        socks = []
        for body in bodies:
            sock = connect(host.port, timeout=30)
            sock.sendall(post_header("/echo/async?chunk=65536", len(body)) + body[:100_000])
            socks.append(sock)
        wait_until(lambda: metric(host, "quaxel_extension_calls_pending") == sessions, "all pending")
        self.assertEqual(metric(host, "quaxel_extension_calls_running"), 0)
        # Meanwhile other requests get their calls at once, none refused.
        for size in (10, 200_000):
            with connect(host.port) as probe:
                probe.sendall(post_header("/echo?chunk=4096", size) + b"p" * size)
                response, _ = read_response(probe)
            self.assertEqual(response.status, 200, response.text())
            self.assertEqual(echo_fields(response.text())["received"], str(size))
        for sock, body in zip(socks, bodies):
            with sock:
                sock.sendall(body[100_000:])
                response, _ = read_response(sock, timeout=30)
                got = echo_fields(response.text())
                self.assertEqual((got["ok"], got["received"], got["sum"]), ("1", str(len(body)), fnv1a(body)))
                # Ended with keep-conn: the connection carries the next request.
                sock.sendall(post_header("/echo/async?chunk=3", 5) + b"again")
                again, _ = read_response(sock)
                self.assertEqual(echo_fields(again.text())["sum"], fnv1a(b"again"))
        self.assertEqual(metric(host, "quaxel_unavailable_total"), 0)
        wait_until(lambda: metric(host, "quaxel_extension_calls_pending") == 0, "all ended")

    def test_many_sessions_at_once_in_every_framing(self):
        # Reads, completions, ends and clients that leave, all at once and
        # under the sanitizers (the host's close checks for their reports).
        host = self.start_host()
        results = {}

        def session(i):
            rng = random.Random(i)
            body = rng.randbytes(rng.choice([1, 70_000, 300_000, 1_500_000]))
            chunk = rng.choice([1000, 4096, 65536])
            leaves = i % 5 == 4
            with connect(host.port, timeout=60) as sock:
                if i % 3 == 0:
                    sock.sendall(chunked_header(f"/echo/async?chunk={chunk}") + chunked(body, [7000, 65536]))
                else:
                    sock.sendall(post_header(f"/echo/async?chunk={chunk}", len(body) + leaves * 100_000))
                    for start in range(0, len(body), 50_000):
                        sock.sendall(body[start:start + 50_000])
                if leaves:
                    results[i] = "left"
                    return
                response, _ = read_response(sock, timeout=60)
                got = echo_fields(response.text())
                results[i] = (got["ok"], got["received"], got["sum"]) == ("1", str(len(body)), fnv1a(body))

        threads = [threading.Thread(target=session, args=(i,)) for i in range(48)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(sorted(i for i, ok in results.items() if ok is not True and ok != "left"), [])
        self.assertEqual(len(results), 48)
        wait_until(lambda: metric(host, "quaxel_extension_calls_pending") == 0, "all ended")

    def test_pending_calls_beyond_their_cap_are_refused_and_told(self):
        host = self.start_host("--max-pending-calls", "2")
        socks = [connect(host.port, timeout=30) for _ in range(2)]
        for sock in socks:
            sock.sendall(post_header("/echo/async?chunk=65536", 1_000_000) + b"h" * 60_000)
        wait_until(lambda: metric(host, "quaxel_extension_calls_pending") == 2, "both pending")
        with connect(host.port) as sock:
            sock.sendall(post_header("/echo/async", 5) + b"extra")
            refused, _ = read_response(sock)
        self.assertEqual((refused.status, refused.header("Retry-After")), (503, "1"))
        host.wait_for_log(r"extension calls going on without a thread at their cap of 2 \(--max-pending-calls\): 503")
        self.assertEqual(metric(host, 'quaxel_unavailable_total{reason="pending_calls"}'), 1)
        for sock in socks:
            with sock:
                sock.sendall(b"h" * 940_000)
                response, _ = read_response(sock)
                self.assertEqual(echo_fields(response.text())["ok"], "1")
        # Room again once they have ended.
        wait_until(lambda: metric(host, "quaxel_extension_calls_pending") == 0, "ended")
        with connect(host.port) as sock:
            sock.sendall(post_header("/echo/async", 5) + b"extra")
            response, _ = read_response(sock)
        self.assertEqual(response.status, 200)

    def test_pending_reads_that_fail(self):
        host = self.start_host("--body-timeout", "1")
        # Stalled: the read completes with ETIMEDOUT, counted as a slow body.
        with connect(host.port) as sock:
            sock.sendall(post_header("/echo/async?chunk=1000", 1_000_000, "Connection: close\r\n")
                         + b"s" * (READ_AHEAD + 500))
            reply = read_all(sock)
        self.assertIn(b"ok=0 errno=110 received=49652 total=1000000", reply)
        host.wait_for_log(r"body read failed with 950348 of 1000000 bytes missing: Connection timed out")
        self.assertEqual(metric(host, 'quaxel_slow_clients_total{reason="body"}'), 1)
        # The framing of a body without a length breaks while a read waits: EBADMSG.
        with connect(host.port) as sock:
            sock.sendall(b"POST /echo/async?chunk=100 HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                         + b"10000\r\n" + b"c" * 0x10000 + b"\r\n")
            wait_until(lambda: metric(host, "quaxel_extension_calls_pending") == 1, "pending")
            sock.sendall(b"zz\r\n")
            reply = read_all(sock)
        self.assertIn(b"ok=0 errno=74 received=65536", reply)

    def test_close_connection_ends_a_pending_read_at_once(self):
        # The body timeout is far off: only the extension's close can end
        # the read the client leaves waiting.
        host = self.start_host("--body-timeout", "120", "--min-body-rate", "0")
        with connect(host.port, timeout=60) as sock:
            sock.sendall(post_header("/echo/async?chunk=1000&closeat=60000", 1_000_000) + b"c" * 70_000)
            try:
                data = read_all(sock, timeout=60)
            except ConnectionResetError:
                data = b""
        self.assertNotIn(b"ok=1", data)
        host.wait_for_log(r'"POST /echo/async\?chunk=1000&closeat=60000 HTTP/1\.1" \d+ \S+ "-" "-" \d+ms \S+ '
                          r'"ok=0 errno=104 received=70000')
        # The host goes on serving.
        with connect(host.port) as sock:
            sock.sendall(post_header("/echo/async?chunk=2", 3) + b"abc")
            response, _ = read_response(sock)
        self.assertEqual(echo_fields(response.text())["sum"], fnv1a(b"abc"))

    def test_stop_waits_for_pending_calls(self):
        host = Host(extensions={"/echo": echo_extension()}, args=["--metrics", "/metrics"]).start()
        try:
            body = os.urandom(500_000)
            with connect(host.port, timeout=30) as sock:
                sock.sendall(post_header("/echo/async?chunk=8192", len(body)) + body[:200_000])
                wait_until(lambda: metric(host, "quaxel_extension_calls_pending") == 1, "pending")
                host.process.send_signal(signal.SIGTERM)
                host.wait_for_log(r"stop: SIGTERM")
                sock.sendall(body[200_000:])
                response, _ = read_response(sock, timeout=30)
            got = echo_fields(response.text())
            self.assertEqual((got["ok"], got["sum"]), ("1", fnv1a(body)))
            self.assertEqual(host.process.wait(timeout=30), 0)
        finally:
            host.close()


if __name__ == "__main__":
    unittest.main()
