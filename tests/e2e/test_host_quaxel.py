# SPDX-License-Identifier: Apache-2.0
"""The real extension behind the host, set up as the demo is: the site as
document root, the example configuration, the form as index.html posts it."""

import html.parser
import os
import unittest
from pathlib import Path
from urllib.parse import urlsplit

from quaxel_e2e import Host, curl, demo_run_folder, real_extension, server_software, source_dir

EXTENSION = real_extension()


class FormAction(html.parser.HTMLParser):
    """The action of the page's upload form."""

    def __init__(self):
        super().__init__()
        self.action = None

    def handle_starttag(self, tag, attrs):
        if tag == "form" and dict(attrs).get("id") == "upload":
            self.action = dict(attrs)["action"]


@unittest.skipUnless(EXTENSION and Path(EXTENSION).exists(), "the extension is not built")
class DemoTest(unittest.TestCase):
    SERVER_SOFTWARE = server_software()

    @classmethod
    def start_server(cls, run):
        """The server of the demo: the site as document root, the extension
        at /upload, the progress folder at /progress. Subclasses run the same
        cases in other servers."""
        return Host(extensions={"/upload": EXTENSION}, root=cls.site, config_dir=run / "config",
                    args=["--progress", f"/progress={run / 'progress'}"]).start()

    @classmethod
    def setUpClass(cls):
        # The example configuration, filled in as scripts/run-demo.sh does.
        cls.work, run, cls.config_text = demo_run_folder("qxdemo-")
        cls.run_dir = run
        cls.site = source_dir() / "site"
        cls.config = run / "config" / "upload.ini"
        cls.host = cls.start_server(run)

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        cls.work.cleanup()

    def set_enable_dump(self, value):
        self.config.write_text(self.config_text.replace("EnableDump=0", f"EnableDump={value}"))

    def test_about_page_names_the_host(self):
        response = curl(self.host.url("/upload/about"))
        self.assertEqual(response.status, 200)
        self.assertEqual(response.header("Content-Type"), "text/html")
        self.assertIn(f"<LI>Server Software: {self.SERVER_SOFTWARE}<BR>", response.text())
        self.assertIn("<LI>Server Protocol: HTTP/1.1<BR>", response.text())

    def test_dump_page_follows_enable_dump(self):
        try:
            for value, expected in [("1", "Dump Page"), ("0", "Dump Service Disabled!."),
                                    ("10", "Dump Service Disabled!.")]:
                with self.subTest(EnableDump=value):
                    self.set_enable_dump(value)
                    response = curl(self.host.url("/upload/dump"))
                    self.assertEqual(response.status, 200)
                    self.assertIn(expected, response.text())
            self.set_enable_dump("1")
            self.assertIn(f"Server Software: {self.SERVER_SOFTWARE}", curl(self.host.url("/upload/dump")).text())
        finally:
            self.config.write_text(self.config_text)

    def test_get_of_the_mount_path_reaches_the_extension(self):
        response = curl(self.host.url("/upload?code=!QXL_UPLOAD_STATUS"))
        self.assertEqual(response.status, 302)  # an upload without a body: code 920
        # The demo's redirect addresses are paths: the browser stays on the
        # address and port it uploaded to.
        self.assertEqual(response.header("Location"), "/error.html?code=920")

    def test_progress_window_page_and_file(self):
        # The demo leaves the window off: its form shows its own progress.
        off = curl(self.host.url("/upload/initstatus"))
        self.assertIn("Upload status feature disabled!", off.text())
        self.assertFalse((self.run_dir / "progress" / "z127.0.0.1.html").exists())
        try:
            # Turned on as the configuration's comment says, with its texts.
            self.config.write_text(self.config_text.replace("UploadStatus=0", "UploadStatus=1"))
            page = curl(self.host.url("/upload/initstatus"))
            self.assertEqual(page.status, 200)
            self.assertIn('URL=/progress/z127.0.0.1.html">', page.text())
            self.assertIn("<TD>Progress:</TD><TD>0%</TD>", page.text())
            self.assertIn("Upload progress: 0%</TITLE>", page.text().replace("\n", ""))
            progress = curl(self.host.url("/progress/z127.0.0.1.html"))
            self.assertEqual((progress.status, progress.header("Cache-Control")), (200, "no-store"))
            self.assertEqual(progress.body, (self.run_dir / "progress" / "z127.0.0.1.html").read_bytes())
        finally:
            self.config.write_text(self.config_text)

    def test_form_upload_lands_on_the_ok_page(self):
        parser = FormAction()
        parser.feed((self.site / "index.html").read_text())
        content = os.urandom(200_000) + b"\r\n--not-a-boundary\r\n"
        sent = Path(self.work.name, "my photo.bin")
        sent.write_bytes(content)
        response = curl(self.host.url(parser.action), "-F", f"file=@{sent}", "-F", "comment=hello")
        self.assertEqual(response.status, 302, response.text())
        location = urlsplit(response.header("Location"))
        self.assertEqual((location.scheme, location.netloc, location.path), ("", "", "/ok.html"))
        fields = dict(pair.split("=", 1) for pair in location.query.split("&"))
        self.assertEqual((fields["status"], fields["size"], fields["comment"]), ("200", str(len(content)), "hello"))
        # The stored name alone: no server path reaches the browser.
        self.assertRegex(fields["stored"], r"^upl\d+-my%20photo\.bin$")
        stored = self.run_dir / "uploads" / fields["stored"].replace("%20", " ")
        self.assertEqual(stored.read_bytes(), content)
        # A client that follows the redirect lands on the same host and port.
        again = Path(self.work.name, "again.txt")
        again.write_bytes(b"again")
        followed = curl(self.host.url(parser.action), "-L", "-F", f"file=@{again}")
        self.assertEqual(followed.status, 200)
        self.assertIn('<script src="result.js">', followed.text())


if __name__ == "__main__":
    unittest.main()
