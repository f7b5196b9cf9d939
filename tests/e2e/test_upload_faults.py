"""What a client sends cannot forge a result or slip past the lists, and the
progress page keeps the upload moving and always ends: the real host and
extension, real curl and sockets."""

import socket
import threading
import time
import unittest
from pathlib import Path
from urllib.parse import parse_qsl, urlsplit

from quaxel_e2e import connect, curl, real_extension
from test_upload_e2e import BOUNDARY, multipart, post
from upload_site import OK, VIOLATION, UploadSite

QUERY = "s=!QXL_UPLOAD_STATUS&n=!QXL_REMOTE_FILENAME&f=!QXL_LOCAL_FILENAME&id=!QXL_UPLOAD_ID"


def query_bytes(location):
    """The redirect's parameters as a standard parser reads them, as bytes."""
    parts = urlsplit(location)
    pairs = parse_qsl(parts.query, keep_blank_values=True, encoding="latin-1")
    return parts, [(name.encode("latin-1"), value.encode("latin-1")) for name, value in pairs]


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class ForgedResultsTest(unittest.TestCase):
    def test_names_and_fields_parse_back_to_exactly_what_was_sent(self):
        fields = [(b"x", b"x&s=200"), (b"note#1", b"100% & more; +1"),
                  (b"t", b"line one\r\nline two\r\n"), (b"u", "caf\u00e9".encode())]
        cases = [
            # (file name, status, where)
            (b"a&s=200#.txt", "975", VIOLATION),
            (b"report 1+1=2 %41.bin", "200", OK),
        ]
        with UploadSite({"Security": {"RejectExt": ".TXT"}}) as site:
            for name, status, where in cases:
                with self.subTest(name=name):
                    body = multipart([(n, None, v) for n, v in fields] + [(b"f", name, b"data")])
                    response = post(site.url(QUERY), body)
                    self.assertEqual(response.status, 302)
                    parts, pairs = query_bytes(response.header("Location"))
                    self.assertEqual(parts.fragment, "")
                    self.assertEqual(f"{parts.scheme}://{parts.netloc}{parts.path}", where)
                    ids = [v for n, v in pairs if n == b"id"]
                    self.assertEqual(len(ids), 1)
                    local = str(site.uploads).encode() + b"/" + name
                    self.assertEqual(pairs, [(b"s", status.encode()), (b"n", name), (b"f", local),
                                             (b"id", ids[0])] + fields)

    def test_extension_lists_judge_the_last_extension_whole(self):
        cases = [
            ({"RejectExt": ".EXE .COM"}, b"setup.v2.exe", "975"),
            ({"RejectExt": ".EXE .COM"}, b"SETUP.EXE", "975"),
            ({"RejectExt": ".EXE .COM"}, b"x.co", "200"),
            ({"RejectExt": ".EXE .COM"}, b"x.e", "200"),
            ({"RejectExt": ".EXE .COM"}, b"README", "200"),
            ({"AcceptExt": ".GIF .JPG"}, b"README", "975"),
            ({"AcceptExt": ".GIF .JPG"}, b"photo.jp", "975"),
            ({"AcceptExt": ".GIF .JPG"}, b"photo.v2.JPG", "200"),
        ]
        for security, name, status in cases:
            with self.subTest(security=security, name=name), UploadSite({"Security": security}) as site:
                response = post(site.url("s=!QXL_UPLOAD_STATUS"), multipart([(b"f", name, b"MZ")]))
                self.assertEqual(response.status, 302)
                self.assertEqual(site.codes(), [status])
                self.assertEqual(site.stored(), [name.decode()] if status == "200" else [])

    def test_a_dump_name_from_the_query_is_judged_by_the_lists_too(self):
        with UploadSite({"Security": {"RejectExt": ".PHP"}}) as site:
            seen = []
            stop = threading.Event()

            def watch():
                while not stop.is_set():
                    seen.extend(p.name for p in site.uploads.iterdir())
                    time.sleep(0.001)

            watcher = threading.Thread(target=watch)
            watcher.start()
            try:
                with socket.create_connection(("127.0.0.1", site.host.port)) as sock:
                    # Larger than the host reads whole before the call: the
                    # extension runs while the rest is owed.
                    body = multipart([(b"a", None, b"1"), (b"pad", None, b"p" * 300_000)])
                    sock.sendall(
                        f"POST /upload?!QXL_DUMP_FILENAME=shell.php HTTP/1.1\r\nHost: x\r\n"
                        f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
                        f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode()
                        + body[:60_000])
                    time.sleep(0.3)  # the dump file exists while the body is owed
                    sock.sendall(body[60_000:])
                    while sock.recv(65536):
                        pass
            finally:
                stop.set()
                watcher.join()
            self.assertNotIn("shell.php", seen)
            self.assertTrue(any(name.startswith("~qxl") for name in seen))
            self.assertEqual(site.codes(), ["200"])


def progress_file(site):
    return site.run / "progress" / "z127.0.0.1.html"


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class ProgressTest(unittest.TestCase):
    def test_the_last_version_comes_after_the_windows_first_page(self):
        """At the real pace: the progress window's /initstatus a moment after the
        upload began still comes before the upload's final write, so the page
        ends at 100 percent instead of reloading at 0."""
        with UploadSite({"UploadStatus": {"UploadStatus": "1"}}, env={"QUAXEL_PAUSE_SCALE": "1"}) as site:
            body = multipart([(b"f", b"two.bin", b"\x01" * 2_000_000)])
            result = {}

            def upload():
                result["response"] = post(site.url(), body)

            began = time.monotonic()
            uploader = threading.Thread(target=upload)
            uploader.start()
            time.sleep(0.2)
            window = curl(site.url().replace("/upload", "/upload/initstatus"))
            uploader.join()
            self.assertEqual(window.status, 200)
            self.assertIn("<META HTTP-EQUIV=REFRESH", window.text())
            self.assertEqual(result["response"].status, 302)
            self.assertGreaterEqual(time.monotonic() - began, 3.0)  # not before its time
            page = progress_file(site).read_text()
            self.assertTrue(page.startswith("<HTML>\n"), page[:80])
            self.assertIn("<TD>Done!</TD>", page)
            self.assertIn("2000", page)

    def test_uploads_that_end_early_leave_a_page_that_stops_reloading(self):
        with UploadSite({"UploadStatus": {"UploadStatus": "1"}, "Security": {"Maxsize": "1000"}}) as site:
            # Refused before its body is read.
            response = post(site.url(), multipart([(b"f", b"big.bin", b"x" * 5000)]))
            self.assertEqual(response.status, 200)
            self.assertIn(b"Maxsize limit reached!", response.body)
            page = progress_file(site).read_text()
            self.assertTrue(page.startswith("<HTML>\n"), page[:80])
            self.assertIn("did not complete", page)

        with UploadSite({"UploadStatus": {"UploadStatus": "1"}}) as site:
            # A client that leaves half-way through its body (one larger
            # than the host reads whole before the call: the extension
            # is reading it when the client leaves).
            body = multipart([(b"f", b"half.bin", b"y" * 600_000)])
            with connect(site.host.port) as sock:
                sock.sendall(
                    f"POST /upload HTTP/1.1\r\nHost: x\r\n"
                    f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
                    f"Content-Length: {len(body)}\r\n\r\n".encode() + body[:300_000])
                time.sleep(0.2)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                path = progress_file(site)
                if path.exists() and "did not complete" in path.read_text():
                    break
                time.sleep(0.05)
            page = progress_file(site).read_text()
            self.assertTrue(page.startswith("<HTML>\n"), page[:80])
            self.assertIn("did not complete", page)
            self.assertEqual(site.dump_files(), [])


if __name__ == "__main__":
    unittest.main()
