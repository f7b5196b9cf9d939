# SPDX-License-Identifier: Apache-2.0
"""Body cases that hold for every server that hosts the extension, written
once and run against quaxel-host (test_host_body.py) and inside Apache under
each MPM (test_apache_requests.py): the body reaches the extension whole
around the read-ahead, 100-continue is answered, a body without a length
arrives with its length, curl can upload from a pipe, and an unread body
leaves the connection usable. A server's test class mixes this in and
provides port, url(path), wait_for_log(pattern) (its logs), READ_AHEAD and
KNOWN_UP_TO; the echo fixture is mounted at /echo."""

import os
import random
import subprocess

from quaxel_e2e import chunked, chunked_header, connect, curl, echo_fields, fnv1a, read_response


UNKNOWN_LENGTH = 0xFFFFFFFF  # cbTotalBytes of a body without a length


def post_header(path, length, extra=""):
    return (f"POST {path} HTTP/1.1\r\nHost: test\r\nContent-Length: {length}\r\n"
            f"Content-Type: application/octet-stream\r\n{extra}\r\n").encode()


class SharedBodyCases:
    READ_AHEAD = None  # the server's read-ahead (cbAvailable at most)
    # A body without a length this small has come whole before the call: the
    # extension gets its length; a larger one comes as the extension reads,
    # with cbTotalBytes 0xFFFFFFFF, to its end.
    KNOWN_UP_TO = None

    def expected_total(self, size):
        return size if size <= self.KNOWN_UP_TO else UNKNOWN_LENGTH

    def echo(self, body, chunk, path="/echo", *args):
        response = curl(self.url(f"{path}?chunk={chunk}"), "-H", "Content-Type: application/octet-stream",
                        *args, data=body)
        self.assertEqual(response.status, 200, response.text())
        return echo_fields(response.text())

    def test_bodies_around_the_read_ahead_arrive_intact(self):
        ra = self.READ_AHEAD
        rng = random.Random(3)
        cases = [(0, 4), (1, 4), (ra - 1, 4), (ra - 1, 7), (ra, 4), (ra + 1, 4), (ra + 1, 1),
                 (3 * ra + 17, 65536), (1 << 20, 4), (3 << 20, 100_000)]
        for size, chunk in cases:
            with self.subTest(size=size, chunk=chunk):
                body = rng.randbytes(size)
                # Sent at once, not after "100 Continue" (curl asks for it
                # above 1 MiB): the read-ahead is what came before the call.
                got = self.echo(body, chunk, "/echo", "-H", "Expect:")
                self.assertEqual(got["ok"], "1")
                self.assertEqual(int(got["total"]), size)
                self.assertEqual(int(got["available"]), min(size, ra))
                self.assertEqual(int(got["received"]), size)
                self.assertEqual(got["sum"], fnv1a(body))
                self.assertEqual(got["zero"], "0")  # never TRUE with 0 bytes while owed

    def test_asynchronous_reads_take_the_same_bodies(self):
        # The echo fixture's /async reads with HSE_REQ_ASYNC_READ_CLIENT and
        # ends its session from the completion (keep-conn): the same bytes
        # as ReadClient's, in every framing, and the connection goes on.
        ra = self.READ_AHEAD
        rng = random.Random(11)
        cases = [("length", 0, 4), ("length", ra - 1, 7), ("length", ra + 1, 1), ("length", 3 * ra + 17, 65536),
                 ("length", 2 << 20, 100_000), ("continue", 300_000, 4096), ("chunked", 7, 4),
                 ("chunked", ra + 1, 4096), ("chunked", 1 << 20, 65536)]
        with connect(self.port) as sock:
            for framing, size, chunk in cases:
                with self.subTest(framing=framing, size=size, chunk=chunk):
                    body = rng.randbytes(size)
                    path = f"/echo/async?chunk={chunk}"
                    if framing == "chunked":
                        sock.sendall(chunked_header(path) + chunked(body, [65536, 1000]))
                    elif framing == "continue":
                        sock.sendall(post_header(path, size, "Expect: 100-continue\r\n"))
                        interim, _ = read_response(sock)
                        self.assertEqual(interim.status, 100)
                        sock.sendall(body)
                    else:
                        sock.sendall(post_header(path, size) + body)
                    response, _ = read_response(sock)
                    self.assertEqual(response.status, 200, response.text())
                    got = echo_fields(response.text())
                    self.assertEqual(got["ok"], "1", response.text())
                    self.assertEqual(int(got["received"]), size)
                    self.assertEqual(got["sum"], fnv1a(body))
                    if framing == "length":
                        self.assertEqual(int(got["available"]), min(size, ra))
        # A client that leaves mid-body: the pending read completes with the error.
        with connect(self.port) as sock:
            sock.sendall(post_header("/echo/async?chunk=1000", 1_000_000) + b"q" * (ra + 5000))
        self.wait_for_log(r'"ok=0 errno=104 received=' + str(ra + 5000))

    def test_expect_100_continue_is_answered(self):
        body = os.urandom(5000)
        got = self.echo(body, 512, "/echo", "-H", "Expect: 100-continue")
        self.assertEqual((got["received"], got["sum"]), (str(len(body)), fnv1a(body)))

    def test_chunked_bodies_reach_the_extension_whole(self):
        # Chunk extensions and trailers are framing: dropped, the data whole.
        ra = self.READ_AHEAD
        rng = random.Random(7)
        cases = [(0, [5], b"", b""), (1, [1], b";a=1", b""), (ra - 1, [7, 4096], b"", b"X-Sum: 1\r\n"),
                 (ra - 1, [7, 300], b";a=1", b"X-Sum: 1\r\n"),
                 (ra + 1, [65536], b';name="a;b"', b"X-A: 1\r\nX-B: 2\r\n"),
                 (3 * ra + 17, [65536], b'; n="x;y"', b""), (1 << 20, [1000, 65536, 3], b"", b""),
                 (2 << 20, [1000, 65536], b"", b"X-A: 1\r\n")]
        for size, sizes, extension, trailer in cases:
            with self.subTest(size=size, sizes=sizes), connect(self.port) as sock:
                body = rng.randbytes(size)
                sock.sendall(chunked_header("/echo?chunk=4096") + chunked(body, sizes, extension, trailer))
                response, _ = read_response(sock)
                got = echo_fields(response.text())
                self.assertEqual((got["ok"], got["zero"]), ("1", "0"))
                self.assertEqual((int(got["total"]), int(got["received"])), (self.expected_total(size), size))
                self.assertEqual(int(got["available"]), min(size, ra))
                self.assertEqual(got["sum"], fnv1a(body))
                # The body's end was found: the connection carries the next request.
                sock.sendall(b"GET /echo/vars?CONTENT_LENGTH HTTP/1.1\r\nHost: test\r\n\r\n")
                second, _ = read_response(sock)
                self.assertEqual(second.status, 200)
                self.assertEqual(second.text().splitlines()[0], "CONTENT_LENGTH=0")
        # As with a length: no transfer coding among the headers.
        with connect(self.port) as sock:
            sock.sendall(chunked_header("/echo/vars?CONTENT_LENGTH&HTTP_CONTENT_LENGTH&HTTP_TRANSFER_ENCODING")
                         + chunked(b"0123456789", [4]))
            response, _ = read_response(sock)
        self.assertEqual(response.text().splitlines()[:3],
                         ["CONTENT_LENGTH=10", "HTTP_CONTENT_LENGTH=10", "HTTP_TRANSFER_ENCODING!"])
        # Still coming when the extension is called: no length, the coding shown.
        with connect(self.port) as sock:
            sock.sendall(chunked_header("/echo/vars?CONTENT_LENGTH&HTTP_CONTENT_LENGTH&HTTP_TRANSFER_ENCODING",
                                        "Connection: close\r\n") + chunked(b"v" * (self.KNOWN_UP_TO + 1), [4096]))
            response, _ = read_response(sock)
        self.assertEqual(response.text().splitlines()[:3],
                         ["CONTENT_LENGTH!", "HTTP_CONTENT_LENGTH!", "HTTP_TRANSFER_ENCODING=chunked"])
        self.assertIn(f"ecb.total={UNKNOWN_LENGTH}\n", response.text())

    def test_curl_uploads_from_a_pipe(self):
        # curl -T - knows no length: it sends chunks, after 100 Continue.
        body = os.urandom(300_000)
        result = subprocess.run(["curl", "-sS", "--max-time", "30", "-T", "-", "-H",
                                 "Content-Type: application/octet-stream", self.url("/echo?chunk=65536")],
                                input=body, capture_output=True, timeout=40)
        self.assertEqual(result.returncode, 0, result.stderr)
        got = echo_fields(result.stdout.decode())
        self.assertEqual((got["ok"], got["total"], got["received"], got["sum"]),
                         ("1", str(self.expected_total(len(body))), str(len(body)), fnv1a(body)))

    def test_keep_alive_after_an_unread_body(self):
        with connect(self.port) as sock:
            body = b"z" * 20000
            sock.sendall(post_header("/echo/ignore", len(body)) + body)
            first, _ = read_response(sock)
            self.assertEqual(first.body, f"ignored {len(body) - min(len(body), self.READ_AHEAD)} bytes\n".encode())
            sock.sendall(post_header("/echo?chunk=8", 3) + b"abc")
            second, _ = read_response(sock)
            self.assertEqual(echo_fields(second.text())["sum"], fnv1a(b"abc"))
