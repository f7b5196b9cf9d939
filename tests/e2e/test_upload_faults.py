# SPDX-License-Identifier: Apache-2.0
"""What a client sends cannot forge a result or slip past the lists, and the
progress page keeps the upload moving and always ends: the real host and
extension, real curl and sockets."""

import os
import socket
import tempfile
import threading
import time
import unittest
from pathlib import Path
from urllib.parse import parse_qsl, urlsplit

from quaxel_e2e import connect, curl, real_extension
from test_upload_e2e import BOUNDARY, multipart, post
from upload_site import OK, VIOLATION, UploadSite, quaxel_host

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

    def test_extension_lists_match_the_types_they_hold(self):
        cases = [
            ({"RejectExt": ".EXE .COM"}, b"setup.v2.exe", "975"),
            ({"RejectExt": ".EXE .COM"}, b"SETUP.EXE", "975"),
            ({"RejectExt": ".EXE .COM"}, b"x.co", "975"),
            ({"RejectExt": ".EXE .COM"}, b"x.e", "975"),
            ({"RejectExt": ".EXE .COM"}, b"x.xe", "200"),
            # Whatever stands between the types.
            ({"RejectExt": ".EXE.COM"}, b"a.exe", "975"),
            ({"RejectExt": ".EXE|.COM"}, b"a.com", "975"),
            ({"AcceptExt": ".GIF|.JPG"}, b"a.gif", "200"),
            ({"AcceptExt": ".GIF .PHPS"}, b"a.php", "975"),
            ({"RejectExt": ".EXE .COM"}, b"README", "200"),
            ({"AcceptExt": ".GIF .JPG"}, b"README", "975"),
            ({"AcceptExt": ".GIF .JPG"}, b"photo.jp", "975"),
            ({"AcceptExt": ".GIF .JPG"}, b"photo.v2.JPG", "200"),
            # Entries with several dots.
            ({"RejectExt": ".TAR.GZ .EXE"}, b"backup.tar.gz", "975"),
            ({"AcceptExt": ".TAR.GZ"}, b"backup.tar.gz", "200"),
            ({"AcceptExt": ".GZ"}, b"backup.tar.gz", "200"),
            ({"AcceptExt": ".AR.GZ"}, b"backup.tar.gz", "200"),
            ({"AcceptExt": ".TAR.GZ"}, b"backup.tar", "200"),
            ({"AcceptExt": ".TAR.GZ"}, b"backup.ta", "975"),
            # Names that dodge the lists, and files that configure a web server.
            ({"RejectExt": ".PHP"}, b"shell.php.", "975"),
            ({"RejectExt": ".PHP"}, b"shell.php ", "975"),
            ({}, b".htaccess", "975"),
            ({"AcceptExt": ".CONFIG"}, b"Web.Config", "975"),
        ]
        for security, name, status in cases:
            with self.subTest(security=security, name=name), UploadSite({"Security": security}) as site:
                response = post(site.url("s=!QXL_UPLOAD_STATUS"), multipart([(b"f", name, b"MZ")]))
                self.assertEqual(response.status, 302)
                self.assertEqual(site.codes(), [status])
                self.assertEqual(site.stored(), [name.decode()] if status == "200" else [])

    def test_a_dump_name_from_the_query_is_judged_by_the_lists_too(self):
        # A refused name falls back to a generated one; the upload goes on.
        for name in ("shell.php", "shell.php.", "shell.PHP...", ".htaccess", "WEB.config"):
            with self.subTest(name=name), UploadSite({"Security": {"RejectExt": ".PHP"}}) as site:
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
                        # Larger than the host reads whole before the call:
                        # the extension runs, and the dump file exists,
                        # while the rest of the body is owed.
                        body = multipart([(b"a", None, b"1" * 300_000)])
                        sock.sendall(
                            f"POST /upload?!QXL_DUMP_FILENAME={name} HTTP/1.1\r\nHost: x\r\n"
                            f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
                            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode()
                            + body[:60_000])
                        time.sleep(0.3)
                        sock.sendall(body[60_000:])
                        while sock.recv(65536):
                            pass
                finally:
                    stop.set()
                    watcher.join()
                self.assertNotIn(name, seen)
                self.assertTrue(any(seen_name.startswith("~qxl") for seen_name in seen), seen)
                self.assertEqual(site.codes(), ["200"])

    def test_a_file_name_cannot_forge_log_fields_or_send_terminal_controls(self):
        # (file name, access-log code, the file field as the log shows it:
        # the local name, or None for "Unknown")
        cases = [
            (b"x - 200 - Successful upload.txt", "975", b"x \\x2D 200 \\x2D Successful upload.txt"),
            (b"csi\x9b2J.txt", "975", b"csi\\x9B2J.txt"),
            (b"csi\x9b2J.bin", "960", None),  # not stored under such a name
            ("caf\u00e9 \u65e5.bin".encode(), "200", "caf\u00e9 \u65e5.bin".encode()),
        ]
        with UploadSite({"Security": {"RejectExt": ".TXT"}}) as site:
            for name, code, shown in cases:
                with self.subTest(name=name):
                    post(site.url(), multipart([(b"f", name, b"data")]))
                    line = (site.run / "logs" / "access.log").read_bytes().splitlines()[-1]
                    fields = line[len(b"Thu Aug 06 02:04:06 PM - "):].split(b" - ")
                    self.assertEqual(len(fields), 5, line)
                    local = b"Unknown" if shown is None else str(site.uploads).encode() + b"/" + shown
                    self.assertEqual(fields[2:4], [local, code.encode()])
            self.assertNotIn(b"\x9b", (site.run / "logs" / "access.log").read_bytes())
            self.assertEqual(site.stored(), ["caf\u00e9 \u65e5.bin"])


def progress_file(site):
    return site.run / "progress" / "z127.0.0.1.html"


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class ProgressTest(unittest.TestCase):
    def test_the_last_version_comes_after_the_windows_first_page(self):
        """At the real pace: the progress window's /initstatus a moment after the
        upload began still comes before the upload's final write, so the page
        ends at 100 percent instead of reloading at 0; the upload is answered
        without waiting for that write."""
        with UploadSite({"UploadStatus": {"UploadStatus": "1"}}, env={"QUAXEL_PAUSE_SCALE": "1"}) as site:
            body = multipart([(b"f", b"two.bin", b"\x01" * 2_000_000)])
            result = {}

            def upload():
                result["response"] = post(site.url(), body)
                result["answered"] = time.monotonic()

            began = time.monotonic()
            uploader = threading.Thread(target=upload)
            uploader.start()
            time.sleep(0.2)
            window = curl(site.url().replace("/upload", "/upload/initstatus"))
            uploader.join()
            self.assertEqual(window.status, 200)
            self.assertIn("<META HTTP-EQUIV=REFRESH", window.text())
            self.assertEqual(result["response"].status, 302)
            deadline = time.monotonic() + 30
            while "Done!" not in progress_file(site).read_text() and time.monotonic() < deadline:
                time.sleep(0.02)
            written = time.monotonic()
            self.assertGreaterEqual(written - began, 3.0)  # not before its time
            self.assertLess(result["answered"], written)  # the answer never waited for it
            page = progress_file(site).read_text()
            self.assertTrue(page.startswith("<HTML>\n"), page[:80])
            self.assertIn("<TD>Done!</TD>", page)
            self.assertIn("2000", page)

    def test_uploads_that_end_early_leave_a_page_that_stops_reloading(self):
        with UploadSite({"UploadStatus": {"UploadStatus": "1"}, "Security": {"Maxsize": "1000"}}) as site:
            # Refused before its body is read: it never began, so it leaves
            # the page of whatever upload the window watches as it was.
            progress_file(site).write_text("another upload's page")
            response = post(site.url(), multipart([(b"f", b"big.bin", b"x" * 5000)]))
            self.assertEqual(response.status, 200)
            self.assertIn(b"Maxsize limit reached!", response.body)
            self.assertEqual(progress_file(site).read_text(), "another upload's page")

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


def unnamed_files_written(pid, folder):
    """Whether the process holds a file without a name (O_TMPFILE) in the
    folder with bytes in it: /proc shows it as "<folder>/#<inode> (deleted)"."""
    fds = Path(f"/proc/{pid}/fd")
    try:
        entries = list(fds.iterdir())
    except OSError:
        return False
    for fd in entries:
        try:
            target = os.readlink(fd)
            if target.startswith(f"{folder}/#") and os.stat(fd).st_size > 0:
                return True
        except OSError:
            continue
    return False


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class CrashTest(unittest.TestCase):
    def send_in_background(self, port, body):
        """Sends an upload on a thread and never reads the answer: the host
        is about to die."""
        def send():
            try:
                with socket.create_connection(("127.0.0.1", port)) as sock:
                    sock.sendall(f"POST /upload HTTP/1.1\r\nHost: x\r\n"
                                 f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
                                 f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
                    sock.recv(1)
            except OSError:
                pass
        sender = threading.Thread(target=send)
        sender.start()
        return sender

    def test_a_host_killed_while_it_stores_a_file_leaves_no_stored_name(self):
        """kill -9 while the file is written: no file under its name, and a
        retry is stored (it used to be refused with 940 for ever). The file
        being written has no name at all (an unnamed file where the file
        system has them, else a marked spool file). A body parsed as it
        comes leaves nothing; one spooled whole first (here: traced), its
        dump, a marked spool file, which goes once stale."""
        for way in ("parsed as it comes", "spooled whole"):
            with self.subTest(way=way):
                self.kill_while_a_file_is_written(way == "spooled whole")

    def kill_while_a_file_is_written(self, spooled):
        data = os.urandom(64 << 20)
        body = multipart([(b"f", b"big.bin", data)])
        with tempfile.TemporaryDirectory(prefix="qxtrace-") as logs, \
                UploadSite({"Quaxel": {"TraceFile": f"{logs}/trace.log"}} if spooled else None) as site:
            uploads = str(site.uploads.resolve())
            for _ in range(3):
                host = site.hosts[0]
                sender = self.send_in_background(host.port, body)
                # Killed once the stored file's copy has begun: the file being
                # written is open in the host, unnamed ("#…" in the folder,
                # deleted) or as a second spool file, and holds bytes.
                deadline = time.monotonic() + 120
                while time.monotonic() < deadline:
                    if "big.bin" in os.listdir(site.uploads) or writing_a_file(host.process.pid, uploads):
                        break
                host.process.kill()
                host.process.wait()
                sender.join()
                host.close()
                site.hosts[0] = quaxel_host(site.run, extensions={"/upload": real_extension()},
                                            config_dir=site.run / "config").start()
                names = sorted(os.listdir(site.uploads))
                if "big.bin" not in names:
                    break
                # Killed after the name was given: the file is whole. Again.
                self.assertEqual((site.uploads / "big.bin").read_bytes(), data)
                for name in names:
                    (site.uploads / name).unlink()
            else:
                self.fail("the kill never came while the file was written")

            if not spooled:
                self.assertEqual(names, [])
                response = post(site.url("s=!QXL_UPLOAD_STATUS"), body)
                self.assertEqual(response.header("Location"), OK + "?s=200")
                self.assertEqual((site.uploads / "big.bin").read_bytes(), data)
                return
            self.assertIn(len(names), (1, 2), names)
            self.assertTrue(all(n.startswith("~qxl") for n in names), names)
            # One of them is the body's dump, whole.
            self.assertIn(len(body), [os.path.getsize(site.uploads / n) for n in names])
            for name in names:
                self.assertEqual(os.getxattr(site.uploads / name, "user.quaxel.spool"), b"1", name)

            # The retry, on a host started after the crash: stored at once,
            # and with the crash's files stale, they are gone with it.
            stale = time.time() - 2 * 3600
            for name in names:
                os.utime(site.uploads / name, (stale, stale))
            response = post(site.url("s=!QXL_UPLOAD_STATUS"), body)
            self.assertEqual(response.header("Location"), OK + "?s=200")
            self.assertEqual(site.stored(), ["big.bin"])
            self.assertEqual((site.uploads / "big.bin").read_bytes(), data)


def writing_a_file(pid, folder):
    """Whether the process holds a file of folder open, other than the body's
    spool file, with bytes in it: the stored file being written."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    spools = 0
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
            size = os.stat(f"/proc/{pid}/fd/{fd}").st_size
        except OSError:
            continue
        if not target.startswith(folder + "/") or size == 0:
            continue
        name = target[len(folder) + 1:]
        if name.startswith("#"):  # unnamed: only the stored file is written so
            return True
        if name.startswith("~qxl"):
            spools += 1
    return spools >= 2

if __name__ == "__main__":
    unittest.main()
