# SPDX-License-Identifier: Apache-2.0
"""Uploads from end to end: the real host and extension, real curl."""

import concurrent.futures
import http.client
import os
import random
import re
import select
import socket
import tempfile
import unittest
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from quaxel_e2e import BOUNDARY, connect, curl, multipart, read_response, real_extension
from upload_site import ERROR, OK, VIOLATION, UploadSite, quaxel_host

def post(url, body, boundary=BOUNDARY):
    return curl(url, "-H", f"Content-Type: multipart/form-data; boundary={boundary}", data=body)


def hostile_data(size, seed):
    """Random bytes laced with line ends, dashes and near-miss boundaries."""
    rng = random.Random(seed)
    pieces = [b"\r\n", b"--", b"\r\n--", b"\r\n--" + BOUNDARY.encode()[:-1], b"\n", b"\r",
              BOUNDARY.encode(), b"\r\n-" + BOUNDARY.encode()]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(pieces) if rng.random() < 0.2 else rng.randbytes(rng.randint(1, 300))
    # A line that starts with the whole delimiter ends a part wherever it
    # stands: keep every one a near miss.
    delimiter = b"--" + BOUNDARY.encode()
    return bytes(out).replace(delimiter, delimiter[:-1] + b"X")[:size]


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class UploadTest(unittest.TestCase):
    # Makes the server under test; subclasses run the same cases elsewhere.
    server = staticmethod(quaxel_host)

    def site(self, extra=None, hosts=1):
        return UploadSite(extra, hosts, server=self.server)

    def test_files_are_stored_byte_for_byte_and_fields_reach_the_redirect(self):
        with self.site() as site, tempfile.TemporaryDirectory() as tmp:
            originals = {}
            for i, size in enumerate((0, 1, 4096, 100_000, 3_000_000)):
                path = Path(tmp, f"file {i}.bin")
                path.write_bytes(hostile_data(size, i))
                originals[path.name] = path.read_bytes()
            args = ["-F", "comment=hello world"]
            for name in originals:
                args += ["-F", f"f=@{Path(tmp, name)};type=application/octet-stream"]
            query = "s=!QXL_UPLOAD_STATUS&n=!QXL_REMOTE_FILENAME&z=!QXL_LOCAL_FILESIZE"
            response = curl(site.url(query), *args)
            self.assertEqual(response.status, 302)
            self.assertEqual(response.header("Location"),
                             OK + "?s=200&n=file%204.bin&z=3000000&comment=hello%20world")
            self.assertEqual(site.stored(), sorted(originals))
            for name, data in originals.items():
                self.assertEqual((site.uploads / name).read_bytes(), data, name)
            self.assertEqual(site.codes(), ["200"])

    def test_parallel_uploads_with_numbers_get_distinct_numbers(self):
        with self.site({"Quaxel": {"PrefixFiles": "yes"}}) as site, tempfile.TemporaryDirectory() as tmp:
            source = Path(tmp, "same.bin")
            source.write_bytes(hostile_data(200_000, 99))

            def upload(_):
                return curl(site.url(), "-F", f"f=@{source}").status

            count = 50
            with concurrent.futures.ThreadPoolExecutor(count) as pool:
                statuses = list(pool.map(upload, range(count)))
            self.assertEqual(statuses, [302] * count)
            names = site.stored()
            numbers = sorted(int(re.match(r"upl(\d+)-same\.bin", n).group(1)) for n in names)
            self.assertEqual(numbers, list(range(1, count + 1)))
            for name in names:
                self.assertEqual((site.uploads / name).read_bytes(), source.read_bytes())
            self.assertEqual(site.codes(), ["200"] * count)

    def test_a_thousand_concurrent_uploads_of_one_name_store_it_once(self):
        """Names as sent, without numbers: uploads of one name race for it.
        Exactly one is stored, whole; every other gets 940 and leaves nothing."""
        count, clients = 1000, 40

        def content(k):
            return f"upload {k}\n".encode() + random.Random(k).randbytes(20_000)

        with self.site() as site:
            url = urlsplit(site.url())

            def upload(k):
                # A connection each: a POST is never sent on one the server
                # may be closing.
                conn = http.client.HTTPConnection(url.hostname, url.port, timeout=60)
                try:
                    conn.request("POST", f"{url.path}?s=!QXL_UPLOAD_STATUS&k={k}",
                                 body=multipart([(b"f", b"same.bin", content(k))]),
                                 headers={"Content-Type": f"multipart/form-data; boundary={BOUNDARY}",
                                          "Connection": "close"})
                    response = conn.getresponse()
                    response.read()
                    return k, response.status, response.getheader("Location")
                finally:
                    conn.close()

            with concurrent.futures.ThreadPoolExecutor(clients) as pool:
                results = list(pool.map(upload, range(count)))
            self.assertEqual(len(results), count)
            winners = [k for k, _, location in results if location.startswith(OK)]
            self.assertEqual(len(winners), 1, winners)
            for k, status, location in results:
                expected = f"{OK}?s=200&k={k}" if k == winners[0] else f"{VIOLATION}?s=940&k={k}"
                self.assertEqual((status, location), (302, expected))
            self.assertEqual(site.stored(), ["same.bin"])
            self.assertEqual((site.uploads / "same.bin").read_bytes(), content(winners[0]))
            self.assertEqual(sorted(site.codes()), ["200"] + ["940"] * (count - 1))

    def test_two_host_processes_sharing_a_configuration_never_repeat_a_number(self):
        with self.site({"Quaxel": {"PrefixFiles": "yes"}}, hosts=2) as site:
            body = multipart([(b"f", b"a.txt", b"x")])

            def upload(i):
                return post(site.url(host=i % 2), body).status

            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                self.assertEqual(list(pool.map(upload, range(40))), [302] * 40)
            numbers = sorted(int(re.match(r"upl(\d+)-", n).group(1)) for n in site.stored())
            self.assertEqual(numbers, list(range(1, 41)))

    def test_hostile_bodies_end_with_the_right_result_and_leave_nothing_behind(self):
        b = BOUNDARY.encode()
        junk = b"garbage before\r\n--not-it\r\n"
        near = hostile_data(50_000, 7)
        # name, body, where the browser goes, the access-log code(s), files stored (None: any)
        cases = [
            ("near-miss boundaries are data", multipart([(b"f", b"near.bin", near)]), OK, {"200"}, ["near.bin"]),
            ("a file of nothing but CR LF", multipart([(b"f", b"crlf.bin", b"\r\n" * 100_000)]),
             OK, {"200"}, ["crlf.bin"]),
            ("junk before the first delimiter", junk + multipart([(b"f", b"j.bin", b"data")]),
             ERROR, {"950"}, []),
            ("cut in a part header", b"--" + b + b'\r\nContent-Disposition: form-data; name="f"; fil',
             OK, {"200"}, []),
            ("cut in file data",
             b"--" + b + b'\r\nContent-Disposition: form-data; name="f"; filename="cut.bin"\r\n\r\npartial',
             ERROR, {"950"}, []),
            ("a first line of 600 bytes",
             b"-" * 600 + b"\r\n" + b'Content-Disposition: form-data; name="a"\r\n\r\nv\r\n', OK, {"200"}, []),
            ("a field of 1 MiB without a line end", multipart([(b"big", None, b"v" * (1 << 20))])[:-2],
             OK, {"200"}, []),
            ("dot-dot in the file name", multipart([(b"f", b"../../escape.txt", b"x")]), OK, {"200"}, ["escape.txt"]),
            ("backslashes in the file name", multipart([(b"f", b"..\\..\\win.txt", b"x")]), OK, {"200"},
             ["win.txt"]),
            ("markup in the file name", multipart([(b"f", b"<script>a</script>.txt", b"x")]), OK, {"200"},
             ["script>.txt"]),
            ("CR LF in the file name",
             b"--" + b + b'\r\nContent-Disposition: form-data; name="f"; filename="a\r\nb.txt"\r\n\r\nx\r\n--' + b + b"--\r\n",
             VIOLATION, {"960"}, []),
            ("NUL in the file name", multipart([(b"f", b"nul\x00name.txt", b"x")]), "", {"200", "960"}, None),
        ]
        for name, body, url, codes, files in cases:
            with self.subTest(name), self.site() as site:
                response = post(site.url(), body)
                self.assertEqual(response.status, 302)
                self.assertTrue(response.header("Location").startswith(url), response.header("Location"))
                self.assertEqual(len(site.codes()), 1)
                self.assertIn(site.codes()[0], codes)
                self.assertEqual(site.dump_files(), [])
                if files is not None:
                    self.assertEqual(site.stored(), files)
                if name.startswith("near-miss"):
                    self.assertEqual((site.uploads / "near.bin").read_bytes(), near)
                # Nothing escaped the target directory.
                self.assertEqual(sorted(p.name for p in site.run.iterdir()),
                                 ["config", "logs", "progress", "uploads"])
                # The host goes on serving.
                self.assertEqual(curl(site.host.url("/upload/about")).status, 200)

    def test_a_client_that_leaves_mid_body_leaves_nothing_behind(self):
        body = multipart([(b"comment", None, b"hi"), (b"f", b"gone.bin", os.urandom(1_000_000))])
        head = (f"POST /upload HTTP/1.1\r\nHost: site.test\r\nContent-Length: {len(body)}\r\n"
                f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n\r\n").encode()
        with self.site() as site:
            with connect(site.host.port) as sock:
                sock.sendall(head + body[:300_000])
            site.host.wait_for_log(r'"POST /upload HTTP/1\.1" \d{3}')
            self.assertEqual(site.stored(), [])
            self.assertEqual(site.dump_files(), [])
            # The server goes on taking uploads.
            response = post(site.url(), multipart([(b"f", b"next.bin", b"data")]))
            self.assertEqual((response.status, site.stored()), (302, ["next.bin"]))

    def test_a_body_without_a_length_is_judged_as_it_comes(self):
        """A chunked form over Maxsize is answered while the client still
        sends, nothing kept; a chunked piece for an upload that does not
        exist is refused after its first chunk."""
        piece = os.urandom(64 * 1024)
        with self.site({"Security": {"Maxsize": "1000000"}, "Resumable": {"Enable": "yes"}}) as site:
            head = (f"POST /upload HTTP/1.1\r\nHost: site.test\r\nTransfer-Encoding: chunked\r\n"
                    f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n\r\n").encode()
            start = f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n\r\n"
            sent, answer = 0, b""
            with connect(site.host.port) as sock:
                sock.sendall(head + b"%x\r\n%s\r\n" % (len(start), start.encode()))
                # At most 64 MiB: a server that waits for the end would hold 200 MiB.
                while sent < 64 << 20:
                    try:
                        sock.sendall(b"%x\r\n%s\r\n" % (len(piece), piece))
                    except (BrokenPipeError, ConnectionResetError):
                        break
                    sent += len(piece)
                    if select.select([sock], [], [], 0)[0]:
                        break
                sock.settimeout(10)
                try:
                    while b"</HTML>" not in answer.upper():
                        data = sock.recv(65536)
                        if not data:
                            break
                        answer += data
                except (ConnectionResetError, TimeoutError):
                    pass
            self.assertIn(b"Maxsize limit reached!", answer)
            self.assertLess(sent, 8 << 20)  # answered long before the body's end
            self.assertEqual((site.stored(), site.codes()), ([], ["600"]))

            path = "/upload/files/" + "0" * 32
            head = (f"PATCH {path} HTTP/1.1\r\nHost: site.test\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: 0\r\n"
                    f"Content-Type: application/offset+octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n").encode()
            with connect(site.host.port) as sock:
                sock.sendall(head + b"%x\r\n%s\r\n" % (len(piece), piece))
                response, _ = read_response(sock, timeout=10)
            self.assertEqual(response.status, 404)

    def test_ten_thousand_tiny_file_parts(self):
        parts = [(b"f", b"t%05d.txt" % i, b"%d" % i) for i in range(10_000)]
        # Beyond the default MaxFiles (1000), as an operator who wants it sets it.
        with self.site({"Security": {"MaxFiles": "10000"}}) as site:
            response = post(site.url(), multipart(parts))
            self.assertEqual(response.status, 302)
            self.assertEqual(len(site.stored()), 10_000)
            self.assertEqual((site.uploads / "t09999.txt").read_bytes(), b"9999")
            self.assertEqual(site.codes(), ["200"])

    def test_parts_beyond_max_files_end_the_upload_and_earlier_files_stay(self):
        parts = [(b"f", b"m%02d.txt" % i, b"%d" % i) for i in range(5)]
        with self.site({"Security": {"MaxFiles": "3"}}) as site:
            response = post(site.url("s=!QXL_UPLOAD_STATUS"), multipart(parts))
            self.assertEqual(response.status, 302)
            self.assertTrue(response.header("Location").endswith("s=976"), response.header("Location"))
            self.assertEqual(site.stored(), ["m00.txt", "m01.txt", "m02.txt"])
            self.assertEqual(site.codes(), ["976"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
