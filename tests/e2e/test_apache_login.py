# SPDX-License-Identifier: Apache-2.0
"""Uploads for signed-in users only inside Apache: the "Who may upload"
block of deploy/apache/quaxel.conf uncommented, with a password file made by
openssl as its comment says. Without credentials Apache answers 401 and the
extension never runs; with them the upload is stored, Apache logs the user
(%u) and the extension has it as REMOTE_USER."""

import base64
import os
import re
import unittest
from urllib.parse import parse_qs, urlsplit

from apache_server import Apache, available, deploy_conf, give_to_workers, module_path
from quaxel_e2e import BOUNDARY, curl, demo_run_folder, multipart, password_file, real_extension, source_dir

PATH = "/upload?user=!REMOTE_USER&auth=!AUTH_TYPE&status=!QXL_UPLOAD_STATUS"


def with_login(conf, passwords):
    """The deployed configuration with its login block uncommented for the
    password file passwords."""
    block = re.search(r"^#<IfModule !auth_basic_module>\n(#.*\n)*?#</Location>\n", conf, flags=re.M).group(0)
    opened = block.replace("\n#", "\n")[1:].replace("/etc/apache2/quaxel.htpasswd", str(passwords))
    assert "AuthUserFile " + str(passwords) in opened
    return conf.replace(block, opened)


@unittest.skipIf(available(), available())
class ApacheLoginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work, run, _ = demo_run_folder("qxlogin-")
        cls.run_dir = run
        site = source_dir() / "site"
        passwords = password_file(run / "quaxel.htpasswd", "anna", "s3cret")
        conf = run / "quaxel.conf"
        conf.write_text(with_login(deploy_conf().read_text(), passwords))
        os.chmod(conf, 0o644)
        give_to_workers(run)
        defines = {"QUAXEL_MODULE": module_path(), "QUAXEL_EXTENSION": real_extension(),
                   "QUAXEL_CONFIG": run / "config", "QUAXEL_PROGRESS": run / "progress", "QUAXEL_SITE": site}
        cls.server = Apache(include=conf, defines=defines).start()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.close()
        finally:
            cls.work.cleanup()

    def upload(self, *args):
        sent = self.run_dir / "minutes.txt"
        sent.write_bytes(b"signed in\n")
        return curl(self.server.url(PATH), "-F", f"file=@{sent}", *args)

    def test_only_signed_in_users_upload_and_are_named(self):
        for name, args in [("no credentials", ()), ("wrong password", ("-u", "anna:guess")),
                           ("unknown user", ("-u", "mallory:s3cret"))]:
            with self.subTest(name):
                response = self.upload(*args)
                self.assertEqual(response.status, 401)
                self.assertIn("Basic", response.header("WWW-Authenticate") or "")
        self.assertEqual(list((self.run_dir / "uploads").iterdir()), [])
        self.assertFalse((self.run_dir / "logs" / "access.log").exists())  # the extension never ran

        response = self.upload("-u", "anna:s3cret")
        self.assertEqual(response.status, 302, response.text())
        fields = parse_qs(urlsplit(response.header("Location")).query)
        self.assertEqual((fields["user"], fields["auth"], fields["status"]), (["anna"], ["Basic"], ["200"]))
        self.assertEqual([p.read_bytes() for p in (self.run_dir / "uploads").iterdir()], [b"signed in\n"])
        self.server.wait_for_log(r'127\.0\.0\.1 anna "POST /upload\?user=\S+ HTTP/1\.1" 302 \d+ ext="200 upload=\S+"')

    def test_the_form_page_stays_open_and_the_extensions_pages_do_not(self):
        self.assertEqual(curl(self.server.url("/index.html")).status, 200)
        self.assertEqual(curl(self.server.url("/upload/about")).status, 401)
        self.assertEqual(curl(self.server.url("/upload/about"), "-u", "anna:s3cret").status, 200)


if __name__ == "__main__":
    unittest.main()
