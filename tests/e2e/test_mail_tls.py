# SPDX-License-Identifier: Apache-2.0
"""Mail that today's mail servers accept: STARTTLS or implicit TLS (port 465
style) with AUTH, against a real SMTP server (aiosmtpd) that requires them,
with a certificate the test makes with openssl. A wrong password, an
untrusted certificate and a server without STARTTLS each end in a mail error
code, and never in a mail or a password sent in the clear."""

import base64
import subprocess
import tempfile
import unittest
from pathlib import Path

from quaxel_e2e import curl, real_extension
from test_upload_actions import SmtpSink
from upload_site import OK, UploadSite

USER, PASSWORD = "quaxel", "s3cret-mail-pass"


def make_certificates(folder):
    """A CA and a certificate for localhost signed by it; and a second CA
    that signed nothing of this server."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=folder)
    for ca in ("ca", "other-ca"):
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN=Test {ca}",
            "-keyout", f"{ca}.key", "-out", f"{ca}.pem")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "server.key",
        "-out", "server.csr")
    Path(folder, "san.ext").write_text("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-extfile", "san.ext", "-out", "server.pem")


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class MailTlsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="qxmailtls-")
        cls.dir = Path(cls.work.name)
        make_certificates(cls.dir)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def send(self, sink, security, ca="ca.pem", password=PASSWORD):
        settings = {"Security": {"SendMail": "yes", "MailHost": "localhost", "MailPort": str(sink.port),
                                 "MailTo": "clerk@site.test", "MailFrom": "quaxel@site.test",
                                 "MailSubject": "New upload", "MailUUAttFile": "yes", "MailUUAttType": "base64",
                                 "MailSecurity": security, "MailUser": USER, "MailPassword": password,
                                 "MailCAFile": self.dir / ca}}
        source = self.dir / "report.txt"
        source.write_bytes(b"quarterly figures\n")
        with UploadSite(settings) as site:
            response = curl(site.url("s=!QXL_UPLOAD_STATUS"), "-F", f"f=@{source}")
            self.assertEqual(response.header("location"), OK + "?s=200")
            return site.codes(), site.host.log()

    def sink(self, name, *options):
        (self.dir / name).mkdir()
        server = SmtpSink(self.dir / name, "--cert", str(self.dir / "server.pem"), "--key",
                          str(self.dir / "server.key"), *options)
        self.addCleanup(server.close)
        return server

    def test_starttls_and_implicit_tls_deliver_the_mail_with_its_attachment(self):
        for name, security, options in [("starttls", "starttls", ["--starttls"]),
                                        ("implicit", "tls", ["--implicit-tls"])]:
            with self.subTest(security):
                sink = self.sink(name, *options, "--auth", f"{USER}:{PASSWORD}")
                codes, _ = self.send(sink, security)
                self.assertEqual(codes, ["200", "252"])
                message = sink.received()[0]
                self.assertIn(b"Subject: New upload\r\n", message)
                self.assertIn(base64.b64encode(b"quarterly figures\n"), message)
                # Nothing but EHLO before the handshake; the sign-in and the mail over TLS.
                self.assertTrue(all(line.startswith("tls ") for line in sink.log() if not line.startswith("plain EHLO")),
                                sink.log())
                self.assertIn("tls AUTH PLAIN", sink.log())

    def test_failures_end_in_a_mail_code_and_nothing_goes_in_the_clear(self):
        cases = [
            ("wrong password", ["--starttls", "--auth", f"{USER}:{PASSWORD}"], "starttls",
             {"password": "not-it"}, "1322"),
            ("untrusted certificate", ["--starttls", "--auth", f"{USER}:{PASSWORD}"], "starttls",
             {"ca": "other-ca.pem"}, "1324"),
            ("untrusted certificate, implicit", ["--implicit-tls"], "tls", {"ca": "other-ca.pem"}, "1324"),
            ("no STARTTLS offered", [], "starttls", {}, "1325"),
        ]
        for name, options, security, more, code in cases:
            with self.subTest(name):
                sink = self.sink(name.replace(" ", "-").replace(",", ""), *options)
                codes, _ = self.send(sink, security, **more)
                self.assertEqual(codes, ["200", code])
                self.assertEqual(sink.received(), [])
                self.assertFalse([line for line in sink.log() if line.startswith("plain MAIL")
                                  or line.startswith("plain AUTH")], sink.log())


if __name__ == "__main__":
    unittest.main()
