# SPDX-License-Identifier: Apache-2.0
"""Bodies past what the interface counts in 32 bits: quaxel-host hands a body
of 4 GiB - 1 bytes or more to the extension as one of unknown length, with its
real length as CONTENT_LENGTH, and the extension stores it whole and judges
Maxsize by that length. The bodies are streamed from a pattern and checked by
their SHA-256, never kept twice on the test's side."""

import hashlib
import http.client
import json
import unittest
from pathlib import Path

from quaxel_e2e import real_extension
from upload_site import UploadSite

BOUNDARY = "----QuaxelLargeBody"
GIB = 1 << 30
PATTERN = bytes(range(256)) * 4096  # 1 MiB


def post_pattern(site, size, query="", send_body=True):
    """A form with one file of size bytes of the pattern; (status, JSON, the pattern's digest)."""
    head = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode()
    tail = f"\r\n--{BOUNDARY}--\r\n".encode()
    conn = http.client.HTTPConnection("127.0.0.1", site.host.port, timeout=900)
    try:
        conn.putrequest("POST", "/upload" + (f"?{query}" if query else ""))
        conn.putheader("Content-Type", f"multipart/form-data; boundary={BOUNDARY}")
        conn.putheader("Content-Length", str(len(head) + size + len(tail)))
        conn.putheader("Accept", "application/json")
        if not send_body:
            # As curl asks before a large body: the extension answers from the head.
            conn.putheader("Expect", "100-continue")
        conn.endheaders()
        digest = hashlib.sha256()
        if send_body:
            conn.send(head)
            sent = 0
            while sent < size:
                piece = PATTERN[:min(len(PATTERN), size - sent)]
                conn.send(piece)
                digest.update(piece)
                sent += len(piece)
            conn.send(tail)
        response = conn.getresponse()
        return response.status, json.loads(response.read()), digest.hexdigest()
    finally:
        conn.close()


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class LargeBodyTest(unittest.TestCase):
    def test_bodies_around_four_gib_are_stored_whole(self):
        with UploadSite() as site:
            for size in (4 * GIB - 1, 4 * GIB + 1):
                with self.subTest(size=size):
                    status, answer, digest = post_pattern(site, size, "sum=!QXL_FILE_SHA256")
                    self.assertEqual((status, answer["code"]), (200, "200"), answer)
                    stored = site.uploads / "big.bin"
                    self.assertEqual(answer["files"][0]["size"], size)
                    self.assertEqual(stored.stat().st_size, size)
                    self.assertEqual(answer["files"][0]["sha256"], digest)
                    stored.unlink()
                    self.assertIn(f" - {stored} - 200 - Successful upload", "\n".join(site.access_lines()))

    def test_maxsize_judges_the_real_length_before_the_body(self):
        with UploadSite({"Security": {"Maxsize": str(4 * GIB)}}) as site:
            # Only the head goes (waiting for 100 Continue): the refusal needs
            # no byte of the body.
            status, answer, _ = post_pattern(site, 5 * GIB, send_body=False)
            self.assertEqual((status, answer["code"]), (413, "600"))
            self.assertEqual(site.stored(), [])


if __name__ == "__main__":
    unittest.main()
