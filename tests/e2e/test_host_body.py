# SPDX-License-Identifier: Apache-2.0
"""The request body reaches the extension whole: read-ahead into the control
block, the rest through ReadClient (a small body is read whole before the
call); clients that stall or leave; bodies the extension does not read;
lengths the interface cannot count; bodies without a length (chunked),
decoded as they come: one that came whole before the call with its length,
a longer one read by the extension to its end."""

import os
import socket
import time
import unittest

from body_suite import SharedBodyCases, post_header
from quaxel_e2e import (Host, chunked, chunked_header, connect, curl, echo_extension, echo_fields, fnv1a,
                        read_all, read_response)

READ_AHEAD = 48 * 1024  # the host's default
WHOLE_ON_LOOP = 256 * 1024  # bodies up to this are read whole before the call
MAX_CHUNKED = 3 << 20  # --max-chunked-body of these tests


class BodyTest(SharedBodyCases, unittest.TestCase):
    """The shared cases (body_suite.py), and what is the host's own."""

    READ_AHEAD = READ_AHEAD
    KNOWN_UP_TO = READ_AHEAD - 1  # a body without a length: the read-ahead only on the loop

    @classmethod
    def setUpClass(cls):
        cls.host = Host(extensions={"/echo": echo_extension()},
                        args=["--body-timeout", "1", "--max-chunked-body", str(MAX_CHUNKED)]).start()

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    @property
    def port(self):
        return self.host.port

    def url(self, path):
        return self.host.url(path)

    def wait_for_log(self, pattern):
        self.host.wait_for_log(pattern)

    def test_body_sent_slowly_in_small_pieces(self):
        body = os.urandom(READ_AHEAD + 20000)
        with connect(self.host.port) as sock:
            sock.sendall(post_header("/echo?chunk=4", len(body), "Connection: close\r\n"))
            # Pieces that do not line up with the read-ahead or the reads.
            for start in range(0, len(body), 1700):
                sock.sendall(body[start:start + 1700])
                time.sleep(0.005)
            reply = read_all(sock)
        got = echo_fields(reply.split(b"\r\n\r\n", 1)[1].decode())
        self.assertEqual((got["ok"], got["received"], got["sum"]), ("1", str(len(body)), fnv1a(body)))

    def test_client_leaving_mid_body_ends_only_its_request(self):
        with connect(self.host.port) as sock:
            sock.sendall(post_header("/echo", 1000000) + os.urandom(READ_AHEAD + 1000))
            time.sleep(0.1)
        # The extension saw ReadClient fail and still ended its request.
        self.host.wait_for_log(r'"POST /echo HTTP/1.1" 200 \d+ "-" "[^"]*" \d+ms \S+ "ok=0 errno=104 received=50152')
        self.host.wait_for_log(r"body read failed with 949848 of 1000000 bytes missing")
        with connect(self.host.port) as sock:  # gone before the read-ahead was complete
            sock.sendall(post_header("/echo", 1000000) + b"x" * 1000)
        self.host.wait_for_log(r"client gone before the first 49152 body bytes arrived")
        # A body small enough to be read whole before the call: the extension
        # is never called for it.
        with connect(self.host.port) as sock:
            sock.sendall(post_header("/echo", 200000) + b"x" * (READ_AHEAD + 1000))
        self.host.wait_for_log(r"client gone before the first 200000 body bytes arrived")
        self.assertNotIn("received=50152 total=200000", self.host.log())
        got = self.echo(b"after", 4)
        self.assertEqual((got["ok"], got["received"]), ("1", "5"))

    def test_stalled_body_fails_read_client_after_the_timeout(self):
        with connect(self.host.port) as sock:
            sock.sendall(post_header("/echo", 1000000, "Connection: close\r\n") + b"y" * (READ_AHEAD + 10))
            reply = read_all(sock)
        self.assertIn(b"ok=0 errno=110 received=49162 total=1000000", reply)  # ETIMEDOUT
        # Stalled before the host has what it reads before the call (the
        # read-ahead; a small body whole): the host answers, no thread waits.
        for length, sent in ((1000000, 100), (WHOLE_ON_LOOP, READ_AHEAD + 10)):
            with self.subTest(length=length, sent=sent):
                with connect(self.host.port) as sock:
                    sock.sendall(post_header("/echo", length) + b"y" * sent)
                    reply = read_all(sock)
                self.assertTrue(reply.startswith(b"HTTP/1.1 408 "), reply)
        self.host.wait_for_log(r"body stalled for 1 s: 408")

    def test_100_continue_only_when_the_extension_reads_the_body(self):
        body = os.urandom(READ_AHEAD + 5000)
        expect = "Expect: 100-continue\r\n"
        # Answered from the head alone: no 100, the answer, and the
        # connection closes (whether the body follows cannot be told).
        with connect(self.host.port) as sock:
            sock.sendall(post_header("/echo/ignore", len(body), expect))
            reply = read_all(sock, timeout=5)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
        self.assertNotIn(b"100 Continue", reply)
        self.assertIn(b"\r\nConnection: close\r\n", reply)
        # Read by the extension: 100 first, then the body is taken whole and
        # the connection carries the next request.
        with connect(self.host.port) as sock:
            sock.sendall(post_header("/echo?chunk=4096", len(body), expect))
            sock.settimeout(5)
            self.assertEqual(sock.recv(100), b"HTTP/1.1 100 Continue\r\n\r\n")
            sock.sendall(body)
            response, _ = read_response(sock)
            got = echo_fields(response.text())
            self.assertEqual((got["received"], got["available"], got["sum"]), (str(len(body)), "0", fnv1a(body)))
            sock.sendall(b"GET /echo/nothing HTTP/1.1\r\nHost: t\r\n\r\n")
            self.assertEqual(read_response(sock)[0].status, 200)
        # Without a length alike: no 100 for an answer from the head, 100 when
        # the extension reads, which then reads the chunks to their end.
        with connect(self.host.port) as sock:
            sock.sendall(chunked_header("/echo/ignore", expect))
            reply = read_all(sock, timeout=5)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
        self.assertNotIn(b"100 Continue", reply)
        with connect(self.host.port) as sock:
            sock.sendall(chunked_header("/echo?chunk=4096", expect))
            sock.settimeout(5)
            self.assertEqual(sock.recv(100), b"HTTP/1.1 100 Continue\r\n\r\n")
            sock.sendall(chunked(body, [10000]))
            got = echo_fields(read_response(sock)[0].text())
            self.assertEqual((got["received"], got["total"], got["sum"]), (str(len(body)), "4294967295", fnv1a(body)))
            sock.sendall(b"GET /echo/nothing HTTP/1.1\r\nHost: t\r\n\r\n")
            self.assertEqual(read_response(sock)[0].status, 200)
        # A client that sends its body without waiting is served all the same,
        # whether its first bytes came with the head or just after it.
        for together in (True, False):
            with self.subTest(together=together), connect(self.host.port) as sock:
                head = post_header("/echo?chunk=4096", len(body), expect + "Connection: close\r\n")
                sock.sendall(head + body if together else head)
                if not together:
                    sock.sendall(body)
                reply = read_all(sock)
                got = echo_fields(reply.split(b"\r\n\r\n", 1)[1].decode())
                self.assertEqual((got["received"], got["sum"]), (str(len(body)), fnv1a(body)))

    def test_unread_body_is_drained_and_the_connection_kept(self):
        with connect(self.host.port) as sock:
            port = sock.getsockname()[1]
            sock.sendall(post_header("/echo/ignore", 300000) + os.urandom(300000))
            first, _ = read_response(sock)
            sock.sendall(b"GET /echo/vars?REMOTE_PORT HTTP/1.1\r\nHost: test\r\n\r\n")
            second, _ = read_response(sock)
        self.assertEqual(first.text(), f"ignored {300000 - READ_AHEAD} bytes\n")
        self.assertEqual(second.status, 200)
        self.assertIn(f"REMOTE_PORT={port}\n", second.text())  # the same connection

    def test_pipelined_request_after_a_body_is_left_for_its_own_turn(self):
        # The next request arrives in the same segments as the body's end:
        # body reads must stop exactly at the body's last byte.
        body = os.urandom(READ_AHEAD + 70001)
        with connect(self.host.port) as sock:
            sock.sendall(post_header("/echo?chunk=65536", len(body)) + body +
                         b"GET /echo/vars?REQUEST_METHOD HTTP/1.1\r\nHost: test\r\n"
                         b"Connection: close\r\n\r\n")
            # Both answers may arrive in one segment: read to the close.
            first, second = read_all(sock).decode().split("HTTP/1.1 ")[1:]
        self.assertTrue(first.startswith("200 OK"), first)
        got = echo_fields(first)
        self.assertEqual((got["ok"], got["received"], got["sum"]), ("1", str(len(body)), fnv1a(body)))
        self.assertTrue(second.startswith("200 OK"), second)
        self.assertIn("REQUEST_METHOD=GET\n", second)

    def test_large_unread_body_still_gets_its_answer(self):
        # Sent without waiting for "100 Continue", which an extension that
        # does not read never asks for.
        response = curl(self.host.url("/echo/ignore"), "-H", "Expect:", data=os.urandom(3 << 20))
        self.assertEqual((response.status, response.text()), (200, f"ignored {(3 << 20) - READ_AHEAD} bytes\n"))

    def test_lengths_past_what_a_count_holds_are_refused(self):
        # 2^53 bytes and more: no JSON client reads the count exactly.
        with connect(self.host.port) as sock:
            sock.sendall(post_header("/echo", 9007199254740992))
            reply = read_all(sock)
        self.assertTrue(reply.startswith(b"HTTP/1.1 413 "), reply)
        self.host.wait_for_log(r"body of 9007199254740992 bytes for /echo: 413")
        # 4 GiB - 1 and 4 GiB are within the limit: the extension is called
        # (and the body then stops coming).
        for length in (4294967295, 4294967296):
            with connect(self.host.port) as sock:
                sock.sendall(post_header("/echo", length) + b"z" * 10)
            self.assertNotIn(f"{length} bytes for /echo: 413", self.host.log())
        self.host.wait_for_log(r"client gone before the first")

    def test_chunked_framing_stays_out_of_sight(self):
        # The extension sees the request as with a length: no transfer
        # coding, no trailer fields among the headers.
        with connect(self.host.port) as sock:
            sock.sendall(chunked_header("/echo/vars?CONTENT_LENGTH&HTTP_CONTENT_LENGTH&HTTP_TRANSFER_ENCODING"
                                        "&HTTP_X_SUM") + chunked(b"0123456789", [4], b"", b"X-Sum: 1\r\n"))
            response, _ = read_response(sock)
        self.assertEqual(response.text().splitlines()[:4],
                         ["CONTENT_LENGTH=10", "HTTP_CONTENT_LENGTH=10", "HTTP_TRANSFER_ENCODING!", "HTTP_X_SUM!"])
        self.assertIn("ecb.total=10\n", response.text())

    def test_curl_uploads_from_a_pipe(self):
        super().test_curl_uploads_from_a_pipe()
        self.host.wait_for_log(r'"PUT /echo\?chunk=65536 HTTP/1\.1" 200 ')

    def test_chunked_bodies_refused_before_the_extension_is_called(self):
        def send(head, body):
            with connect(self.host.port) as sock:
                sock.sendall(head + body)
                return read_all(sock)

        cases = [
            ("a chunk over --max-chunked-body", chunked_header("/echo?case=cap"),
             chunked(b"x" * (MAX_CHUNKED + 1), [MAX_CHUNKED + 1]), b"413 ",
             r"body without a length over 3145728 bytes for /echo: 413"),
            ("malformed", chunked_header("/echo?case=bad"), b"5\nhello\r\n0\r\n\r\n", b"400 ",
             r"malformed chunked body for /echo: 400"),
            ("another coding", chunked_header("/echo?case=gzip").replace(b"chunked", b"gzip, chunked"),
             chunked(b"abc", [3]), b"501 ", r"transfer coding other than chunked for /echo: 501"),
            ("stalled", chunked_header("/echo?case=stall"), b"100\r\n" + b"y" * 10, b"408 ",
             r"body stalled for 1 s: 408"),
        ]
        for name, head, body, status, fault in cases:
            with self.subTest(name):
                reply = send(head, body)
                self.assertTrue(reply.startswith(b"HTTP/1.1 " + status), reply[:200])
                self.host.wait_for_log(fault)
        # Exactly at the cap the body is the extension's.
        body = b"z" * MAX_CHUNKED
        with connect(self.host.port) as sock:
            sock.sendall(chunked_header("/echo?chunk=65536") + chunked(body, [1 << 20]))
            response, _ = read_response(sock, timeout=30)
        self.assertEqual(echo_fields(response.text())["received"], str(MAX_CHUNKED))
        # Past the cap once the extension reads: its read fails, nothing more is taken.
        with connect(self.host.port) as sock:
            sock.sendall(chunked_header("/echo?chunk=65536&case=past") + chunked(b"p" * (MAX_CHUNKED + 1), [1 << 20]))
            response, _ = read_response(sock, timeout=30)
        got = echo_fields(response.text())
        self.assertEqual((got["ok"], got["errno"], got["received"]), ("0", "27", str(3 << 20)))  # EFBIG
        # A client that leaves mid-body: nothing reaches the extension.
        with connect(self.host.port) as sock:
            sock.sendall(chunked_header("/echo?case=gone") + b"10000\r\n" + b"g" * 30000)
            time.sleep(0.2)
        self.host.wait_for_log(r"client gone during a body without a length for /echo")
        self.assertNotRegex(self.host.access_log(), r"case=(cap|bad|gzip|stall|gone)\S* HTTP/1\.1\" \d+ \S+ "
                                                    r"\"[^\"]*\" \"[^\"]*\" \d+ms \S+ \"ok=")


    def test_bodies_without_a_length_hold_no_place_of_their_own(self):
        # 280 of them still in their read-ahead, from four addresses: each is
        # a connection like any other, and a fifth address's is served.
        held = []
        with Host(extensions={"/echo": echo_extension()}) as host:
            try:
                for i in range(280):
                    sock = socket.create_connection(("127.0.0.1", host.port), timeout=10,
                                                    source_address=(f"127.0.0.{2 + i % 4}", 0))
                    sock.sendall(chunked_header("/echo?case=held") + b"a\r\n0123456789\r\n")
                    held.append(sock)
                with socket.create_connection(("127.0.0.1", host.port), timeout=10,
                                              source_address=("127.0.0.6", 0)) as sock:
                    sock.sendall(chunked_header("/echo?chunk=512") + chunked(b"f" * 1000, [300]))
                    response, _ = read_response(sock)
                got = echo_fields(response.text())
                self.assertEqual((response.status, got["ok"], got["received"]), (200, "1", "1000"))
                self.assertNotRegex(host.log(), r": 503")
            finally:
                for sock in held:
                    sock.close()

if __name__ == "__main__":
    unittest.main()
