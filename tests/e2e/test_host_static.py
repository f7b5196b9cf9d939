# SPDX-License-Identifier: Apache-2.0
"""Static files: content types, 404s, no listings, nothing from outside the
root whatever the path says, and progress pages that browsers never cache."""

import os
import tempfile
import unittest
from pathlib import Path

from quaxel_e2e import Host, connect, curl, read_all

SECRET = "outside-secret-7f3a"


class StaticFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="qxstatic-")
        base = Path(cls.work.name)
        root, progress = base / "root", base / "progress"
        for directory in (root / "sub", root / "empty", root / "quaxel", progress):
            directory.mkdir(parents=True)
        (base / "secret.txt").write_text(SECRET)
        (root / "index.html").write_text("<p>home</p>")
        (root / "style.css").write_text("p{}")
        (root / "app.js").write_text("1;")
        (root / "logo.png").write_bytes(b"\x89PNG\r\n")
        (root / "data.bin").write_bytes(bytes(range(256)) * 1000)
        (root / "my file.txt").write_text("spaced")
        (root / "sub" / "index.html").write_text("<p>sub</p>")
        (root / "img").mkdir()
        (root / "\\evil.example" / "img").mkdir(parents=True)
        (root / "my dir").mkdir()
        (root / ".hidden").write_text("hidden")
        (root / "quaxel" / "z127.0.0.1.html").write_text("<p>progress under the root</p>")
        (root / "quaxel" / "note.txt").write_text("not a page")
        (progress / "z10.0.0.1.html").write_text("<p>progress elsewhere</p>")
        os.symlink(base / "secret.txt", root / "escape.txt")
        os.symlink(base, root / "link-out")
        os.symlink(root / "style.css", root / "inside-link.css")
        cls.root = root
        cls.host = Host(root=root, args=["--progress", "/quaxel", "--progress", f"/progress={progress}"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        cls.work.cleanup()

    def get(self, path, *args):
        return curl(self.host.url(path), "--path-as-is", *args)

    def test_files_and_their_types(self):
        cases = [("/", "text/html; charset=utf-8", b"<p>home</p>"),
                 ("/index.html", "text/html; charset=utf-8", b"<p>home</p>"),
                 ("/style.css", "text/css; charset=utf-8", b"p{}"),
                 ("/app.js", "text/javascript; charset=utf-8", b"1;"),
                 ("/logo.png", "image/png", b"\x89PNG\r\n"),
                 ("/data.bin", "application/octet-stream", bytes(range(256)) * 1000),
                 ("/my%20file.txt", "text/plain; charset=utf-8", b"spaced"),
                 ("/sub/", "text/html; charset=utf-8", b"<p>sub</p>"),
                 ("/inside-link.css", "text/css; charset=utf-8", b"p{}")]
        for path, content_type, body in cases:
            with self.subTest(path=path):
                response = self.get(path)
                self.assertEqual(response.status, 200)
                self.assertEqual(response.header("Content-Type"), content_type)
                self.assertEqual(response.header("Content-Length"), str(len(body)))
                self.assertEqual(response.body, body)
                self.assertIsNone(response.header("Cache-Control"))

    def test_missing_hidden_and_unlisted(self):
        for path in ["/nope.html", "/sub/nope", "/empty/", "/.hidden", "/sub/.././.hidden"]:
            with self.subTest(path=path):
                self.assertEqual(self.get(path).status, 404)

    def test_directory_without_slash_is_redirected(self):
        response = self.get("/sub?x=1")
        self.assertEqual((response.status, response.header("Location")), (301, "/sub/?x=1"))

    def test_directory_redirect_never_names_another_host(self):
        cases = [("//evil.example/..//img", "/img/"),
                 ("/\\evil.example/%2e%2e/img", "/img/"),
                 ("/\\evil.example/img", "/%5Cevil.example/img/"),
                 ("/%5Cevil.example/img?a=b", "/%5Cevil.example/img/?a=b"),
                 ("//img", "/img/"),
                 ("/my%20dir", "/my%20dir/")]
        for path, location in cases:
            with self.subTest(path=path):
                with connect(self.host.port) as sock:
                    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n".encode())
                    reply = read_all(sock).decode(errors="replace")
                self.assertTrue(reply.startswith("HTTP/1.1 301 "), reply)
                self.assertIn(f"\r\nLocation: {location}\r\n", reply)

    def test_nothing_outside_the_root(self):
        attempts = ["/../secret.txt", "/%2e%2e/secret.txt", "/sub/..%2f..%2fsecret.txt",
                    "/sub/%2E%2E/%2E%2E/secret.txt", "/..%5csecret.txt", "/escape.txt",
                    "/link-out/secret.txt", "/%00/secret.txt", "//../secret.txt",
                    "http://127.0.0.1/../secret.txt"]
        for path in attempts:
            with self.subTest(path=path):
                with connect(self.host.port) as sock:
                    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n".encode())
                    reply = read_all(sock)
                status = int(reply.split(b" ", 2)[1])
                self.assertIn(status, (400, 404), reply)
                self.assertNotIn(SECRET.encode(), reply)

    def test_progress_pages_are_never_cached(self):
        cases = [("/quaxel/z127.0.0.1.html", "no-store", b"<p>progress under the root</p>"),
                 ("/progress/z10.0.0.1.html", "no-store", b"<p>progress elsewhere</p>"),
                 ("/quaxel/note.txt", None, b"not a page")]
        for path, cache, body in cases:
            with self.subTest(path=path):
                response = self.get(path)
                self.assertEqual((response.status, response.header("Cache-Control"), response.body),
                                 (200, cache, body))
        self.assertEqual(self.get("/progress/../../secret.txt").status, 400)

    def test_methods(self):
        with connect(self.host.port) as sock:
            sock.sendall(b"HEAD /style.css HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
            reply = read_all(sock)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
        self.assertIn(b"Content-Length: 3\r\n", reply)
        self.assertTrue(reply.endswith(b"\r\n\r\n"))
        post = curl(self.host.url("/index.html"), data=b"x=1")
        self.assertEqual((post.status, post.header("Allow")), (405, "GET, HEAD"))


if __name__ == "__main__":
    unittest.main()
