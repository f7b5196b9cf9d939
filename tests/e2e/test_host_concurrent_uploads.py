# SPDX-License-Identifier: Apache-2.0
"""A default host with the real extension against many uploads at once from
one address (the peer's, or one client forwarded by a trusted proxy), each
body larger than what the host reads before the call, so the extension
reads the rest itself: none may be refused, and each file is stored whole. The bodies are sent in two halves with a pause between, so
that every upload is under way at the same time."""

import socket
import threading
import time
import unittest
from collections import Counter
from pathlib import Path

from quaxel_e2e import BOUNDARY, Host, multipart, read_response, real_extension
from upload_site import OK, UploadSite

EXTENSION = real_extension()
UPLOADS = 256
SIZE = 300 * 1024  # beyond the 256 KiB a body is read whole before its call
PAUSE = 1.0


def content(i):
    return (f"upload {i:04d} ".encode() * (SIZE // 12 + 1))[:SIZE]


@unittest.skipUnless(EXTENSION and Path(EXTENSION).exists(), "the extension is not built")
class ConcurrentUploadsTest(unittest.TestCase):
    def test_256_uploads_from_one_address_are_all_stored(self):
        for forwarded in (None, "203.0.113.7"):
            with self.subTest(forwarded=forwarded):
                self.upload_at_once(forwarded)

    def upload_at_once(self, forwarded):
        args = ["--trust-proxy", "127.0.0.1"] if forwarded else []
        with UploadSite(server=lambda run, **options: Host(args=args, **options)) as site:
            statuses = Counter()
            lock = threading.Lock()
            start = threading.Barrier(UPLOADS)

            def upload(i):
                body = multipart([(b"file", f"f{i:04d}.bin".encode(), content(i))])
                head = (f"POST /upload HTTP/1.1\r\nHost: site.test\r\nContent-Length: {len(body)}\r\n"
                        f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\nConnection: close\r\n"
                        + (f"X-Forwarded-For: {forwarded}\r\n" if forwarded else "") + "\r\n").encode()
                status = "no answer"
                try:
                    with socket.create_connection(("127.0.0.1", site.host.port), timeout=60) as sock:
                        start.wait(30)
                        half = len(body) // 2
                        sock.sendall(head + body[:half])
                        time.sleep(PAUSE)
                        sock.sendall(body[half:])
                        response, _ = read_response(sock, timeout=60)
                        location = response.header("Location") or ""
                        status = f"{response.status} {'ok' if location.startswith(OK) else location}"
                except (OSError, AssertionError, threading.BrokenBarrierError) as e:
                    status = f"failed: {type(e).__name__}"
                with lock:
                    statuses[status] += 1

            threads = [threading.Thread(target=upload, args=(i,)) for i in range(UPLOADS)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(120)
            print(f"\n{UPLOADS} concurrent uploads from {forwarded or 'one address'}: {dict(statuses)}", flush=True)
            self.assertEqual(statuses, Counter({"302 ok": UPLOADS}))
            for i in range(UPLOADS):
                stored = site.uploads / f"f{i:04d}.bin"
                self.assertTrue(stored.exists(), stored.name)
                self.assertEqual(stored.read_bytes(), content(i), stored.name)


if __name__ == "__main__":
    unittest.main()
