# SPDX-License-Identifier: Apache-2.0
"""Running the host: limits with their status and log line, many clients at
once, a graceful stop that lets running requests finish, log rotation, the
health path and the service manager's notices."""

import os
import re
import signal
import socket
import tempfile
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from quaxel_e2e import Host, connect, curl, echo_extension, echo_fields, read_all, read_response, real_extension


class LimitsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = Host(extensions={"/echo": echo_extension()},
                        args=["--header-timeout", "0.5",
                              "--max-header-bytes", "4096"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def test_header_block_too_large(self):
        small = curl(self.host.url("/echo/nothing"), "-H", "X-Big: " + "a" * 3000)
        self.assertEqual(small.status, 200)
        big = curl(self.host.url("/echo/nothing"), "-H", "X-Big: " + "a" * 5000)
        self.assertEqual(big.status, 431)
        self.host.wait_for_log(r"header block over 4096 bytes: 431")

    def test_slow_header_times_out_and_idle_connection_closes_quietly(self):
        with connect(self.host.port) as slow, connect(self.host.port) as idle:
            slow.sendall(b"GET /echo/nothing HTTP/1.1\r\nHost: t\r\n")
            self.assertTrue(read_all(slow).startswith(b"HTTP/1.1 408 "))
            self.assertEqual(read_all(idle), b"")
        self.host.wait_for_log(r"header block not complete within 0.5 s: 408")

    def test_malformed_requests(self):
        cases = [b"GARBAGE\r\n\r\n", b"GET /echo HTTP/1.1\r\n\r\n",  # no Host
                 b"GET /echo HTTP/1.1\r\nHost: t\r\nExpect: magic\r\n\r\n",
                 b"GET nothing HTTP/1.1\r\nHost: t\r\n\r\n",
                 b"GET /echo HTTP/1.1\r\nHost: t\r\nX-A: one\r\n\ttwo\r\n\r\n"]  # folded line
        for request in cases:
            with self.subTest(request=request):
                with connect(self.host.port) as sock:
                    sock.sendall(request)
                    reply = read_all(sock)
                self.assertRegex(reply, rb"^HTTP/1.1 4(00|17) ")

    def test_empty_lines_before_a_request_line_are_ignored(self):
        with connect(self.host.port) as sock:
            sock.sendall(b"\r\nGET /echo/nothing HTTP/1.1\r\nHost: t\r\n\r\n")
            self.assertEqual(read_response(sock)[0].status, 200)
            # A body with a line end after it, as older browsers send, then
            # the next request on the same connection, its CR and LF apart.
            sock.sendall(b"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc\r\n\r")
            first, _ = read_response(sock)
            self.assertEqual(echo_fields(first.text())["received"], "3")
            time.sleep(0.1)
            sock.sendall(b"\nGET /echo/nothing HTTP/1.1\r\nHost: t\r\n\r\n")
            self.assertEqual(read_response(sock)[0].status, 200)
        # Empty lines count towards the head's size.
        with connect(self.host.port) as sock:
            sock.sendall(b"\r\n" * 2100 + b"GET /echo/nothing HTTP/1.1\r\nHost: t\r\n\r\n")
            self.assertTrue(read_all(sock).startswith(b"HTTP/1.1 431 "))

    def test_ambiguous_body_framing_is_refused(self):
        cases = [b"Transfer-Encoding: identity\r\nContent-Length: 3\r\n",
                 b"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n",
                 b"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n",
                 b"Transfer-Encoding: gzip\r\n",
                 b"Transfer-Encoding: chunked, identity\r\n",
                 # A length on a folded line: proxies that join it otherwise read another framing.
                 b"Content-Length:\r\n 3\r\n"]
        for fields in cases:
            with self.subTest(fields=fields):
                with connect(self.host.port) as sock:
                    sock.sendall(b"POST /echo HTTP/1.1\r\nHost: t\r\n" + fields + b"\r\n3\r\nabc\r\n0\r\n\r\n")
                    reply = read_all(sock)
                self.assertRegex(reply, rb"^HTTP/1.1 400 ")
                self.assertNotIn(b"received=", reply)
        self.host.wait_for_log(r"folded header line: 400")


class ConnectionLimitTest(unittest.TestCase):
    def test_connections_over_the_limit_get_503(self):
        with Host(extensions={"/echo": echo_extension()}, args=["--max-connections", "2"]) as host:
            # These two hold both places with requests whose bodies have not
            # come (an idle one would be closed to make room).
            held = [socket.create_connection(("127.0.0.1", host.port), source_address=(f"127.0.0.{2 + i}", 0))
                    for i in range(2)]
            for sock in held:
                sock.sendall(b"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nConnection: close\r\n\r\n")
            time.sleep(0.2)
            refused = curl(host.url("/echo/nothing"))
            self.assertEqual((refused.status, refused.header("Retry-After")), (503, "1"))
            host.wait_for_log(r"127.0.0.1 over 2 connections: 503")
            held[0].sendall(b"x")
            self.assertTrue(read_all(held[0]).startswith(b"HTTP/1.1 200 OK"))
            for sock in held:
                sock.close()

    def test_an_idle_connection_is_closed_for_a_new_client(self):
        with Host(extensions={"/echo": echo_extension()}, args=["--max-connections", "2"]) as host:
            idle = [socket.create_connection(("127.0.0.1", host.port), source_address=("127.0.0.2", 0))
                    for _ in range(2)]
            time.sleep(0.2)
            self.assertEqual(curl(host.url("/echo/nothing")).status, 200)
            # The oldest idle one of the client with the most made room.
            self.assertEqual(read_all(idle[0], timeout=2), b"")
            host.wait_for_log(r"127.0.0.2 idle connection closed for one from 127.0.0.1 \(over 2 connections\)")
            idle[1].sendall(b"GET /echo/nothing HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
            self.assertTrue(read_all(idle[1]).startswith(b"HTTP/1.1 200 OK"))
            for sock in idle:
                sock.close()


class CallLimitTest(unittest.TestCase):
    def test_calls_over_the_limits_wait_briefly_then_get_503(self):
        # The test connects from a trusted proxy: X-Forwarded-For names the clients.
        with Host(extensions={"/echo": echo_extension()},
                  args=["--max-calls", "2", "--max-calls-per-client", "1", "--trust-proxy", "127.0.0.1"]) as host:
            def call(client, ms):
                return curl(host.url(f"/echo/sleep?ms={ms}"), "-H", f"X-Forwarded-For: {client}")

            with ThreadPoolExecutor(max_workers=4) as pool:
                first = pool.submit(call, "10.0.0.1", 3000)
                time.sleep(0.5)
                same_client = pool.submit(call, "10.0.0.1", 0)       # its client's one call runs
                other_client = pool.submit(call, "10.0.0.2", 0)      # a call of its own is free
                self.assertEqual(other_client.result().status, 200)
                refused = same_client.result()
                self.assertEqual((refused.status, refused.header("Retry-After")), (503, "1"))
                self.assertEqual(first.result().text(), "slept 3000\n")
            host.wait_for_log(r"no extension call free within 1 s: 503")

            # Both calls busy: a third request waits, and runs when one ends.
            with ThreadPoolExecutor(max_workers=3) as pool:
                busy = [pool.submit(call, f"10.0.1.{i}", 400) for i in range(2)]
                time.sleep(0.2)
                waited = pool.submit(call, "10.0.1.9", 0).result()
                self.assertEqual(waited.status, 200)
                self.assertEqual([b.result().status for b in busy], [200, 200])


class KeepAliveTest(unittest.TestCase):
    def test_an_idle_kept_alive_connection_is_closed_after_its_own_timeout(self):
        with Host(extensions={"/echo": echo_extension()},
                  args=["--keepalive-timeout", "0.5", "--header-timeout", "30"]) as host:
            with connect(host.port) as sock:
                sock.sendall(b"GET /echo/nothing HTTP/1.1\r\nHost: t\r\n\r\n")
                response, _ = read_response(sock)
                self.assertEqual(response.status, 200)
                start = time.monotonic()
                self.assertEqual(read_all(sock, timeout=10), b"")  # closed, nothing sent
                self.assertLess(time.monotonic() - start, 5)


class ConcurrencyTest(unittest.TestCase):
    def test_fifty_concurrent_requests_are_all_answered(self):
        with Host(extensions={"/echo": echo_extension()}) as host:
            def one(i):
                body = f"request {i}".encode() * 100
                return curl(host.url("/echo/sleep?ms=300") if i % 2 else host.url("/echo?chunk=7"),
                            data=None if i % 2 else body)
            with ThreadPoolExecutor(max_workers=50) as pool:
                responses = list(pool.map(one, range(50)))
            for i, response in enumerate(responses):
                self.assertEqual(response.status, 200, i)
                expected = "slept 300\n" if i % 2 else f"received={len(f'request {i}') * 100} "
                self.assertIn(expected, response.text())


class StopTest(unittest.TestCase):
    def test_stop_lets_running_requests_finish_then_terminates_extensions(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as work:
                mark = Path(work, "terminated")
                sleeping = Path(work, "sleeping")
                host = Host(extensions={"/echo": echo_extension()},
                            env={"ECHO_TERMINATE_MARK": str(mark), "ECHO_SLEEP_MARK": str(sleeping)})
                with host:
                    result = {}
                    running = threading.Thread(
                        target=lambda: result.update(r=curl(host.url("/echo/sleep?ms=1000"))))
                    running.start()
                    idle = connect(host.port)  # a kept-alive connection between requests
                    deadline = time.monotonic() + 10
                    while not sleeping.exists() and time.monotonic() < deadline:
                        time.sleep(0.02)
                    code = host.stop(sig)
                    running.join()
                    idle.close()
                    self.assertEqual(code, 0, host.stderr())
                    self.assertEqual((result["r"].status, result["r"].text()), (200, "slept 1000\n"))
                    self.assertEqual(mark.read_text(), "terminated flags=1\n")
                    log = host.log()
                    self.assertIn(f"stop: {sig.name}", log)
                    self.assertTrue(log.rstrip().endswith("stopped"), log)

    def test_stop_that_leaves_running_requests_exits_non_zero(self):
        with tempfile.TemporaryDirectory() as work:
            mark = Path(work, "terminated")
            sleeping = Path(work, "sleeping")
            host = Host(extensions={"/echo": echo_extension()}, args=["--shutdown-timeout", "0.5"],
                        env={"ECHO_TERMINATE_MARK": str(mark), "ECHO_SLEEP_MARK": str(sleeping)})
            with host:
                with connect(host.port) as sock:
                    sock.sendall(b"GET /echo/sleep?ms=5000 HTTP/1.1\r\nHost: t\r\n\r\n")
                    deadline = time.monotonic() + 10
                    while not sleeping.exists() and time.monotonic() < deadline:
                        time.sleep(0.02)
                    code = host.stop()
                self.assertEqual(code, 3, host.stderr())
                self.assertFalse(mark.exists(), "an extension still in use was terminated")
                self.assertIn("still busy after the shutdown timeout", host.log())


def wait_for_mark(mark, timeout=10):
    deadline = time.monotonic() + timeout
    while not mark.exists() and time.monotonic() < deadline:
        time.sleep(0.02)


class LogRotationTest(unittest.TestCase):
    UPLOADS = 600  # while the logs are moved
    AFTER = 20     # once they have been moved

    def test_logs_moved_away_under_load_lose_no_line(self):
        """Both logs are renamed while uploads run, then SIGHUP is sent (as
        logrotate's postrotate would) or not (the host notices the rename by
        itself): every request has its line in the old or the new access log,
        and the lines after the move are in the new files."""
        for hangup in (True, False):
            with self.subTest(hangup=hangup), Host(extensions={"/echo": echo_extension()}) as host:
                body = b"x" * 2000
                moved = threading.Event()

                def upload(i):
                    if i == self.UPLOADS // 2:
                        os.rename(host.access_path, str(host.access_path) + ".1")
                        os.rename(host.log_path, str(host.log_path) + ".1")
                        if hangup:
                            host.process.send_signal(signal.SIGHUP)
                        moved.set()
                    with connect(host.port) as sock:
                        sock.sendall(b"POST /echo/up HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                                     b"Content-Length: %d\r\n\r\n" % len(body) + body)
                        return read_response(sock)[0].status

                with ThreadPoolExecutor(max_workers=8) as pool:
                    statuses = list(pool.map(upload, range(self.UPLOADS)))
                self.assertTrue(moved.is_set())
                self.assertEqual(statuses, [200] * self.UPLOADS)
                if hangup:
                    host.wait_for_log(r"SIGHUP: log files reopened")
                for _ in range(self.AFTER):
                    self.assertEqual(curl(host.url("/echo/after"), data=b"abc").status, 200)
                code = host.stop()
                self.assertEqual(code, 0, host.stderr())
                old = Path(str(host.access_path) + ".1").read_text()
                new = host.access_log()
                count = lambda text, what: len(re.findall(rf'(?m)^127\.0\.0\.1 .*"POST /echo/{what} ', text))
                self.assertEqual(count(old, "up") + count(new, "up"), self.UPLOADS)
                self.assertEqual((count(old, "after"), count(new, "after")), (0, self.AFTER))
                self.assertEqual(len(old.splitlines()) + len(new.splitlines()), self.UPLOADS + self.AFTER)
                # The error log follows too: the stop is written to the new file.
                self.assertIn("stop: SIGTERM", host.log_path.read_text())
                self.assertNotIn("stop: SIGTERM", Path(str(host.log_path) + ".1").read_text())

    def test_hangup_checks_the_configuration_again(self):
        with tempfile.TemporaryDirectory() as config, \
                Host(extensions={"/upload": real_extension()}, config_dir=config) as host:
            host.wait_for_log(r"/upload reads its configuration from")
            before = host.log().count("/upload reads its configuration from")
            host.process.send_signal(signal.SIGHUP)
            host.wait_for_log(r"SIGHUP: log files reopened")
            deadline = time.monotonic() + 10
            while host.log().count("/upload reads its configuration from") == before and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(host.log().count("/upload reads its configuration from"), before + 1)
            self.assertEqual(curl(host.url("/upload/about")).status, 200)


class HealthTest(unittest.TestCase):
    def test_health_is_200_while_serving_and_503_while_stopping(self):
        with tempfile.TemporaryDirectory() as work:
            sleeping = Path(work, "sleeping")
            host = Host(extensions={"/echo": echo_extension()}, args=["--health", "/healthz"],
                        env={"ECHO_SLEEP_MARK": str(sleeping)})
            with host:
                serving = curl(host.url("/healthz"))
                self.assertEqual((serving.status, serving.text(), serving.header("Cache-Control")),
                                 (200, "serving\n", "no-store"))
                self.assertEqual(curl(host.url("/healthz"), "-I").status, 200)
                result = {}
                running = threading.Thread(
                    target=lambda: result.update(r=curl(host.url("/echo/sleep?ms=1500"))))
                running.start()
                wait_for_mark(sleeping)
                host.process.send_signal(signal.SIGTERM)
                host.wait_for_log(r"stop: SIGTERM")
                draining = curl(host.url("/healthz"))
                self.assertEqual((draining.status, draining.text()), (503, "stopping\n"))
                # Nothing new starts while the running request ends.
                late = curl(host.url("/echo/nothing"), data=b"abc")
                self.assertEqual((late.status, late.header("Retry-After")), (503, "1"))
                running.join()
                self.assertEqual((result["r"].status, result["r"].text()), (200, "slept 1500\n"))
                self.assertEqual(host.process.wait(timeout=15), 0, host.stderr())
                access = host.access_log()
                self.assertNotIn("/healthz", access)
                self.assertIn('"GET /echo/sleep?ms=1500 HTTP/1.1" 200', access)
                self.assertIn("request while stopping: 503", host.log())

    def test_without_health_a_stopping_host_refuses_new_connections(self):
        with tempfile.TemporaryDirectory() as work:
            sleeping = Path(work, "sleeping")
            host = Host(extensions={"/echo": echo_extension()}, env={"ECHO_SLEEP_MARK": str(sleeping)})
            with host:
                running = threading.Thread(target=lambda: curl(host.url("/echo/sleep?ms=1000")))
                running.start()
                wait_for_mark(sleeping)
                host.process.send_signal(signal.SIGTERM)
                host.wait_for_log(r"stop: SIGTERM")
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", host.port), timeout=5).close()
                running.join()
                self.assertEqual(host.process.wait(timeout=15), 0, host.stderr())


class ServiceNoticeTest(unittest.TestCase):
    def test_ready_once_listening_and_stopping_at_the_stop(self):
        """The unit's Type=notify: READY=1 when the sockets listen,
        STOPPING=1 when the stop begins, on the datagram socket
        NOTIFY_SOCKET names."""
        with tempfile.TemporaryDirectory() as work, \
                socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as manager:
            path = str(Path(work, "notify"))
            manager.bind(path)
            manager.settimeout(15)
            host = Host(extensions={"/echo": echo_extension()}, env={"NOTIFY_SOCKET": path})
            with host:
                ready = manager.recv(4096).decode()
                self.assertIn("READY=1", ready.splitlines())
                # Ready means answering.
                self.assertEqual(curl(host.url("/echo/nothing")).status, 200)
                host.process.send_signal(signal.SIGTERM)
                stopping = manager.recv(4096).decode()
                self.assertIn("STOPPING=1", stopping.splitlines())
                self.assertEqual(host.process.wait(timeout=15), 0, host.stderr())


if __name__ == "__main__":
    unittest.main()
