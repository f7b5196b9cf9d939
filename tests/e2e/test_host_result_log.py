# SPDX-License-Identifier: Apache-2.0
"""The JSON-lines result log ([Quaxel] JsonLogFile) through the real host:
one object per file part with who sent it and what became of it, and the
ids that join it to the host's access log and the extension's."""

import hashlib
import json
import re
import tempfile
import unittest
from pathlib import Path

from quaxel_e2e import Host, curl, real_extension
from upload_site import UploadSite

# 2027-01-04T20:31:55.123Z
RFC3339_UTC = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$"


def behind_proxy(run, **options):
    return Host(args=["--trust-proxy", "127.0.0.1"], **options)


def records(path):
    return [json.loads(line) for line in path.read_text().splitlines()]


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class ResultLogTest(unittest.TestCase):
    def test_one_record_per_file_joined_to_both_access_logs(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = Path(tmp, "results.jsonl")
            extra = {"Quaxel": {"JsonLogFile": log}, "Security": {"RejectExt": ".exe"}}
            with UploadSite(extra, server=behind_proxy) as site:
                first, second = Path(tmp, "notes.txt"), Path(tmp, "photo one.jpg")
                first.write_bytes(b"n" * 1234)
                second.write_bytes(bytes(range(256)) * 40)
                proxied = ["-H", "X-Forwarded-For: 203.0.113.9", "-H", "X-Remote-User: anna"]
                stored = curl(site.url("s=!QXL_UPLOAD_STATUS&h=!QXL_FILE_SHA256"), *proxied,
                              "-F", f"doc=@{first}", "-F", f"pic=@{second}", "-F", "note=hi")
                self.assertEqual(stored.status, 302)
                refused = Path(tmp, "setup.exe")
                refused.write_bytes(b"MZ")
                self.assertEqual(curl(site.url(), "-F", f"prog=@{refused}").status, 302)
                self.assertEqual(site.codes(), ["200", "975"])

                both = records(log)
                self.assertEqual([(r["field"], r["client_name"], r["code"]) for r in both],
                                 [("doc", "notes.txt", "200"), ("pic", "photo one.jpg", "200"),
                                  ("prog", "setup.exe", "975")])
                doc, pic, prog = both
                for record in both:
                    self.assertRegex(record["time"], RFC3339_UTC)
                    self.assertIsInstance(record["duration_ms"], int)
                # One upload, one request: the same ids on both of its files.
                self.assertEqual(doc["upload_id"], pic["upload_id"])
                self.assertEqual(doc["request_id"], pic["request_id"])
                self.assertNotEqual(doc["request_id"], prog["request_id"])
                self.assertEqual((doc["client"], doc["user"]), ("203.0.113.9", "anna"))
                self.assertEqual((prog["client"], prog["user"]), ("127.0.0.1", None))
                self.assertEqual((pic["size"], pic["stored_name"], pic["message"]),
                                 (10240, "photo one.jpg", "Successful upload"))
                self.assertEqual(pic["stored_path"], str(site.uploads / "photo one.jpg"))
                self.assertEqual(pic["sha256"], hashlib.sha256(second.read_bytes()).hexdigest())
                self.assertEqual((prog["stored_name"], prog["size"]), (None, None))
                self.assertNotIn("sha256", prog)

                # The host's line names its request id and, beside it, the upload.
                host_line = next(l for l in site.host.access_log().splitlines() if "anna" in l)
                self.assertTrue(host_line.endswith(f'{doc["request_id"]} "200 upload={doc["upload_id"]}"'),
                                host_line)
                # The extension's own line has the same upload id.
                self.assertTrue(site.access_lines()[0].startswith(f'{doc["upload_id"]} - '),
                                site.access_lines()[0])

    def test_off_by_default(self):
        with UploadSite() as site, tempfile.TemporaryDirectory() as tmp:
            sent = Path(tmp, "a.txt")
            sent.write_text("a")
            self.assertEqual(curl(site.url(), "-F", f"f=@{sent}").status, 302)
            self.assertEqual(site.codes(), ["200"])
            logs = sorted(p.name for p in (site.run / "logs").iterdir())
            self.assertEqual(logs, ["access.log"])
            self.assertRegex(site.host.access_log(), r'"200 upload=\S+"')


if __name__ == "__main__":
    unittest.main()
