# SPDX-License-Identifier: Apache-2.0
"""A stored upload starts the scanner and sends the notice mail: the real
host, a scan script and a real SMTP server on loopback."""

import os
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from quaxel_e2e import curl, real_extension, source_dir
from upload_site import OK, UploadSite


class SmtpSink:
    """tests/support/smtp_sink.py on a port the system picks; options as the
    sink takes them (TLS, AUTH)."""

    def __init__(self, folder, *options):
        self.folder = folder
        self.process = subprocess.Popen(
            ["/usr/bin/python3", str(source_dir() / "tests" / "support" / "smtp_sink.py"), str(folder), *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())

    def received(self):
        """The messages that arrived so far."""
        return [p.read_bytes() for p in sorted(self.folder.glob("*.eml"))]

    def log(self):
        """Each command the sink took, "tls ..." or "plain ..."."""
        path = self.folder / "log"
        return path.read_text().splitlines() if path.exists() else []

    def messages(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = sorted(self.folder.glob("*.eml"))
            if len(found) >= count:
                return [p.read_bytes() for p in found]
            time.sleep(0.05)
        raise AssertionError("no mail arrived")

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)
        self.process.stdout.close()


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class ActionsTest(unittest.TestCase):
    def test_scan_and_mail_follow_a_stored_upload(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            (tmp / "mail").mkdir()
            scanned = tmp / "scanned.txt"
            scanner = tmp / "scan.sh"
            scanner.write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{scanned}.part" && mv "{scanned}.part" "{scanned}"\n')
            scanner.chmod(0o755)
            sink = SmtpSink(tmp / "mail")
            try:
                settings = {"Security": {"VirusScan": f"{scanner} --quiet %s", "SendMail": "yes",
                                         "MailHost": "127.0.0.1", "MailPort": str(sink.port),
                                         "MailTo": "clerk@site.test", "MailFrom": "quaxel@site.test",
                                         "MailSubject": "New upload", "MailUUAttFile": "yes"}}
                with UploadSite(settings) as site:
                    data = os.urandom(5000) + b"\r\n.\r\n..\r\n"
                    source = tmp / "my report.bin"
                    source.write_bytes(data)
                    response = curl(site.url("s=!QXL_UPLOAD_STATUS"), "-F", f"f=@{source}")
                    self.assertEqual(response.status, 302)
                    self.assertEqual(response.header("Location"), OK + "?s=200")
                    self.assertEqual(site.codes(), ["200", "250", "252"])
                    stored = site.uploads / "my report.bin"
                    for line in site.access_lines():
                        self.assertIn(f" - {stored} - ", line)

                    deadline = time.monotonic() + 10
                    while not scanned.exists() and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertEqual(scanned.read_text().splitlines(), ["--quiet", str(stored)])

                    message = sink.messages(1)[0]
                    self.assertIn(b"Subject: New upload\r\n", message)
                    self.assertIn(b"begin 660 my report.bin\r\n", message)
                    decoded = tmp / "decoded"
                    body = message.replace(b"\r\n", b"\n")
                    subprocess.run(["uudecode", "-o", str(decoded)], input=body, check=True)
                    self.assertEqual(decoded.read_bytes(), data)
            finally:
                sink.close()

    def test_an_existing_uu_file_keeps_its_bytes_and_the_mail_goes_out(self):
        # (upload, what other clients stored before it, the attachment's file)
        cases = [("a.bin", [], "a.bin.uu"),
                 ("b.bin", ["b.bin.uu"], "b.bin.1.uu"),
                 ("c.bin", ["c.bin.uu", "c.bin.1.uu", "c.bin.2.uu"], "c.bin.3.uu")]
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            (tmp / "mail").mkdir()
            sink = SmtpSink(tmp / "mail")
            try:
                settings = {"Security": {"SendMail": "yes", "MailHost": "127.0.0.1",
                                         "MailPort": str(sink.port), "MailTo": "clerk@site.test",
                                         "MailUUAttFile": "yes"}}
                with UploadSite(settings) as site:
                    sent = {}

                    def upload(name):
                        sent[name] = os.urandom(3000) + name.encode()
                        source = tmp / name
                        source.write_bytes(sent[name])
                        response = curl(site.url("s=!QXL_UPLOAD_STATUS"), "-F", f"f=@{source}")
                        self.assertEqual(response.header("Location"), OK + "?s=200", name)

                    for name, taken, _ in cases:
                        for other in taken:
                            upload(other)
                        upload(name)
                    self.assertEqual(site.codes(), ["200", "252"] * len(sent))
                    messages = sink.messages(len(sent))

                    expected = set(sent)
                    for name, taken, attachment in cases:
                        with self.subTest(name):
                            for other in taken:
                                self.assertEqual((site.uploads / other).read_bytes(), sent[other])
                            begin = f"begin 660 {name}\r\n".encode()
                            mail = [m for m in messages if begin in m]
                            self.assertEqual(len(mail), 1)
                            decoded = tmp / "decoded"
                            subprocess.run(["uudecode", "-o", str(decoded)],
                                           input=mail[0].replace(b"\r\n", b"\n"), check=True)
                            self.assertEqual(decoded.read_bytes(), sent[name])
                            # The attachment stays beside the upload, as always.
                            self.assertIn(begin.replace(b"\r\n", b"\n"),
                                          (site.uploads / attachment).read_bytes())
                            expected.add(attachment)
                    # Every other client's upload was mailed with its own attachment.
                    expected |= {other + ".uu" for _, taken, _ in cases for other in taken}
                    self.assertEqual(set(site.stored()), expected)
            finally:
                sink.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
