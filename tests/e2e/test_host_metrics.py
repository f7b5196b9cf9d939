# SPDX-License-Identifier: Apache-2.0
"""quaxel-host --metrics: the counters in Prometheus's text format, read back
with Prometheus's own parser (Debian's python3-prometheus-client), after
requests that move each of them; and who may read them."""

import base64
import http.client
import json
import os
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from quaxel_e2e import Host, connect, curl, echo_extension, read_all, source_dir
from upload_site import UploadSite

PARSER = source_dir() / "tests" / "support" / "metrics_parse.py"
SCRAPER = "127.0.0.2"  # the one address --metrics-from lets in
PROXY = "127.0.0.3"    # --trust-proxy


def parser_available():
    return subprocess.run(["/usr/bin/python3", "-c", "import prometheus_client"],
                          capture_output=True).returncode == 0


def parse(text):
    result = subprocess.run(["/usr/bin/python3", str(PARSER)], input=text.encode(), capture_output=True,
                            timeout=30)
    if result.returncode != 0:
        raise AssertionError(f"the exposition does not parse: {result.stderr.decode()}\n{text}")
    return json.loads(result.stdout)


def value(families, sample, **labels):
    """The value of the sample with exactly these labels (le included)."""
    for family in families.values():
        for name, have, number in family["samples"]:
            if name == sample and have == labels:
                return number
    raise AssertionError(f"no sample {sample}{labels}")


def get(port, path, source="127.0.0.1", headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10, source_address=(source, 0))
    try:
        conn.request("GET", path, headers=headers or {})
        response = conn.getresponse()
        return response.status, response.getheader("Content-Type"), response.read()
    finally:
        conn.close()


def with_echo(run, **options):
    """The upload site's host, with the echo extension beside it and the metrics on."""
    options["extensions"]["/echo"] = echo_extension()
    return Host(args=["--metrics", "/metrics", "--metrics-from", SCRAPER, "--trust-proxy", PROXY,
                      "--max-calls", "1", "--header-timeout", "1", "--body-timeout", "1"], **options)


@unittest.skipUnless(parser_available(), "python3-prometheus-client is not installed (scripts/install-deps.sh test)")
class MetricsTest(unittest.TestCase):
    def setUp(self):
        self.site = UploadSite(extra={"Security": {"RejectExt": ".exe"}}, server=with_echo).__enter__()
        self.addCleanup(self.site.__exit__)
        self.port = self.site.host.port

    def scrape(self):
        status, kind, body = get(self.port, "/metrics", SCRAPER)
        self.assertEqual((status, kind), (200, "text/plain; version=0.0.4; charset=utf-8"))
        return parse(body.decode())

    def test_each_series_counts_what_happened(self):
        # Uploads with the extension's results, a page of its own, a body
        # without a length, a static 404.
        url = self.site.url()
        for name, content in (("a.txt", b"hello"), ("a.exe", b"MZ")):
            (self.site.run / name).write_bytes(content)
        stored = curl(url, "-F", f"f=@{self.site.run / 'a.txt'}")
        refused = curl(url, "-F", f"f=@{self.site.run / 'a.exe'}")
        about = curl(self.site.host.url("/upload/about"))
        self.assertEqual((stored.status, refused.status, about.status), (302, 302, 200))
        body = os.urandom(100_000)
        echoed = curl(self.site.host.url("/echo?chunk=65536"), "-H", "Transfer-Encoding: chunked", data=body)
        self.assertEqual(echoed.status, 200)
        self.assertEqual(curl(self.site.host.url("/nothing-here")).status, 404)
        # A head that never ends, a body that stalls: 408 after --header-timeout
        # and --body-timeout.
        for request in (b"GET / HTTP/1.1\r\nHost: t",
                        b"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n0123456789"):
            with connect(self.port) as sock:
                sock.sendall(request)
                self.assertTrue(read_all(sock).startswith(b"HTTP/1.1 408 "))
        # One call at a time: a second request waits, then gets 503.
        sleeper = threading.Thread(target=curl, args=(self.site.host.url("/echo/sleep?ms=2500"),))
        sleeper.start()
        time.sleep(0.3)
        during = self.scrape()
        self.assertEqual(curl(self.site.host.url("/echo/vars?URL")).status, 503)
        sleeper.join()

        after = self.scrape()
        self.assertEqual(value(during, "quaxel_extension_calls_running"), 1)
        self.assertEqual(value(after, "quaxel_extension_calls_running"), 0)
        self.assertEqual(value(after, "quaxel_extension_calls_waiting"), 0)
        self.assertEqual(value(after, "quaxel_requests_total", status="302"), 2)
        self.assertEqual(value(after, "quaxel_requests_total", status="404"), 1)
        self.assertEqual(value(after, "quaxel_requests_total", status="408"), 2)
        self.assertEqual(value(after, "quaxel_requests_total", status="503"), 1)
        # The extension's own result codes, from lpszLogData.
        for result, count in (("200", 1), ("975", 1), ("210", 1)):
            self.assertEqual(value(after, "quaxel_extension_results_total", mount="/upload", result=result), count)
        self.assertEqual(value(after, "quaxel_extension_duration_seconds_count", mount="/upload"), 3)
        self.assertEqual(value(after, "quaxel_extension_duration_seconds_bucket", mount="/upload", le="+Inf"), 3)
        # The sleeping call lasted 2.5 s: in no bucket below it.
        self.assertEqual(value(after, "quaxel_extension_duration_seconds_bucket", mount="/echo", le="2.5"), 1)
        self.assertEqual(value(after, "quaxel_extension_duration_seconds_bucket", mount="/echo", le="5"), 2)
        self.assertGreaterEqual(value(after, "quaxel_extension_duration_seconds_sum", mount="/echo"), 2.5)
        self.assertGreater(value(after, "quaxel_request_body_bytes_total"), len(body) + 2 * 100)
        self.assertEqual(value(after, "quaxel_unavailable_total", reason="calls"), 1)
        self.assertEqual(value(after, "quaxel_unavailable_total", reason="connections"), 0)
        self.assertEqual(value(after, "quaxel_slow_clients_total", reason="head"), 1)
        self.assertEqual(value(after, "quaxel_slow_clients_total", reason="body"), 1)
        self.assertEqual(value(after, "quaxel_slow_clients_total", reason="gave_way"), 0)
        self.assertEqual(value(after, "quaxel_connections_open"), 1)  # the scrape's own
        self.assertEqual(after["quaxel_extension_duration_seconds"]["type"], "histogram")
        self.assertEqual(after["quaxel_requests"]["type"], "counter")

    def test_only_the_allowed_clients_read_them(self):
        cases = [
            ("allowed address", SCRAPER, {}, 200),
            ("other address", "127.0.0.1", {}, 403),
            ("trusted proxy for an allowed client", PROXY, {"X-Forwarded-For": SCRAPER}, 200),
            ("trusted proxy for another client", PROXY, {"X-Forwarded-For": "203.0.113.5"}, 403),
            ("trusted proxy naming no client", PROXY, {}, 403),
            ("a client's own forwarded address", "127.0.0.1", {"X-Forwarded-For": SCRAPER}, 403),
        ]
        for name, source, headers, status in cases:
            with self.subTest(name):
                self.assertEqual(get(self.port, "/metrics", source, headers)[0], status)
        self.site.host.wait_for_log(r"metrics not for this client \(--metrics-from\): 403")


class LocalScrapeTest(unittest.TestCase):
    """The packaged unit's options (--trust-proxy 127.0.0.1, the default
    --metrics-from, with and without its proxy secret): a local scrape, as
    deploy/README.md shows it, is the sender's own request and gets in; a
    client the front forwards is judged by its own address; a local program
    that forwards without the secret names nobody and is refused."""

    SECRET = "b3f1c2d4e5a6978812ab34cd"

    def test_the_proxy_address_scrapes_on_its_own_behalf(self):
        secret = {"X-Quaxel-Proxy-Secret": self.SECRET}
        common = [("a local scrape", {}, 200),
                  ("the front for an outside client", {"X-Forwarded-For": "203.0.113.5", **secret}, 403),
                  ("the front for a local client", {"X-Forwarded-For": "127.0.0.7", **secret}, 200)]
        cases = {
            "with the secret": common + [
                ("a local program naming an outside client", {"X-Forwarded-For": "203.0.113.5"}, 403),
                ("a local program naming a local client", {"X-Forwarded-For": "127.0.0.7"}, 403),
                ("a wrong secret", {"X-Forwarded-For": "127.0.0.7",
                                    "X-Quaxel-Proxy-Secret": self.SECRET[:-1] + "0"}, 403)],
            # --trust-proxy as it was: the address alone vouches.
            "without a secret": [("a local scrape", {}, 200),
                                 ("the proxy for an outside client", {"X-Forwarded-For": "203.0.113.5"}, 403),
                                 ("the proxy for a local client", {"X-Forwarded-For": "127.0.0.7"}, 200)],
        }
        with tempfile.TemporaryDirectory() as folder:
            secret_file = Path(folder, "proxy-secret")
            secret_file.write_text(self.SECRET + "\n")
            for setup, rows in cases.items():
                args = ["--metrics", "/metrics", "--trust-proxy", "127.0.0.1"]
                if setup == "with the secret":
                    args += ["--proxy-secret-file", str(secret_file)]
                with Host(args=args) as host:
                    for name, headers, status in rows:
                        with self.subTest(setup=setup, case=name):
                            self.assertEqual(get(host.port, "/metrics", "127.0.0.1", headers)[0], status)
                    if setup == "with the secret":
                        host.wait_for_log(r"forwards a client without the proxy secret \(X-Quaxel-Proxy-Secret\)")


if __name__ == "__main__":
    unittest.main()


@unittest.skipUnless(parser_available(), "python3-prometheus-client is not installed (scripts/install-deps.sh test)")
class ResumableRefusalsTest(unittest.TestCase):
    """A resumable upload's refusals of the same status, told apart by the
    name the extension leaves: in the counters and in the access log."""

    def send(self, port, method, path, headers, body=b""):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            conn.request(method, path, body=body, headers=headers)
            response = conn.getresponse()
            response.read()
            return response
        finally:
            conn.close()

    def test_a_wrong_offset_is_not_a_finished_upload(self):
        with UploadSite({"Resumable": {"Enable": "yes"}}, server=with_echo) as site:
            port = site.host.port
            # tus.
            tus = {"Tus-Resumable": "1.0.0"}
            name = "filename " + base64.b64encode(b"a.txt").decode()
            created = self.send(port, "POST", "/upload/files/", {**tus, "Upload-Length": "4", "Upload-Metadata": name})
            self.assertEqual(created.status, 201)
            location = created.getheader("Location")
            piece = {**tus, "Content-Type": "application/offset+octet-stream"}
            statuses = [self.send(port, "PATCH", location, {**piece, "Upload-Offset": offset}, body).status
                        for offset, body in (("2", b"ab"), ("0", b"abcd"), ("0", b"ab"))]
            self.assertEqual(statuses, [409, 204, 409])
            # The IETF protocol, in its final form (no version, so no 104).
            created = self.send(port, "POST", "/upload", {
                "Upload-Complete": "?0", "Upload-Length": "4", "Content-Disposition": 'attachment; filename="b.txt"'})
            self.assertEqual(created.status, 201)
            location = created.getheader("Location")
            append = {"Content-Type": "application/partial-upload"}
            statuses = [self.send(port, "PATCH", location,
                                  {**append, "Upload-Offset": offset, "Upload-Complete": complete}, body).status
                        for offset, complete, body in (("2", "?0", b"ab"), ("0", "?1", b"abcd"), ("0", "?0", b"ab"))]
            self.assertEqual(statuses[0::2], [409, 409])
            self.assertEqual((site.uploads / "a.txt").read_bytes(), b"abcd")
            self.assertEqual((site.uploads / "b.txt").read_bytes(), b"abcd")

            status, _, body = get(port, "/metrics", SCRAPER)
            self.assertEqual(status, 200)
            after = parse(body.decode())
            for result in ("tus-offset-mismatch", "tus-complete", "ietf-offset-mismatch", "ietf-completed"):
                self.assertEqual(value(after, "quaxel_extension_results_total", mount="/upload", result=result), 1,
                                 result)
            self.assertEqual(value(after, "quaxel_extension_results_total", mount="/upload", result="200"), 2)
            log = site.host.access_log()
            for result in ("tus-offset-mismatch", "tus-complete", "ietf-offset-mismatch", "ietf-completed"):
                self.assertRegex(log, rf'"PATCH /upload/files/[0-9a-f]{{32}} HTTP/1.1" 409 .* "{result}"')
