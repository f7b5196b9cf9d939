# SPDX-License-Identifier: Apache-2.0
"""A client that prefers JSON gets one JSON object with the upload's result
instead of the redirect: curl against the real host and extension, every
answer read with a JSON parser."""

import hashlib
import json
import tempfile
import unittest
from pathlib import Path

from quaxel_e2e import curl, real_extension
from upload_site import ERROR, OK, UploadSite

JSON = ("-H", "Accept: application/json")


def answer(response):
    """The parsed object, after checking that it is one."""
    assert response.header("Content-Type").startswith("application/json"), response.headers
    return json.loads(response.body.decode("utf-8"))


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class JsonAnswerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="qxjson-")
        self.files = Path(self.tmp.name)
        self.addCleanup(self.tmp.cleanup)

    def source(self, name, data):
        path = self.files / name
        path.write_bytes(data)
        return path

    def test_stored_upload_lists_files_fields_and_checksums(self):
        first, second = b"first file\r\n--not a delimiter\r\n", bytes(range(256)) * 40
        with UploadSite() as site:
            response = curl(site.url("sum=!QXL_FILE_SHA256"), *JSON,
                            "-F", f"one=@{self.source('a b.txt', first)}",
                            "-F", "comment=hello world",
                            "-F", f"two=@{self.source('data.bin', second)}")
            self.assertEqual(response.status, 200)
            self.assertIsNone(response.header("Location"))
            body = answer(response)
            self.assertEqual(body["code"], "200")
            self.assertEqual(body["message"], "Successful upload")
            self.assertRegex(body["upload_id"], r"^-?\d+$")
            self.assertEqual(body["files"], [
                {"field": "one", "client_name": "a b.txt", "stored_name": "a b.txt",
                 "size": len(first), "sha256": hashlib.sha256(first).hexdigest(),
                 "code": "200", "message": "Successful upload"},
                {"field": "two", "client_name": "data.bin", "stored_name": "data.bin",
                 "size": len(second), "sha256": hashlib.sha256(second).hexdigest(),
                 "code": "200", "message": "Successful upload"},
            ])
            self.assertEqual(body["fields"], [{"name": "comment", "value": "hello world"}])
            self.assertEqual(site.codes(), ["200"])

    def test_checksum_only_when_asked(self):
        with UploadSite() as site:
            body = answer(curl(site.url(), *JSON, "-F", f"f=@{self.source('x.txt', b'x')}"))
            self.assertNotIn("sha256", body["files"][0])

    def test_browsers_still_get_the_redirect(self):
        browser = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"
        with UploadSite() as site:
            for accept in (browser, "*/*", None):
                with self.subTest(accept=accept):
                    args = ("-H", f"Accept: {accept}") if accept else ("-H", "Accept:")
                    response = curl(site.url("s=!QXL_UPLOAD_STATUS"), *args,
                                    "-F", f"f=@{self.source('y.txt', b'y')}", "-F", "a=b")
                    self.assertEqual(response.status, 302)
                    self.assertEqual(response.header("Location"), OK + "?s=200&a=b")
                    (site.uploads / "y.txt").unlink()

    def test_refusals_carry_their_http_status(self):
        cases = [
            ({"Security": {"Maxsize": "100"}}, "600", 413),
            ({"Security": {"RejectExt": ".EXE"}}, "975", 415),
            ({"Security": {"FreeSpace": str(1 << 62)}}, "605", 507),
        ]
        for settings, code, status in cases:
            with self.subTest(code=code), UploadSite(settings) as site:
                response = curl(site.url(), *JSON,
                                "-F", f"f=@{self.source('tool.exe', b'MZ' * 200)}")
                self.assertEqual(response.status, status)
                body = answer(response)
                self.assertEqual(body["code"], code)
                self.assertEqual(site.stored(), [])

    def test_malformed_body_is_a_bad_request(self):
        body = (b"--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"cut.txt\"\r\n"
                b"Content-Type: text/plain\r\n\r\nthe body ends inside the file")
        with UploadSite() as site:
            response = curl(site.url(), *JSON, "-H", "Content-Type: multipart/form-data; boundary=XyZ",
                            data=body)
            self.assertEqual(response.status, 400)
            result = answer(response)
            self.assertEqual(result["code"], "950")
            self.assertEqual(result["files"][0]["client_name"], "cut.txt")
            self.assertIsNone(result["files"][0]["stored_name"])
            self.assertEqual(site.stored(), [])


    def test_a_body_that_is_no_form_is_no_success(self):
        notes = self.source("notes.txt", b"hello\n")
        # What curl sends for each (a PUT as it is, the same from a pipe,
        # a urlencoded form, a raw POST), to a browser-like client and to a script.
        cases = [
            ("-T file", ["-T", str(notes)], {}),
            ("-T -", ["-T", "-"], {"stdin": b"hello\n"}),
            ("-d a=b", ["-d", "a=b"], {}),
            ("octet-stream", ["-H", "Content-Type: application/octet-stream"], {"data": b"\x89PNG\r\n\x1a\n"}),
        ]
        with UploadSite() as site:
            for name, args, body in cases:
                with self.subTest(name):
                    response = curl(site.url("s=!QXL_UPLOAD_STATUS"), *args, **body)
                    self.assertEqual((response.status, response.header("Location")),
                                     (302, ERROR + "?s=921"))
                    response = curl(site.url(), *JSON, *args, **body)
                    self.assertEqual(response.status, 415)
                    self.assertEqual(answer(response)["code"], "921")
                    self.assertEqual(answer(response)["message"], "The body is not a form")
            self.assertEqual(site.codes(), ["921"] * 2 * len(cases))
            self.assertEqual(site.stored(), [])
            # Text fields alone are a form, and the README's chunked form stores its file.
            self.assertEqual(curl(site.url(), *JSON, "-F", "a=b").status, 200)
            chunked = curl(site.url(), *JSON, "-H", "Transfer-Encoding: chunked", "-F", f"doc=@{notes}")
            self.assertEqual((chunked.status, answer(chunked)["files"][0]["stored_name"]), (200, "notes.txt"))
            self.assertEqual((site.uploads / "notes.txt").read_bytes(), b"hello\n")

    def test_the_readme_form_without_a_file(self):
        # Exactly what a browser sends for the README's form with no file chosen.
        boundary = "----WebKitFormBoundaryq3Zl8ANr2yw0vEqn"
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n"
                f"Content-Type: application/octet-stream\r\n\r\n\r\n"
                f"--{boundary}\r\nContent-Disposition: form-data; name=\"comment\"\r\n\r\nsee you\r\n"
                f"--{boundary}--\r\n").encode()
        form = ("-H", f"Content-Type: multipart/form-data; boundary={boundary}")
        with UploadSite() as site:
            response = curl(site.url("s=!QXL_UPLOAD_STATUS&f=!QXL_REMOTE_FILENAME"), *form, data=body)
            self.assertEqual(response.header("Location"), OK + "?s=200&f=&file=&comment=see%20you")
            result = answer(curl(site.url(), *JSON, *form, data=body))
            self.assertEqual((result["code"], result["files"]), ("200", []))
            self.assertEqual(result["fields"], [{"name": "file", "value": ""}, {"name": "comment", "value": "see you"}])
            self.assertEqual(site.codes(), ["200", "200"])

    def test_pages_of_listed_origins_may_post_and_read_the_answer(self):
        listed = "https://app.example"
        with UploadSite({"Security": {"AllowOrigin": f"{listed} https://other.example"}}) as site:
            for origin, allowed in ((listed, True), ("https://evil.example", False)):
                with self.subTest(origin):
                    preflight = curl(site.url(), "-X", "OPTIONS", "-H", f"Origin: {origin}",
                                     "-H", "Access-Control-Request-Method: POST",
                                     "-H", "Access-Control-Request-Headers: accept, x-requested-with")
                    self.assertEqual(preflight.status, 204)
                    self.assertEqual(preflight.header("Access-Control-Allow-Origin"), origin if allowed else None)
                    if allowed:
                        self.assertIn("POST", preflight.header("Access-Control-Allow-Methods"))
                        self.assertIn("X-Requested-With", preflight.header("Access-Control-Allow-Headers"))
                    posted = curl(site.url(), *JSON, "-H", f"Origin: {origin}", "-F", "a=b")
                    self.assertEqual((posted.status, answer(posted)["code"]), (200, "200"))
                    self.assertEqual(posted.header("Access-Control-Allow-Origin"), origin if allowed else None)
            # Preflights are no uploads.
            self.assertEqual(site.codes(), ["200", "200"])
        # The older key still opens resumable uploads, and now the form too.
        with UploadSite({"Resumable": {"Enable": "yes", "AllowOrigin": listed}}) as site:
            posted = curl(site.url(), *JSON, "-H", f"Origin: {listed}", "-F", "a=b")
            self.assertEqual(posted.header("Access-Control-Allow-Origin"), listed)
            options = curl(site.host.url("/upload/files/"), "-X", "OPTIONS", "-H", f"Origin: {listed}",
                           "-H", "Access-Control-Request-Method: POST")
            self.assertEqual(options.header("Access-Control-Allow-Origin"), listed)

if __name__ == "__main__":
    unittest.main(verbosity=2)
