# SPDX-License-Identifier: Apache-2.0
"""Requests through mod_quaxel, seen from the client and Apache's logs: the
body streamed to the extension, Apache's limits, the extension's status and
header lines in Apache's answer and filters, the server variables as Apache
knows the request. The echo fixture extension is mounted at /echo."""

import gzip
import os
import time
import unittest

from apache_server import Apache, available, server_banner
from body_suite import SharedBodyCases, post_header
from quaxel_e2e import (chunked, chunked_header, connect, curl, echo_extension, echo_fields, fnv1a,
                        read_response)

READ_AHEAD = 1000  # QuaxelReadAhead of these servers


EXTRA = """
LoadModule deflate_module /usr/lib/apache2/modules/mod_deflate.so
LoadModule filter_module /usr/lib/apache2/modules/mod_filter.so
RemoteIPHeader X-Forwarded-For
RemoteIPInternalProxy 127.0.0.1
<Location /echo/limited>
    LimitRequestBody 5000
</Location>
<Location /echo/private>
    Require all denied
</Location>
<Location /echo/deflated>
    SetOutputFilter DEFLATE
</Location>
"""


@unittest.skipIf(available(), available())
class RequestTest(SharedBodyCases, unittest.TestCase):
    """The shared body cases (body_suite.py), and what is Apache's own."""

    MPM = "event"
    READ_AHEAD = READ_AHEAD
    KNOWN_UP_TO = READ_AHEAD - 1  # the read-ahead's last read finds the end

    @classmethod
    def setUpClass(cls):
        cls.server = Apache(extensions={"/echo": echo_extension()}, mpm=cls.MPM, read_ahead=READ_AHEAD,
                            extra=EXTRA).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    @property
    def port(self):
        return self.server.port

    def url(self, path):
        return self.server.url(path)

    def wait_for_log(self, pattern):
        self.server.wait_for_log(pattern)

    def test_bodies_the_interface_or_apache_refuse(self):
        cases = [
            ("over LimitRequestBody", "/echo/limited", "", 5001, b"", 413),
            ("no length, malformed", "/echo", "Transfer-Encoding: chunked\r\n", None, b"zz\r\nhello\r\n", 400),
            ("over 32 bits", "/echo", "", 1 << 32, b"", 413),
        ]
        for name, path, extra, length, body, status in cases:
            with self.subTest(name), connect(self.server.port) as sock:
                head = f"POST {path} HTTP/1.1\r\nHost: test\r\n{extra}"
                if length is not None:
                    head += f"Content-Length: {length}\r\n"
                sock.sendall(head.encode() + b"Connection: close\r\n\r\n" + body)
                response, _ = read_response(sock)
                self.assertEqual(response.status, status)
        # At the limit the body is the extension's.
        self.assertEqual(self.echo(os.urandom(5000), 64, "/echo/limited")["received"], "5000")
        self.assertEqual(self.echo(os.urandom(5000), 64, "/echo/limited", "-H", "Transfer-Encoding: chunked")
                         ["received"], "5000")
        self.assertNotRegex(self.server.log(), r'"POST /echo/limited HTTP/1\.1" \d+ \d+ ext="ok=1 errno=0 received=5001')
        # Without a length the limit is met as the extension reads: its read
        # fails there, and Apache answers 413 itself.
        with connect(self.server.port) as sock:
            sock.sendall(chunked_header("/echo/limited?chunk=64&case=limited", "Connection: close\r\n")
                         + chunked(b"x" * 5001, [1000]))
            response, _ = read_response(sock)
        self.assertEqual(response.status, 413)
        self.server.wait_for_log(r"body without a length read failed")
        self.assertNotRegex(self.server.log(), r'case=limited HTTP/1\.1" \d+ \d+ ext="ok=1')

    def test_client_leaving_mid_chunked_body_ends_its_read(self):
        # The extension has the head and the read-ahead at once; its read
        # fails where the client left.
        with connect(self.server.port) as sock:
            sock.sendall(chunked_header("/echo?case=gone") + b"10000\r\n" + b"g" * 30000)
            time.sleep(0.2)
        self.server.wait_for_log(r"body without a length read failed")
        self.server.wait_for_log(r'case=gone HTTP/1\.1" 200 \d+ ext="ok=0 ')

    def test_location_sections_apply_to_mounted_paths(self):
        self.assertEqual(curl(self.url("/echo/private/x")).status, 403)
        self.assertEqual(curl(self.url("/echo/public/x")).status, 200)

    def test_extension_status_and_header_lines_reach_the_client(self):
        header = "X-One: 1\r\nContent-Type: text/x-echo\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n"
        response = curl(self.url("/echo/header?status=404%20Not%20There&header=" +
                                 header.replace("\r\n", "%0D%0A").replace(" ", "%20")))
        self.assertEqual((response.status, response.reason), (404, "Not There"))
        self.assertEqual(response.header("X-One"), "1")
        self.assertEqual(response.header("Content-Type"), "text/x-echo")
        self.assertEqual([v for n, v in response.headers if n.lower() == "set-cookie"], ["a=1", "b=2"])
        self.assertEqual(response.body, b"body\n")
        # A status text that is no status is answered 500.
        self.assertEqual(curl(self.url("/echo/header?status=abc")).status, 500)

    def test_redirect_ends_the_answer(self):
        target = "http://site.test/ok.html?a=1&b=two words"
        response = curl(self.url("/echo/redirect?url=" + target.replace("&", "%26").replace(" ", "%20")))
        self.assertEqual(response.status, 302)
        self.assertEqual(response.header("Location"), "http://site.test/ok.html?a=1&b=two%20words")
        # The extension's write after the redirect failed; lpszLogData says so.
        self.server.wait_for_log(r'"GET /echo/redirect\?\S+ HTTP/1\.1" 302 \S+ ext="late_write=0"')

    def test_answers_without_a_header(self):
        self.assertEqual((curl(self.url("/echo/nothing")).status, curl(self.url("/echo/nothing")).body), (200, b""))
        self.assertEqual(curl(self.url("/echo/error")).status, 500)

    def test_the_answer_passes_apaches_output_filters(self):
        body = os.urandom(3000)
        response = curl(self.url("/echo/deflated?chunk=100"), "-H", "Accept-Encoding: gzip",
                        "-H", "Content-Type: application/octet-stream", data=body)
        self.assertEqual(response.header("Content-Encoding"), "gzip")
        got = echo_fields(gzip.decompress(response.body).decode())
        self.assertEqual((got["received"], got["sum"]), (str(len(body)), fnv1a(body)))

    def test_server_variables_come_from_apaches_view_of_the_request(self):
        names = ["REMOTE_ADDR", "SCRIPT_NAME", "PATH_INFO", "QUERY_STRING", "SERVER_SOFTWARE", "SERVER_NAME",
                 "SERVER_PORT", "SERVER_PROTOCOL", "REQUEST_METHOD", "URL", "HTTP_X_CUSTOM",
                 "HTTP_COOKIE", "HTTP_AUTHORIZATION", "HTTP_PROXY_AUTHORIZATION"]
        response = curl(self.url("/echo/vars?" + "&".join(names)), "-H", "X-Forwarded-For: 203.0.113.7",
                        "-H", "X-Custom: yes", "-H", "Cookie: session=secret", "-u", "user:password",
                        "-H", "Proxy-Authorization: Basic c2VjcmV0")
        lines = response.text().splitlines()
        expected = [
            "REMOTE_ADDR=203.0.113.7",  # as mod_remoteip sets it behind a trusted proxy
            "SCRIPT_NAME=/echo",
            "PATH_INFO=/vars",
            "QUERY_STRING=" + "&".join(names),
            f"SERVER_SOFTWARE={server_banner()}",
            "SERVER_NAME=127.0.0.1",
            f"SERVER_PORT={self.server.port}",
            "SERVER_PROTOCOL=HTTP/1.1",
            "REQUEST_METHOD=GET",
            "URL=/echo/vars",
            "HTTP_X_CUSTOM=yes",
            "HTTP_COOKIE!", "HTTP_AUTHORIZATION!", "HTTP_PROXY_AUTHORIZATION!",
        ]
        self.assertEqual(lines[:len(expected)], expected)
        all_http = curl(self.url("/echo/vars?ALL_HTTP"), "-H", "Cookie: s=secret", "-u", "u:password").text()
        self.assertNotIn("secret", all_http)
        self.assertNotIn("Basic", all_http)

    def test_log_data_goes_to_the_request_log(self):
        body = os.urandom(2000)
        got = self.echo(body, 300)
        self.server.wait_for_log(rf'"POST /echo\?chunk=300 HTTP/1\.1" 200 \d+ ext="ok=1 errno=0 received=2000 '
                                 rf'total=2000 available={READ_AHEAD} sum={got["sum"]} zero=0"')

    def test_client_leaving_mid_body_ends_only_its_request(self):
        with connect(self.server.port) as sock:
            sock.sendall(post_header("/echo?chunk=4", 200000) + os.urandom(READ_AHEAD + 3000))
            time.sleep(0.2)
        # The extension saw ReadClient fail and still ended its request.
        self.server.wait_for_log(r'ext="ok=0 errno=104 received=4000 total=200000')
        self.server.wait_for_log(r"body read failed with 196000 of 200000 bytes missing")
        with connect(self.server.port) as sock:  # gone before the read-ahead was complete
            sock.sendall(post_header("/echo", 200000) + b"x" * 10)
        self.server.wait_for_log(r"body read failed before the first 1000 bytes for /echo arrived")
        got = self.echo(b"after", 4)
        self.assertEqual((got["ok"], got["received"]), ("1", "5"))


@unittest.skipIf(available(), available())
class PreforkRequestTest(RequestTest):
    MPM = "prefork"


@unittest.skipIf(available(), available())
class WorkerRequestTest(RequestTest):
    MPM = "worker"


if __name__ == "__main__":
    unittest.main(verbosity=2)
