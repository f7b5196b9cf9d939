# SPDX-License-Identifier: Apache-2.0
"""Resumable uploads (tus 1.0.0 under /upload/files/) from end to end: curl
against quaxel-host, every method reaching a mounted extension, two pieces
at once, hostile requests, and tus-js-client in Node whose connection a
proxy drops at 60 % and which a new client process resumes from the stored
fingerprint, against quaxel-host, behind nginx (deploy/nginx/quaxel.conf)
and inside Apache (mod_quaxel).

QUAXEL_TUS_MIB sets the size of the resumed upload (default 200; 0 skips
those cases)."""

import base64
import hashlib
import os
import re
import socket
import tempfile
import threading
import time
import unittest
from pathlib import Path

from apache_server import available as apache_missing
from apache_suites import apache_for
from cutting_proxy import CuttingProxy
from nginx_front import NginxFront, nginx_available
from quaxel_e2e import Host, connect, curl, echo_extension, read_response, real_extension
from tus_client import run_tus_client, stored_fingerprints, tus_client_available
from upload_site import UploadSite, quaxel_host

SIZE = int(os.environ.get("QUAXEL_TUS_MIB", "200")) * 1024 * 1024
TUS = ["-H", "Tus-Resumable: 1.0.0"]
PIECE = ["-H", "Content-Type: application/offset+octet-stream"]
RESUMABLE = {"Resumable": {"Enable": "yes"}, "Quaxel": {"PrefixFiles": "yes"},
             "Internal": {"Counter": "41"}}


def b64(text):
    return base64.b64encode(text.encode()).decode()


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def records(store):
    """{id: {key: value}} of the store's upload records."""
    found = {}
    for path in Path(store).glob("*.info"):
        lines = path.read_text().splitlines()[1:]
        found[path.stem] = dict(line.split("=", 1) for line in lines)
    return found


def counter(site):
    text = (site.run / "config" / "upload.ini").read_text()
    return re.search(r"^Counter=(\d+)$", text, flags=re.M).group(1)


class ResumableSite:
    """A site with resumable uploads on, and the resumed client's case."""

    # Makes the server under test; the Apache class runs the same cases there.
    server = staticmethod(quaxel_host)

    def site(self, extra=None):
        sections = {k: dict(v) for k, v in RESUMABLE.items()}
        for section, keys in (extra or {}).items():
            sections.setdefault(section, {}).update(keys)
        return UploadSite(sections, server=self.server)

    def files_url(self, site, path=""):
        return site.host.url("/upload/files/" + path)

    def resume_cut_upload(self, site, port, endpoint, ca=None, protocol=None):
        """A client whose connection drops at 60 % of the file, then a new
        client process that resumes from the fingerprint the first stored:
        the file stored whole, once, with one number and one result line,
        and the result read by the client."""
        with tempfile.TemporaryDirectory(prefix="qxtus-") as tmp:
            source = Path(tmp, "movie.bin")
            with open(source, "wb") as f:
                for _ in range(SIZE // (1 << 20)):
                    f.write(os.urandom(1 << 20))
                f.write(os.urandom(SIZE % (1 << 20)))
            storage = Path(tmp, "tus-urls.json")
            store = site.uploads / ".resumable"

            # The same address both times (the fingerprint names it); the
            # proxy drops the first body at 60 % and passes all else.
            with CuttingProxy(port, cut=int(SIZE * 0.6)) as proxy:
                endpoint = endpoint.format(port=proxy.port)
                # The IETF protocol's end is the form's answer: a script
                # that follows no redirect asks for JSON.
                ietf = protocol is not None and protocol.startswith("ietf")
                cut = run_tus_client(endpoint, source, storage, ca=ca, retry=False, protocol=protocol,
                                     json_answer=ietf)
                self.assertTrue(proxy.dropped.is_set())
                self.assertEqual(cut.returncode, 1, cut)
                fingerprints = stored_fingerprints(storage)
                self.assertEqual(len(fingerprints), 1, cut)
                # The server keeps what reached it once it sees the client gone.
                deadline = time.monotonic() + 60
                kept = []
                while time.monotonic() < deadline:
                    kept = [int(r["offset"]) for r in records(store).values()]
                    if kept and kept[0] > 0:
                        break
                    time.sleep(0.2)
                self.assertTrue(kept and SIZE * 0.3 < kept[0] <= SIZE * 0.6, (kept, SIZE))
                self.assertEqual(site.codes(), [])

                resumed = run_tus_client(endpoint, source, storage, ca=ca, protocol=protocol, json_answer=ietf)
            self.assertEqual(resumed.returncode, 0, resumed)
            self.assertEqual(resumed.last("resumed")["url"], fingerprints[0])
            success = resumed.last("success")
            self.assertEqual(success["headers"].get("quaxel-status"), "200", success)
            if ietf:
                self.assertEqual((success["status"], success["headers"]["upload-complete"]), (200, "?1"))
                self.assertIn('"stored_name":"upl42-movie.bin"', success["body"])
            self.assertEqual(success["headers"]["quaxel-stored-name"], "upl42-movie.bin")
            self.assertEqual(success["headers"]["quaxel-result-url"], "http://site.test/ok.html?s=200")
            stored = site.uploads / "upl42-movie.bin"
            self.assertEqual(stored.stat().st_size, SIZE)
            self.assertEqual(sha256(stored), sha256(source))
            self.assertEqual(counter(site), "42")
            self.assertEqual(site.codes(), ["200"])
            self.assertEqual(sorted(p.name for p in site.uploads.iterdir()), [".resumable", "upl42-movie.bin"])
            self.assertFalse(list(store.glob("*.part")))


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class ResumableTest(ResumableSite, unittest.TestCase):

    def test_curl_uploads_in_pieces_and_reads_the_result(self):
        with self.site() as site:
            created = curl(self.files_url(site, "?s=!QXL_UPLOAD_STATUS&n=!QXL_REMOTE_FILENAME"), *TUS,
                           "-X", "POST", "-H", "Upload-Length: 11",
                           "-H", f"Upload-Metadata: filename {b64('notes.txt')},comment {b64('hello there')}")
            self.assertEqual(created.status, 201, created.text())
            location = created.header("Location")
            self.assertRegex(location, r"^/upload/files/[0-9a-f]{32}$")
            upload = site.host.url(location)

            first = curl(upload, *TUS, *PIECE, "-X", "PATCH", "-H", "Upload-Offset: 0", data=b"hello")
            self.assertEqual((first.status, first.header("Upload-Offset")), (204, "5"))
            head = curl(upload, *TUS, "-I")
            self.assertEqual((head.status, head.header("Upload-Offset"), head.header("Upload-Length")),
                             (200, "5", "11"))
            self.assertEqual(head.header("Cache-Control"), "no-store")
            late = curl(upload, *TUS, *PIECE, "-X", "PATCH", "-H", "Upload-Offset: 2", data=b"llo world")
            self.assertEqual((late.status, late.header("Upload-Offset")), (409, "5"))

            last = curl(upload, *TUS, *PIECE, "-X", "PATCH", "-H", "Upload-Offset: 5", data=b" world")
            self.assertEqual(last.status, 204)
            self.assertEqual(last.header("Quaxel-Status"), "200")
            self.assertEqual(last.header("Quaxel-Stored-Name"), "upl42-notes.txt")
            self.assertEqual(last.header("Quaxel-Result-Url"),
                             "http://site.test/ok.html?s=200&n=notes.txt&comment=hello%20there")
            self.assertEqual((site.uploads / "upl42-notes.txt").read_bytes(), b"hello world")
            self.assertEqual(site.codes(), ["200"])
            self.assertEqual(counter(site), "42")
            # The result stays readable for a client that lost the answer.
            again = curl(upload, *TUS, "-I")
            self.assertEqual((again.status, again.header("Quaxel-Status")), (200, "200"))

    def test_options_and_termination(self):
        with self.site({"Security": {"Maxsize": "1048576"}}) as site:
            options = curl(self.files_url(site), "-X", "OPTIONS")
            self.assertEqual(options.status, 204)
            self.assertEqual(options.header("Tus-Version"), "1.0.0")
            self.assertEqual(options.header("Tus-Max-Size"), "1048575")
            self.assertIn("termination", options.header("Tus-Extension"))
            created = curl(self.files_url(site), *TUS, "-X", "POST", "-H", "Upload-Length: 4",
                           "-H", f"Upload-Metadata: filename {b64('x.bin')}")
            upload = site.host.url(created.header("Location"))
            self.assertEqual(curl(upload, *TUS, "-X", "DELETE").status, 204)
            self.assertEqual(curl(upload, *TUS, "-I").status, 404)
            # The store's counts of unfinished uploads aside: none is left.
            self.assertEqual([p for p in (site.uploads / ".resumable").iterdir()
                              if p.name not in (".unfinished", ".unfinished.lock")], [])
            self.assertEqual((site.uploads / ".resumable" / ".unfinished").read_text(), "")

    def test_hostile_requests_get_a_clear_status_and_store_nothing(self):
        with self.site({"Security": {"Maxsize": "1000", "RejectExt": ".EXE"}}) as site:
            created = curl(self.files_url(site), *TUS, "-X", "POST", "-H", "Upload-Length: 10",
                           "-H", f"Upload-Metadata: filename {b64('keep.txt')}")
            upload = created.header("Location")
            cases = [
                ("length at Maxsize", "POST", "", ["-H", "Upload-Length: 1000"], None, 413),
                ("negative length", "POST", "", ["-H", "Upload-Length: -5"], None, 400),
                ("huge length", "POST", "", ["-H", "Upload-Length: 99999999999999999999"], None, 400),
                ("refused type", "POST", "", ["-H", "Upload-Length: 5",
                                              "-H", f"Upload-Metadata: filename {b64('a.exe')}"], None, 415),
                ("metadata not base64", "POST", "", ["-H", "Upload-Length: 5",
                                                     "-H", "Upload-Metadata: filename a.txt"], None, 400),
                ("name with control bytes", "POST", "", ["-H", "Upload-Length: 5",
                                                         "-H", f"Upload-Metadata: filename {b64(chr(27) + '[2J.txt')}"],
                 None, 400),
                ("offset past the length", "PATCH", upload, [*PIECE, "-H", "Upload-Offset: 11"], b"x", 409),
                ("body longer than announced", "PATCH", upload, [*PIECE, "-H", "Upload-Offset: 0"], b"x" * 11, 413),
                ("id that climbs", "HEAD", "/upload/files/..%2f..%2fconfig%2fupload.ini", [], None, 404),
                ("id not of the store", "HEAD", "/upload/files/" + "0" * 32, [], None, 404),
                ("no protocol version", "PATCH", upload, [*PIECE, "-H", "Upload-Offset: 0"], b"x", 412),
            ]
            for name, method, path, args, body, status in cases:
                with self.subTest(name):
                    url = site.host.url(path) if path else self.files_url(site)
                    method_args = ["-I"] if method == "HEAD" else ["-X", method]
                    version = [] if name == "no protocol version" else TUS
                    response = curl(url, *version, *method_args, *args, data=body)
                    self.assertEqual(response.status, status, response.text())
            self.assertEqual(curl(site.host.url(upload), *TUS, "-I").header("Upload-Offset"), "0")
            self.assertEqual(sorted(p.name for p in site.uploads.iterdir()), [".resumable"])
            self.assertEqual(site.codes(), ["600", "975", "960"])

    def test_an_upload_is_its_creators_and_what_cannot_be_kept_is_refused_at_once(self):
        # The user comes from a trusted front, as nginx's auth_basic sends it.
        front = lambda run, **options: Host(args=["--trust-proxy", "127.0.0.2"], **options)
        anna = ["--interface", "127.0.0.2", "-H", "X-Remote-User: anna"]
        bob = ["--interface", "127.0.0.2", "-H", "X-Remote-User: bob"]
        with UploadSite({k: dict(v) for k, v in RESUMABLE.items()}, server=front) as site:
            created = curl(self.files_url(site), *TUS, *anna, "-X", "POST", "-H", "Upload-Length: 6",
                           "-H", f"Upload-Metadata: filename {b64('hers.txt')}")
            self.assertEqual(created.status, 201, created.text())
            upload = site.host.url(created.header("Location"))
            cases = [
                ("another user's HEAD", bob, ["-I"], None, 403),
                ("another user's PATCH", bob, ["-X", "PATCH", *PIECE, "-H", "Upload-Offset: 0"], b"abc", 403),
                ("another user's DELETE", bob, ["-X", "DELETE"], None, 403),
                ("nobody's HEAD", [], ["-I"], None, 403),
                ("an override on GET", anna, ["-X", "GET", "-H", "X-HTTP-Method-Override: DELETE"], None, 405),
                ("a checksum too long", anna, ["-X", "PATCH", *PIECE, "-H", "Upload-Offset: 0",
                                               "-H", "Upload-Checksum: sha256 " + "A" * 1100], b"abc", 400),
            ]
            for name, who, args, body, status in cases:
                with self.subTest(name):
                    self.assertEqual(curl(upload, *TUS, *who, *args, data=body).status, status)
            head = curl(upload, *TUS, *anna, "-I")
            self.assertEqual((head.status, head.header("Upload-Offset")), (200, "0"))
            last = curl(upload, *TUS, *anna, *PIECE, "-X", "PATCH", "-H", "Upload-Offset: 0", data=b"abcdef")
            self.assertEqual((last.status, last.header("Quaxel-Status")), (204, "200"))
            self.assertEqual((site.uploads / "upl42-hers.txt").read_bytes(), b"abcdef")

            # A name that can never be stored is refused before its bytes are sent.
            long_name = "n" * (128 - len(str(site.uploads)) - len("/upl43-")) + ".txt"
            refused = curl(self.files_url(site), *TUS, "-X", "POST", "-H", "Upload-Length: 6",
                           "-H", f"Upload-Metadata: filename {b64(long_name)}")
            self.assertEqual((refused.status, refused.header("Quaxel-Status")), (400, "960"))
            self.assertIsNone(refused.header("Location"))
            self.assertEqual(site.codes(), ["200", "960"])

    def test_two_pieces_at_once_the_newer_one_ends_the_other(self):
        with self.site() as site:
            created = curl(self.files_url(site), *TUS, "-X", "POST", "-H", "Upload-Length: 600000",
                           "-H", f"Upload-Metadata: filename {b64('race.bin')}")
            path = created.header("Location")
            head = (f"PATCH {path} HTTP/1.1\r\nHost: test\r\nTus-Resumable: 1.0.0\r\n"
                    "Content-Type: application/offset+octet-stream\r\nUpload-Offset: 0\r\n"
                    "Content-Length: 600000\r\n\r\n").encode()
            # The first piece is half sent and held (larger than a host reads
            # whole before the call, so the extension holds the upload); the
            # second arrives meanwhile. Its client has given the first up:
            # the first ends with what it wrote, never mixed with the second.
            slow = connect(site.host.port)
            slow.sendall(head + b"A" * 300000)
            time.sleep(1)
            second = curl(site.host.url(path), *TUS, *PIECE, "-X", "PATCH", "-H", "Upload-Offset: 0",
                          data=b"B" * 600000)
            self.assertEqual((second.status, second.header("Upload-Offset")), (409, "300000"))
            slow.settimeout(20)
            try:
                self.assertEqual(slow.recv(65536), b"")
            except ConnectionResetError:
                pass
            slow.close()
            rest = curl(site.host.url(path), *TUS, *PIECE, "-X", "PATCH", "-H", "Upload-Offset: 300000",
                        data=b"B" * 300000)
            self.assertEqual((rest.status, rest.header("Quaxel-Status")), (204, "200"))
            self.assertEqual((site.uploads / "upl42-race.bin").read_bytes(), b"A" * 300000 + b"B" * 300000)

    def test_a_deferred_length_is_judged_when_it_is_told(self):
        with self.site({"Security": {"Maxsize": "100"}}) as site:
            created = curl(self.files_url(site, "?s=!QXL_UPLOAD_STATUS"), *TUS, "-X", "POST",
                           "-H", "Upload-Defer-Length: 1", "-H", f"Upload-Metadata: filename {b64('stream.log')}")
            self.assertEqual(created.status, 201, created.text())
            upload = site.host.url(created.header("Location"))
            first = curl(upload, *TUS, *PIECE, "-X", "PATCH", "-H", "Upload-Offset: 0", data=b"abc")
            self.assertEqual((first.status, first.header("Upload-Offset")), (204, "3"))
            head = curl(upload, *TUS, "-I")
            self.assertEqual((head.header("Upload-Defer-Length"), head.header("Upload-Length")), ("1", None))
            # (told length, piece, status): at Maxsize refused as at creation,
            # below the offset refused, then the end.
            for told, piece, status in (("100", b"d", 413), ("2", b"", 400), ("6", b"def", 204)):
                with self.subTest(told):
                    last = curl(upload, *TUS, *PIECE, "-X", "PATCH", "-H", "Upload-Offset: 3",
                                "-H", f"Upload-Length: {told}", data=piece)
                    self.assertEqual(last.status, status, last.text())
            self.assertEqual(last.header("Quaxel-Status"), "200")
            self.assertEqual((site.uploads / "upl42-stream.log").read_bytes(), b"abcdef")
            self.assertEqual(site.codes(), ["600", "200"])

    @unittest.skipIf(tus_client_available(), tus_client_available())
    def test_tus_js_client_sends_one_file_as_four_parts_at_once(self):
        # parallelUploads: four partial uploads at once, then the final one
        # that concatenates them and ends as any upload does.
        with self.site() as site, tempfile.TemporaryDirectory(prefix="qxtus-") as tmp:
            source = Path(tmp, "disk.img")
            source.write_bytes(os.urandom(8 * 1024 * 1024 + 3))
            run = run_tus_client(self.files_url(site, "?s=!QXL_UPLOAD_STATUS"), source, Path(tmp, "urls.json"),
                                 parallel=4)
            self.assertEqual(run.returncode, 0, run)
            success = run.last("success")
            self.assertEqual((success["status"], success["headers"].get("quaxel-status")), (201, "200"), success)
            self.assertEqual(success["headers"]["quaxel-stored-name"], "upl42-disk.img")
            self.assertEqual(sha256(site.uploads / "upl42-disk.img"), sha256(source))
            self.assertEqual((site.codes(), counter(site)), (["200"], "42"))
            store = site.uploads / ".resumable"
            self.assertEqual(len(records(store)), 1, "the parts are gone, the final upload's result stays")
            self.assertFalse(list(store.glob("*.part")))

            # A final upload whose part is not finished is refused; the part stays.
            part = curl(self.files_url(site), *TUS, "-X", "POST", "-H", "Upload-Length: 3",
                        "-H", "Upload-Concat: partial")
            self.assertEqual(part.status, 201, part.text())
            self.assertEqual(curl(site.host.url(part.header("Location")), *TUS, "-I").header("Upload-Concat"), "partial")
            final = curl(self.files_url(site), *TUS, "-X", "POST", "-H", "Upload-Concat: final;" + part.header("Location"),
                         "-H", f"Upload-Metadata: filename {b64('x.bin')}")
            self.assertEqual(final.status, 400, final.text())
            self.assertEqual(len(records(store)), 2)

    @unittest.skipIf(tus_client_available(), tus_client_available())
    @unittest.skipUnless(SIZE, "QUAXEL_TUS_MIB=0")
    def test_tus_js_client_resumes_a_cut_upload_from_its_fingerprint(self):
        with self.site() as site:
            self.resume_cut_upload(site, site.host.port, "http://127.0.0.1:{port}/upload/files/?s=!QXL_UPLOAD_STATUS")

@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class ContinueTest(ResumableSite, unittest.TestCase):
    """quaxel-host asks a client that waits for "100 Continue" for its
    piece only when the extension reads it: a piece the head already
    refuses is never sent."""

    def patch(self, sock, path, length):
        sock.sendall((f"PATCH {path} HTTP/1.1\r\nHost: test\r\nTus-Resumable: 1.0.0\r\n"
                      "Content-Type: application/offset+octet-stream\r\nUpload-Offset: 0\r\n"
                      f"Content-Length: {length}\r\nExpect: 100-continue\r\n\r\n").encode())
        sock.settimeout(5)
        return sock.recv(65536)

    def test_a_refused_piece_gets_its_refusal_without_100_continue(self):
        with self.site() as site:
            with connect(site.host.port) as sock:
                reply = self.patch(sock, "/upload/files/" + "0" * 32, 1_000_000)
            self.assertTrue(reply.startswith(b"HTTP/1.1 404 "), reply)
            self.assertNotIn(b"100 Continue", reply)
            self.assertIn(b"\r\nConnection: close\r\n", reply)
            # A piece the upload takes is asked for, then stored.
            created = curl(self.files_url(site), *TUS, "-X", "POST", "-H", "Upload-Length: 5",
                           "-H", f"Upload-Metadata: filename {b64('asked.txt')}")
            with connect(site.host.port) as sock:
                self.assertEqual(self.patch(sock, created.header("Location"), 5), b"HTTP/1.1 100 Continue\r\n\r\n")
                sock.sendall(b"hello")
                response, _ = read_response(sock)
            self.assertEqual((response.status, response.header("Quaxel-Status")), (204, "200"))
            self.assertEqual((site.uploads / "upl42-asked.txt").read_bytes(), b"hello")


class MethodsReachTheExtensionTest(unittest.TestCase):
    """Every method goes to a mounted extension, which answers what it does
    not serve; only the static files answer 405."""

    def check(self, server):
        for method in ("PATCH", "DELETE", "OPTIONS", "PUT", "POST"):
            with self.subTest(method=method):
                response = curl(server.url("/echo/vars?REQUEST_METHOD"), "-X", method, data=b"abc")
                self.assertEqual(response.status, 200)
                self.assertIn(f"REQUEST_METHOD={method}\n", response.text())
        head = curl(server.url("/echo/header?status=204%20No%20Content&header=Upload-Offset:%207%0D%0A%0D%0A"),
                    "-I")
        self.assertEqual((head.status, head.header("Upload-Offset")), (204, "7"))

    def test_quaxel_host(self):
        with Host(extensions={"/echo": echo_extension()}) as host:
            self.check(host)

    @unittest.skipIf(apache_missing(), apache_missing())
    def test_apache(self):
        from apache_server import Apache
        with Apache(extensions={"/echo": echo_extension()}) as server:
            self.check(server)


@unittest.skipIf(apache_missing(), apache_missing())
class ApacheResumableTest(ResumableTest):
    server = staticmethod(apache_for("event"))


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/install-deps.sh test)")
@unittest.skipIf(tus_client_available(), tus_client_available())
@unittest.skipUnless(SIZE, "QUAXEL_TUS_MIB=0")
@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class BehindNginxTest(ResumableSite, unittest.TestCase):
    def test_tus_js_client_resumes_a_cut_upload_from_its_fingerprint(self):
        # The site has no Maxsize: nginx none either, as its file says.
        with self.site() as site, NginxFront([site.host.port], site.run / "progress", body_limit=0) as front:
            self.resume_cut_upload(site, front.port, "https://localhost:{port}/upload/files/?s=!QXL_UPLOAD_STATUS",
                                   ca=front.cert)


if __name__ == "__main__":
    unittest.main()
