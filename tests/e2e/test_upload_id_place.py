# SPDX-License-Identifier: Apache-2.0
"""Where upload identifiers are kept when the configuration folder cannot hold
quaxel-upload-id (read-only, as it may be with PrefixFiles=no): the host's
state folder (--state-dir), so that restarts never hand one out again; and
the warning at start when no place works. The host runs as nobody when the
tests run as root (root writes any folder), else the folders are made
read-only."""

import os
import tempfile
import time
import unittest
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from quaxel_e2e import Host, curl, real_extension
from upload_site import OK, UploadSite

ID_FILE = "quaxel-upload-id"


# The identifiers' form: the low 27 bits of the time with bit 26 set, times
# 16, plus a sequence number.
def first_id_of(seconds):
    return ((seconds & 0x07FFFFFF) | 0x04000000) * 16


def as_root():
    return os.geteuid() == 0


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class UploadIdPlaceTest(unittest.TestCase):
    def setUp(self):
        self.site = UploadSite({"Quaxel": {"PrefixFiles": "no"}})
        self.addCleanup(self.site.__exit__, None, None, None)
        run = self.site.run
        self.config = run / "config"
        self.state = run / "state"
        self.state.mkdir()
        # Everyone may reach the run folder and write what the upload
        # writes; only the configuration folder is closed.
        run.chmod(0o755)
        for folder in ("uploads", "logs", "progress"):
            (run / folder).chmod(0o777)
        (self.config / "upload.ini").chmod(0o644)
        self.config.chmod(0o755 if as_root() else 0o555)
        self.addCleanup(self.config.chmod, 0o755)

    def host(self, state_dir):
        host = Host(extensions={"/upload": real_extension()}, config_dir=self.config,
                    args=["--state-dir", str(state_dir)])
        Path(host.log_path.parent).chmod(0o777)  # its logs, written by the host's user
        if as_root():
            host.argv = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *host.argv]
        return host

    def upload_id(self, host, name):
        source = self.site.run / name
        source.write_bytes(b"one upload\n")
        response = curl(host.url("/upload?id=!QXL_UPLOAD_ID"), "-F", f"f=@{source}")
        location = response.header("Location")
        self.assertTrue(location.startswith(OK + "?"), location)
        return int(parse_qs(urlsplit(location).query)["id"][0])

    def test_restarts_with_a_read_only_configuration_folder_never_repeat_an_identifier(self):
        self.state.chmod(0o777)
        # The last identifier an hour ahead: each restart must follow it, in
        # whatever second it comes. Counted inside each process instead, all
        # three would start afresh at the current second, and three restarts
        # within one second would hand out the same identifier three times.
        last = first_id_of(int(time.time()) + 3600) + 5
        (self.state / ID_FILE).write_text(str(last))
        (self.state / ID_FILE).chmod(0o666)
        ids = []
        for restart in range(3):
            host = self.host(self.state)
            host.start()
            try:
                ids.append(self.upload_id(host, f"file{restart}.txt"))
            finally:
                host.close()
        self.assertEqual(ids, [last + 1, last + 2, last + 3])
        self.assertEqual((self.state / ID_FILE).read_text(), str(last + 3))
        self.assertFalse((self.config / ID_FILE).exists())

    def test_no_place_for_identifiers_is_warned_about_once_at_start(self):
        self.state.chmod(0o755 if as_root() else 0o555)
        self.addCleanup(self.state.chmod, 0o755)
        host = self.host(self.state)
        host.start()
        try:
            first = self.upload_id(host, "file.txt")
            second = self.upload_id(host, "other.txt")
            stderr = host.stderr()
        finally:
            host.close()
        # Still distinct inside the one process.
        self.assertNotEqual(first, second)
        warnings = [line for line in stderr.splitlines() if "Upload identifiers" in line]
        self.assertEqual(len(warnings), 1, stderr)
        self.assertIn(f"Upload identifiers cannot be kept ({self.config}/{ID_FILE} cannot be "
                      f"created: its directory {self.config} is not writable", warnings[0])
        self.assertIn(f"{self.state}/{ID_FILE} cannot be created: its directory {self.state} is "
                      "not writable", warnings[0])
        self.assertIn("same identifiers again", warnings[0])
        self.assertFalse((self.config / ID_FILE).exists())
        self.assertFalse((self.state / ID_FILE).exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
