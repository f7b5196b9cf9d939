# SPDX-License-Identifier: Apache-2.0
"""A 1 GiB upload through Apache and mod_quaxel, event and prefork: stored
byte for byte, and no child's peak resident memory grows with the body (the
body streams from the socket to the extension's spool file).

It writes twice the body to disk per MPM (the spool file and the stored
file, one after the other). QUAXEL_LARGE_UPLOAD_MIB sets another body size
in MiB (0 skips the test). The peak figures are printed."""

import hashlib
import os
import shutil
import tempfile
import unittest

from apache_server import MPMS, available
from apache_suites import apache_for
from quaxel_e2e import connect, read_response
from upload_site import OK, UploadSite

SIZE_MIB = int(os.environ.get("QUAXEL_LARGE_UPLOAD_MIB", "1024"))
BOUNDARY = "----QuaxelLarge"
BLOCK = 1 << 20


def peak_rss_kib(pid):
    """VmHWM: the process's peak resident set, in KiB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def send_upload(port, size):
    """Posts one file of size bytes, generated as it is sent; returns the
    response and the file's SHA-256."""
    head = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"large.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode()
    tail = f"\r\n--{BOUNDARY}--\r\n".encode()
    request = (f"POST /upload?s=!QXL_UPLOAD_STATUS&z=!QXL_LOCAL_FILESIZE HTTP/1.1\r\nHost: site.test\r\n"
               f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
               f"Content-Length: {len(head) + size + len(tail)}\r\nConnection: close\r\n\r\n").encode()
    digest = hashlib.sha256()
    block = bytearray(os.urandom(BLOCK))
    with connect(port, timeout=600) as sock:
        sock.sendall(request + head)
        sent = 0
        while sent < size:
            block[:8] = sent.to_bytes(8, "little")  # no two blocks alike
            piece = bytes(block[:min(BLOCK, size - sent)])
            digest.update(piece)
            sock.sendall(piece)
            sent += len(piece)
        sock.sendall(tail)
        response, _ = read_response(sock, timeout=600)
    return response, digest.hexdigest()


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(BLOCK):
            digest.update(chunk)
    return digest.hexdigest()


@unittest.skipIf(available(), available())
@unittest.skipUnless(SIZE_MIB, "QUAXEL_LARGE_UPLOAD_MIB=0")
class LargeUploadTest(unittest.TestCase):
    def test_a_large_upload_streams_through_every_mpm(self):
        size = SIZE_MIB * BLOCK
        free = shutil.disk_usage(tempfile.gettempdir()).free
        if free < 2 * size + (1 << 30):
            self.skipTest(f"{free >> 20} MiB free in {tempfile.gettempdir()}, "
                          f"{(2 * size >> 20) + 1024} MiB needed")
        for mpm in MPMS:
            # Apache's own default limit is 1 GiB.
            with self.subTest(mpm=mpm), UploadSite(server=apache_for(mpm, "LimitRequestBody 0")) as site:
                server = site.host
                before = {pid: peak_rss_kib(pid) for pid in server.children()}
                response, digest = send_upload(server.port, size)
                self.assertEqual(response.status, 302)
                self.assertEqual(response.header("Location"), f"{OK}?s=200&z={size}")
                self.assertEqual(site.stored(), ["large.bin"])
                self.assertEqual(file_sha256(site.uploads / "large.bin"), digest)
                after = {pid: peak_rss_kib(pid) for pid in server.children()}
                peak = max(after.values())
                growth = peak - max(before.values())
                print(f"\n{mpm}: {SIZE_MIB} MiB body; children's peak RSS {peak / 1024:.1f} MiB, "
                      f"growth over the largest child before it {growth / 1024:.1f} MiB "
                      f"({len(after)} children)", flush=True)
                # Streamed, not held: a child's memory does not follow the
                # body (an eighth of 1 GiB is far above the buffers' few MiB).
                self.assertLess(growth * 1024, max(size // 8, 32 << 20))


if __name__ == "__main__":
    unittest.main(verbosity=2)
