# SPDX-License-Identifier: Apache-2.0
"""mod_quaxel inside Debian's apache2: its directives, and each child's
extensions from its start (after Apache drops privileges) to its end."""

import os
import re
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from apache_server import (APACHE, MPMS, Apache, available, give_to_workers, let_workers_reach,
                           worker_account)
from apache_suites import apache_for
from quaxel_e2e import curl, echo_extension, real_extension
from upload_site import UploadSite

ID_FILE = "quaxel-upload-id"


@unittest.skipIf(available(), available())
class DirectivesTest(unittest.TestCase):
    def check(self, lines):
        """apache2 -t on a configuration with lines: (exit code, output)."""
        server = Apache()
        try:
            server.port = 9  # never bound by a syntax check
            server.extra = lines
            server.conf_path.write_text(server.config_text())
            result = subprocess.run([APACHE, "-t", "-f", str(server.conf_path)], capture_output=True,
                                    text=True, env=server.env, timeout=30)
            return result.returncode, result.stdout + result.stderr
        finally:
            server.close()

    def test_a_good_configuration_passes(self):
        with tempfile.TemporaryDirectory() as tmp:
            code, output = self.check(f"QuaxelExtension /upload/ {echo_extension()}\n"
                                      f"QuaxelExtension /a/b {echo_extension()}\n"
                                      f"QuaxelConfigDir {tmp}\nQuaxelStateDir {tmp}\nQuaxelReadAhead 0\n"
                                      f"<VirtualHost 127.0.0.1:9>\n  QuaxelExtension /upload {echo_extension()}\n"
                                      f"  QuaxelReadAhead 4294967295\n</VirtualHost>")
            self.assertEqual(code, 0, output)

    def test_bad_values_are_refused_with_the_reason(self):
        ext = echo_extension()
        with tempfile.TemporaryDirectory() as tmp:
            cases = [
                (f"QuaxelExtension upload {ext}", "QuaxelExtension: URL_PATH must be an absolute path"),
                (f"QuaxelExtension / {ext}", "URL_PATH must be"),
                (f"QuaxelExtension /a/../b {ext}", "URL_PATH must be"),
                (f"QuaxelExtension /a//b {ext}", "URL_PATH must be"),
                (f"QuaxelExtension /a%2Fb {ext}", "URL_PATH must be"),
                (f"QuaxelExtension /up {tmp}/missing.so", f"cannot use the extension {tmp}/missing.so: No such file"),
                (f"QuaxelExtension /up {tmp}", "is not a regular file"),
                (f"QuaxelExtension /up {ext}\nQuaxelExtension /up/ {ext}", "/up is mounted twice"),
                (f"QuaxelExtension /up", "QuaxelExtension takes two arguments"),
                (f"<Location /x>\nQuaxelExtension /up {ext}\n</Location>", "not allowed"),
                (f"QuaxelConfigDir {tmp}/missing", f"QuaxelConfigDir: {tmp}/missing: No such file"),
                (f"QuaxelConfigDir {ext}", "is not a directory"),
                (f"<VirtualHost 127.0.0.1:9>\nQuaxelConfigDir {tmp}\n</VirtualHost>", "cannot occur within"),
                (f"QuaxelStateDir {tmp}/missing", f"QuaxelStateDir: {tmp}/missing: No such file"),
                (f"<VirtualHost 127.0.0.1:9>\nQuaxelStateDir {tmp}\n</VirtualHost>", "cannot occur within"),
                ("QuaxelReadAhead -1", "QuaxelReadAhead: BYTES must be a number from 0 to 4294967295"),
                ("QuaxelReadAhead 4294967296", "BYTES must be a number"),
                ("QuaxelReadAhead 12k", "BYTES must be a number"),
            ]
            for lines, message in cases:
                with self.subTest(lines):
                    code, output = self.check(lines)
                    self.assertNotEqual(code, 0, output)
                    self.assertIn(message, output)


@unittest.skipIf(available(), available())
class ChildLifeTest(unittest.TestCase):
    """The echo fixture answers /env with QUAXEL_CONFIG_DIR as its
    GetExtensionVersion saw it, and its TerminateExtension appends a line to
    ECHO_TERMINATE_MARK."""

    def run_children(self, mpm, stop_signal):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            (tmp / "config").mkdir()
            (tmp / "marks").mkdir()
            give_to_workers(tmp / "marks")
            mark = tmp / "marks" / "terminated"
            server = Apache(extensions={"/echo": echo_extension(), "/again": echo_extension()},
                            config_dir=tmp / "config", mpm=mpm, env={"ECHO_TERMINATE_MARK": str(mark)})
            with server:
                for path in ("/echo/env", "/again/env"):
                    response = curl(server.url(path))
                    self.assertEqual(response.status, 200, server.error_log())
                    self.assertEqual(response.text(), f"config_dir_at_load={tmp / 'config'}/\n")
                self.assertFalse(mark.exists())
                self.assertEqual(server.stop(stop_signal), 0)
                # One load per child, however many mounts name the library.
                loads = re.findall(r"\[pid (\d+):tid \d+\] \S+ loaded (\S+) \(echo test extension\)",
                                   server.error_log())
                self.assertTrue(loads)
                self.assertEqual(len(loads), len(set(loads)))
                self.assertEqual(mark.read_text(), "terminated flags=1\n" * len(loads))
                account = worker_account()
                if account:  # written by a child that runs as the worker account
                    self.assertEqual(mark.stat().st_uid, account[1])

    def test_each_child_loads_its_extensions_and_terminates_them_at_exit(self):
        # The worker MPM as well: threads in several processes, as event.
        for mpm in (*MPMS, "worker"):
            for stop_signal in (signal.SIGTERM, signal.SIGWINCH):
                with self.subTest(mpm=mpm, stop=stop_signal.name):
                    self.run_children(mpm, stop_signal)

    def test_a_graceful_restart_reloads_the_configuration_and_the_extensions(self):
        for mpm in MPMS:
            with self.subTest(mpm=mpm), tempfile.TemporaryDirectory() as tmp:
                tmp = Path(tmp)
                give_to_workers(tmp)
                mark = tmp / "terminated"
                server = Apache(extensions={"/echo": echo_extension()}, mpm=mpm,
                                env={"ECHO_TERMINATE_MARK": str(mark)})
                with server:
                    self.assertEqual(curl(server.url("/echo/env")).status, 200)
                    # The new configuration mounts the extension elsewhere.
                    server.lines = [f"QuaxelExtension /moved {echo_extension()}"]
                    server.conf_path.write_text(server.config_text())
                    server.process.send_signal(signal.SIGUSR1)
                    server.wait_for_log(r"(?s)resuming normal operations.*resuming normal operations")
                    deadline = time.monotonic() + 10
                    while curl(server.url("/moved/env")).status != 200 and time.monotonic() < deadline:
                        time.sleep(0.1)
                    self.assertEqual(curl(server.url("/moved/env")).status, 200)
                    self.assertEqual(curl(server.url("/echo/env")).status, 404)
                    # The children of the first generation have ended theirs.
                    deadline = time.monotonic() + 10
                    while not mark.exists() and time.monotonic() < deadline:
                        time.sleep(0.1)
                    self.assertIn("terminated flags=1\n", mark.read_text())

    def test_an_extension_that_refuses_to_load_answers_500_and_the_rest_serves(self):
        with tempfile.TemporaryDirectory() as root:
            Path(root, "page.html").write_text("static\n")
            give_to_workers(root)
            server = Apache(extensions={"/echo": echo_extension()}, root=root, env={"ECHO_REFUSE": "1"})
            with server:
                self.assertEqual(curl(server.url("/echo")).status, 500)
                self.assertEqual(curl(server.url("/page.html")).text(), "static\n")
                self.assertIn(f"QuaxelExtension /echo: {echo_extension()} cannot be used: "
                              "GetExtensionVersion returned FALSE; its requests are answered 500",
                              server.error_log())

    def test_virtual_hosts_have_their_own_mounts_over_the_main_servers(self):
        extra = (f"<VirtualHost 127.0.0.1:*>\n  ServerName own.test\n"
                 f"  QuaxelExtension /own {echo_extension()}\n</VirtualHost>\n"
                 f"<VirtualHost 127.0.0.1:*>\n  ServerName plain.test\n</VirtualHost>\n")
        with Apache(extensions={"/main": echo_extension()}, extra=extra) as server:
            cases = [("own.test", "/own/env", 200), ("own.test", "/main/env", 200),
                     ("plain.test", "/main/env", 200), ("plain.test", "/own/env", 404)]
            for host, path, status in cases:
                with self.subTest(host=host, path=path):
                    self.assertEqual(curl(server.url(path), "-H", f"Host: {host}").status, status)


@unittest.skipIf(available(), available())
@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class StateFolderTest(unittest.TestCase):
    """Upload identifiers when the children may not write the configuration
    folder: kept in the state folder, QuaxelStateDir or by default the runtime
    folder's quaxel/, which the module makes for them."""

    def site(self, extra=""):
        site = UploadSite({"Quaxel": {"PrefixFiles": "no"}}, server=apache_for("event", extra))
        self.addCleanup(site.work.cleanup)
        config = site.run / "config"
        # Back to root, or read-only: the children cannot write it.
        if worker_account():
            os.chown(config, 0, 0)
            config.chmod(0o755)
        else:
            config.chmod(0o555)
            self.addCleanup(config.chmod, 0o755)
        return site

    def seed(self, folder):
        """A last identifier an hour ahead, so that the next one follows it
        only when it was read from folder's file."""
        folder.mkdir(exist_ok=True)
        last = ((int(time.time()) + 3600) & 0x07FFFFFF | 0x04000000) * 16 + 5
        (folder / ID_FILE).write_text(str(last))
        give_to_workers(folder)
        return last

    def upload_id(self, site):
        source = site.run / "notes.txt"
        source.write_bytes(b"notes\n")
        response = curl(site.url("id=!QXL_UPLOAD_ID"), "-F", f"f=@{source}")
        self.assertEqual(response.status, 302, site.host.error_log())
        return int(parse_qs(urlsplit(response.header("Location")).query)["id"][0])

    def test_the_runtime_folder_keeps_them_by_default(self):
        site = self.site()
        last = self.seed(site.host.work / "quaxel")  # the tests' DefaultRuntimeDir
        with site:
            self.assertEqual(self.upload_id(site), last + 1)
            self.assertEqual(self.upload_id(site), last + 2)
            self.assertNotIn("Upload identifiers", site.host.error_log())
        self.assertFalse((site.run / "config" / ID_FILE).exists())

    def test_the_runtime_folder_is_made_for_the_children(self):
        site = self.site()
        folder = site.host.work / "quaxel"
        with site:
            first = self.upload_id(site)
            self.assertEqual((folder / ID_FILE).read_text(), str(first))
            account = worker_account()
            if account:
                self.assertEqual(folder.stat().st_uid, account[1])

    def test_quaxel_state_dir_names_the_folder_and_one_that_cannot_serve_is_warned_about(self):
        with tempfile.TemporaryDirectory() as tmp:
            state = Path(tmp, "state")
            last = self.seed(state)
            site = self.site(f"QuaxelStateDir {state}")
            with site:
                self.assertEqual(self.upload_id(site), last + 1)
            closed = Path(tmp, "closed")
            closed.mkdir()
            let_workers_reach(closed)
            if not worker_account():
                closed.chmod(0o555)
                self.addCleanup(closed.chmod, 0o755)
            site = self.site(f"QuaxelStateDir {closed}")
            with site:
                self.upload_id(site)
                warnings = [line for line in site.host.error_log().splitlines()
                            if "Upload identifiers cannot be kept" in line]
                self.assertEqual(len(warnings), 1, site.host.error_log())
                self.assertIn(f"{closed}/{ID_FILE} cannot be created", warnings[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
