# SPDX-License-Identifier: Apache-2.0
"""At start-up the host names, for each mount, the configuration file its
extension will read, and warns on standard error and in its log when that file
is missing, unreadable, or cannot keep the file counter."""

import os
import tempfile
import unittest
from pathlib import Path

from quaxel_e2e import Host, curl, real_extension

EXTENSION = real_extension()


@unittest.skipUnless(EXTENSION and Path(EXTENSION).exists(), "the extension is not built")
class ConfigNoticeTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="qxnotice-")
        self.config_dir = Path(self.work.name, "config")
        self.config_dir.mkdir()

    def tearDown(self):
        self.work.cleanup()

    def start(self, mounts=("/upload",), wrap=(), args=()):
        host = Host(extensions={m: EXTENSION for m in mounts}, config_dir=self.config_dir, args=args)
        if wrap:
            # Another user must be able to write the host's log.
            os.chmod(host.log_path.parent, 0o777)
            host.argv = [*wrap, *host.argv]
        host.start()
        self.addCleanup(host.close)
        return host

    def warnings(self, host):
        return [line for line in host.stderr().splitlines() if "warning:" in line]

    def test_each_mount_names_its_file_and_a_missing_one_is_warned_about_once(self):
        (self.config_dir / "files.ini").write_text("[Quaxel]\nTargetDir=/tmp\n")
        host = self.start(mounts=("/upload", "/files"))
        log = host.log()
        self.assertIn(f"/upload reads its configuration from {self.config_dir}/upload.ini", log)
        self.assertIn(f"/files reads its configuration from {self.config_dir}/files.ini", log)
        warnings = self.warnings(host)
        self.assertEqual(len(warnings), 1, host.stderr())
        self.assertIn(f"{self.config_dir}/upload.ini does not exist: the extension runs with its "
                      "defaults (uploads stored in /tmp", warnings[0])
        self.assertIn("The folder holds files.ini: the file for the mount /upload must be named "
                      "upload.ini.", warnings[0])
        # The same words in the host's own log.
        self.assertIn("upload.ini does not exist", log)

    def test_an_unreadable_file_is_warned_about_and_refuses_requests(self):
        # Neither can be read, whoever runs the host. A FIFO would hold up
        # whoever opens it until a writer comes, a device never ends: the
        # host must start all the same and the extension answer at once.
        config = self.config_dir / "upload.ini"
        cases = [
            ("folder", config.mkdir, "Is a directory"),
            ("FIFO", lambda: os.mkfifo(config), "not a regular file"),
            ("device", lambda: config.symlink_to("/dev/zero"), "not a regular file"),
        ]
        for kind, make, why in cases:
            with self.subTest(kind):
                make()
                host = self.start()
                warnings = self.warnings(host)
                self.assertEqual(len(warnings), 1, host.stderr())
                self.assertIn(f"upload.ini cannot be read ({why}): the extension answers every "
                              "request with error 603 until it can.", warnings[0])
                response = curl(host.url("/upload"), data=b"x=1", timeout=10)
                self.assertEqual(response.status, 200)
                self.assertIn("Error 603", response.text())
                host.close()
                if config.is_dir() and not config.is_symlink():
                    config.rmdir()
                else:
                    config.unlink()

    def test_a_configuration_that_cannot_keep_the_counter_is_warned_about(self):
        config = self.config_dir / "upload.ini"
        config.write_text("[Quaxel]\nTargetDir=/tmp\nPrefixFiles=yes\n")
        if os.geteuid() == 0:
            # Root may write anything: run the host as a user who may not.
            wrap = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups")
            os.chmod(self.work.name, 0o755)
        else:
            config.chmod(0o444)
            self.config_dir.chmod(0o555)
            self.addCleanup(self.config_dir.chmod, 0o755)
            wrap = ()
        # Upload identifiers have a place of their own: only the counter is
        # left without one.
        state = Path(self.work.name, "state")
        state.mkdir(mode=0o777)
        state.chmod(0o777)
        host = self.start(wrap=wrap, args=("--state-dir", str(state)))
        warnings = self.warnings(host)
        self.assertEqual(len(warnings), 1, host.stderr())
        self.assertIn("With PrefixFiles on, this file is not writable", warnings[0])
        self.assertIn("the file counter cannot be saved", warnings[0])

    def test_a_writable_file_and_a_read_only_one_without_numbering_give_no_warning(self):
        config = self.config_dir / "upload.ini"
        config.write_text("[Quaxel]\nTargetDir=/tmp\nPrefixFiles=yes\n")
        host = self.start()
        self.assertEqual(self.warnings(host), [], host.stderr())
        host.close()
        # Without numbered names the counter is never written: read-only is fine.
        config.write_text("[Quaxel]\nTargetDir=/tmp\nPrefixFiles=no\n")
        config.chmod(0o444)
        host = self.start()
        self.assertEqual(self.warnings(host), [], host.stderr())


if __name__ == "__main__":
    unittest.main()
