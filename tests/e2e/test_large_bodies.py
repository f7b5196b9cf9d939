# SPDX-License-Identifier: Apache-2.0
"""Bodies past what the interface counts in 32 bits: quaxel-host hands a body
of 4 GiB - 1 bytes or more to the extension as one of unknown length, with its
real length as CONTENT_LENGTH, and the extension stores it whole and judges
Maxsize by that length. The same for a 5 GiB form body through nginx in front
(deploy/nginx/quaxel.conf, no body limit) and inside Apache (mod_quaxel), and
for a 5 GiB resumable upload (the IETF protocol) cut past 4 GiB and resumed.
The bodies are streamed from a pattern and checked by their SHA-256, never
kept twice on the test's side.

On a loaded 15-core machine the 5 GiB cases took 22 s (nginx), 18 s (Apache)
and 12 s (resumable), the 4 GiB ones 30 s; QUAXEL_LARGE_BODY_GIB sets the
size of the 5 GiB cases in GiB (0 skips them)."""

import hashlib
import http.client
import json
import os
import socket
import unittest
from pathlib import Path

from apache_server import available as apache_missing
from apache_suites import apache_for
from nginx_front import NginxFront, nginx_available
from quaxel_e2e import real_extension
from test_ietf_resumable import Exchange
from upload_site import UploadSite

BOUNDARY = "----QuaxelLargeBody"
GIB = 1 << 30
PATTERN = bytes(range(256)) * 4096  # 1 MiB
LARGE = int(os.environ.get("QUAXEL_LARGE_BODY_GIB", "5")) * GIB


def send_pattern(send, size, digest, start=0):
    """Sends size bytes of the pattern (as if it began start bytes earlier)
    through send, adding them to digest."""
    sent = 0
    view = memoryview(PATTERN * 2)
    while sent < size:
        at = (start + sent) % len(PATTERN)
        piece = view[at:at + min(len(PATTERN), size - sent)]
        send(piece)
        digest.update(piece)
        sent += len(piece)


def post_pattern(site, size, query="", send_body=True, conn=None):
    """A form with one file of size bytes of the pattern, to the host or
    through conn; (status, JSON, the pattern's digest)."""
    head = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode()
    tail = f"\r\n--{BOUNDARY}--\r\n".encode()
    if conn is None:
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
            send_pattern(conn.send, size, digest)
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


def check_stored(test, site, size, status, answer, digest):
    test.assertEqual((status, answer["code"]), (200, "200"), answer)
    test.assertEqual((answer["files"][0]["size"], answer["files"][0]["sha256"]), (size, digest))
    test.assertEqual((site.uploads / answer["files"][0]["stored_name"]).stat().st_size, size)


@unittest.skipUnless(LARGE, "QUAXEL_LARGE_BODY_GIB=0")
@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class FiveGibTest(unittest.TestCase):

    @unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/install-deps.sh test)")
    def test_a_form_body_through_nginx_in_front(self):
        with UploadSite() as site, NginxFront([site.host.port], site.run / "progress", body_limit=0) as front:
            status, answer, digest = post_pattern(site, LARGE, "sum=!QXL_FILE_SHA256",
                                                  conn=front.connection(timeout=900))
            check_stored(self, site, LARGE, status, answer, digest)

    @unittest.skipIf(apache_missing(), apache_missing())
    def test_a_form_body_inside_apache(self):
        # As deploy/apache/quaxel.conf: Apache's own limit off, Maxsize judges.
        with UploadSite(server=apache_for("event", "LimitRequestBody 0")) as site:
            status, answer, digest = post_pattern(site, LARGE, "sum=!QXL_FILE_SHA256")
            check_stored(self, site, LARGE, status, answer, digest)

    def test_a_resumable_upload_cut_past_four_gib_and_resumed(self):
        # The draft's optimistic creation: the whole file in one request,
        # cut past 4 GiB; the offset told and the rest appended are 64-bit.
        cut = 4 * GIB + 12345
        with UploadSite({"Resumable": {"Enable": "yes"}}) as site:
            digest = hashlib.sha256()
            post = Exchange(site.host.port)
            post.sock.settimeout(900)
            post.send_head("POST", "/upload?sum=!QXL_FILE_SHA256", {
                "Upload-Draft-Interop-Version": "8", "Upload-Complete": "?1", "Accept": "application/json",
                "Content-Length": str(LARGE), "Upload-Length": str(LARGE),
                "Content-Disposition": 'attachment; filename="disk.img"'})
            announced = post.response()
            self.assertEqual(announced.status, 104)
            path = announced.header("Location")
            send_pattern(post.sock.sendall, cut, digest)
            # The client goes; the server has read every byte sent when it
            # ends the connection.
            post.sock.shutdown(socket.SHUT_WR)
            while post.sock.recv(65536):
                pass
            post.close()
            head = Exchange(site.host.port)
            head.send_head("HEAD", path, {"Upload-Draft-Interop-Version": "8"})
            _, told = head.final()
            head.close()
            self.assertEqual((told.status, told.header("Upload-Offset")), (204, str(cut)))
            self.assertEqual(told.header("Upload-Length"), str(LARGE))
            append = Exchange(site.host.port)
            append.sock.settimeout(900)
            append.send_head("PATCH", path, {
                "Upload-Draft-Interop-Version": "8", "Upload-Complete": "?1", "Upload-Offset": str(cut),
                "Content-Type": "application/partial-upload", "Accept": "application/json",
                "Content-Length": str(LARGE - cut)})
            send_pattern(append.sock.sendall, LARGE - cut, digest, start=cut)
            _, final = append.final()
            append.close()
            self.assertEqual(final.header("Upload-Complete"), "?1")
            check_stored(self, site, LARGE, final.status, json.loads(final.body), digest.hexdigest())


if __name__ == "__main__":
    unittest.main()
