# SPDX-License-Identifier: Apache-2.0
"""What an extension sends becomes a valid HTTP answer: status text, header
lines, streamed bodies, redirects, nothing at all; no byte the extension
hands over can break a header line."""

import unittest
from urllib.parse import quote

from quaxel_e2e import Host, connect, curl, echo_extension, read_all, read_response, server_software


def header_url(status=None, header="", repeat=1):
    query = f"header={quote(header, safe='')}&repeat={repeat}"
    if status is not None:
        query += f"&status={quote(status, safe='')}"
    return f"/echo/header?{query}"


class AnswersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = Host(extensions={"/echo": echo_extension()}).start()

    @classmethod
    def tearDownClass(cls):
        cls.host.close()

    def get(self, path, *args):
        return curl(self.host.url(path), *args)

    def test_status_text(self):
        cases = [(None, 200, "OK"), ("404 Not Here", 404, "Not Here"), ("302", 302, "Found"),
                 ("201 Created", 201, "Created"), ("abc", 500, "Internal Server Error"),
                 ("99 Low", 500, "Internal Server Error")]
        for status, code, reason in cases:
            with self.subTest(status=status):
                response = self.get(header_url(status, "Content-type: text/html\r\n\r\n"))
                self.assertEqual((response.status, response.reason), (code, reason))
                self.assertEqual(response.body, b"body\n")

    def test_extension_header_lines_are_passed_on(self):
        response = self.get(header_url(None, "Content-type: text/html\r\nX-One: 1\r\n  folded\r\n\r\n"))
        self.assertEqual(response.header("Content-Type"), "text/html")
        self.assertEqual(response.header("X-One"), "1 folded")
        self.assertEqual(response.header("Server"), server_software())

    def test_no_control_byte_reaches_a_header_line(self):
        with connect(self.host.port) as sock:
            bad_header = "X-Bad: a\x01b\x7fc\rX-Injected: 1\r\nBad Name: v\r\n\r\n"
            sock.sendall(f"GET {header_url(None, bad_header)} HTTP/1.1\r\nHost: t\r\n\r\n".encode())
            response, head = read_response(sock)
        self.assertEqual(response.header("X-Bad"), "a%01b%7Fc%0DX-Injected: 1")
        self.assertEqual(response.header("Bad%20Name"), "v")
        self.assertIsNone(response.header("X-Injected"))
        for line in head.split(b"\r\n"):
            self.assertFalse(any(b < 0x20 and b != 0x09 or b == 0x7F for b in line), line)

    def test_redirect(self):
        cases = [("http://x/ok.html?a=1&b=%20", "http://x/ok.html?a=1&b=%20"),
                 ("http://x/a\r\nSet-Cookie: evil", "http://x/a%0D%0ASet-Cookie:%20evil"),
                 ("http://x/n\x00ul", "http://x/n%00ul"),
                 ("http://x/é", "http://x/%C3%A9")]
        for url, location in cases:
            with self.subTest(url=url):
                response = self.get(f"/echo/redirect?url={quote(url, safe='')}")
                self.assertEqual((response.status, response.header("Location")), (302, location))
                self.assertIsNone(response.header("Set-Cookie"))
                self.assertEqual(response.body, b"")
        # The answer was complete: a write after the redirect failed.
        self.host.wait_for_log(r'"GET /echo/redirect\?url=http%3A%2F%2Fx%2Fn%00ul HTTP/1.1" 302 - '
                               r'"-" "[^"]*" \d+ms \S+ "late_write=0"')

    def test_body_framing(self):
        chunked = self.get(header_url(None, "Content-type: text/plain\r\n\r\n", repeat=3))
        self.assertEqual(chunked.header("Transfer-Encoding"), "chunked")
        self.assertEqual(chunked.body, b"body\n" * 3)
        sized = self.get(header_url(None, "Content-Length: 10\r\n\r\n", repeat=2))
        self.assertEqual((sized.header("Content-Length"), sized.header("Transfer-Encoding")), ("10", None))
        self.assertEqual(sized.body, b"body\n" * 2)
        with connect(self.host.port) as sock:
            path = header_url(None, "Content-type: text/plain\r\n\r\n")
            sock.sendall(f"HEAD {path} HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n".encode())
            reply = read_all(sock)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
        self.assertTrue(reply.endswith(b"\r\n\r\n"), reply)  # no body after the header

    def test_http_1_0_client_gets_a_body_ended_by_close(self):
        with connect(self.host.port) as sock:
            path = header_url(None, "X-A: 1\r\n\r\n", repeat=2)
            sock.sendall(f"GET {path} HTTP/1.0\r\n\r\n".encode())
            reply = read_all(sock)
        head, body = reply.split(b"\r\n\r\n", 1)
        self.assertNotIn(b"chunked", head)
        self.assertIn(b"Connection: close", head)
        self.assertEqual(body, b"body\nbody\n")

    def test_extension_that_sends_nothing(self):
        empty = self.get("/echo/nothing")
        self.assertEqual((empty.status, empty.header("Content-Length"), empty.body), (200, "0", b""))
        failed = self.get("/echo/error")
        self.assertEqual(failed.status, 500)

    def test_answers_keep_the_connection_usable(self):
        with connect(self.host.port) as sock:
            for path in ["/echo/nothing", header_url(None, "X-A: 1\r\n\r\n", 2), "/echo/redirect?url=/x",
                         header_url(None, "Content-Length: 5\r\n\r\n")]:
                sock.sendall(f"GET {path} HTTP/1.1\r\nHost: t\r\n\r\n".encode())
                response, _ = read_response(sock)
                self.assertIn(response.status, (200, 302), path)
                self.assertIsNone(response.header("Connection"), path)


if __name__ == "__main__":
    unittest.main()
