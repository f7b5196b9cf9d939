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
from upload_site import OK, UploadSite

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
