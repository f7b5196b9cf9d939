# SPDX-License-Identifier: Apache-2.0
"""With VirusScanWait=yes the scanner's verdict decides the upload: a real
ClamAV daemon started by the test (its own configuration and a hash
signature of a sample file the test writes), a scanner that hangs and one
that fails, against the real host and extension. No file is under its name
before its verdict: not while it is scanned, not after the host is killed
during the scan, and an infected one never."""

import os
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from clamav_daemon import ClamDaemon, available
from folder_watch import FolderWatch
from quaxel_e2e import curl, real_extension, source_dir
from upload_site import ERROR, OK, VIOLATION, UploadSite

SAMPLE = b"Quaxel test sample: treated as a virus by the test's own signature\n"
# The antivirus test file, found by the test's own signature of it.
EICAR = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
HANGING_SCANNER = source_dir() / "tests" / "e2e" / "fixtures" / "hanging_scanner.sh"
OBSERVING_SCANNER = source_dir() / "tests" / "e2e" / "fixtures" / "observing_scanner.sh"
SPOOL_MARK = "user.quaxel.spool"
QUERY = "s=!QXL_UPLOAD_STATUS&f=!QXL_REMOTE_FILENAME"


def process_gone(pid):
    """True when pid no longer runs (gone, or dead and waiting for its
    parent to collect it)."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return True
    return state in ("Z", "X")


def scans_noted(notes):
    """The observing scanner's notes: (path given, names the folder held)."""
    scans = []
    for line in notes.read_text().splitlines():
        kind, _, value = line.partition(" ")
        if kind == "path":
            scans.append((Path(value), set()))
        else:
            scans[-1][1].add(value)
    return scans


def holds_user_attributes(folder):
    """Whether files in folder can carry the spool mark at all."""
    probe = Path(folder) / ".attribute-probe"
    probe.write_bytes(b"")
    try:
        os.setxattr(probe, "user.probe", b"1")
        return True
    except OSError:
        return False
    finally:
        probe.unlink()


def spool_names(folder):
    return [name for name in os.listdir(folder) if name.startswith("~qxl")]


def wait_until(predicate, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class ClamavVerdictTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not available():
            raise unittest.SkipTest("clamd or clamdscan not installed")
        cls.clamd = ClamDaemon({"Quaxel.Test.Sample": SAMPLE, "Quaxel.Test.Eicar": EICAR}).start()

    @classmethod
    def tearDownClass(cls):
        cls.clamd.close()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="qxscan-")
        self.files = Path(self.tmp.name)
        self.addCleanup(self.tmp.cleanup)

    def source(self, name, data):
        path = self.files / name
        path.write_bytes(data)
        return path

    def waiting_site(self, **keys):
        security = {"VirusScan": self.clamd.scan_template(), "VirusScanWait": "yes"}
        security.update(keys)
        return UploadSite({"Security": security})

    def test_the_fixture_is_a_real_verdict(self):
        clean = self.source("clean.bin", SAMPLE + b"changed")
        infected = self.source("infected.bin", SAMPLE)
        self.assertEqual(self.clamd.scan(clean)[0], 0)
        code, output = self.clamd.scan(infected)
        self.assertEqual(code, 1)
        self.assertIn("Quaxel.Test.Sample.UNOFFICIAL FOUND", output)

    def test_clean_file_is_kept_and_goes_to_ok(self):
        with self.waiting_site() as site:
            data = os.urandom(20000)
            response = curl(site.url(QUERY), "-F", f"f=@{self.source('clean report.bin', data)}")
            self.assertEqual(response.status, 302)
            self.assertEqual(response.header("Location"), OK + "?s=200&f=clean%20report.bin")
            self.assertEqual(site.stored(), ["clean report.bin"])
            self.assertEqual((site.uploads / "clean report.bin").read_bytes(), data)
            self.assertEqual(site.codes(), ["200", "250"])

    def test_infected_file_is_removed_and_goes_to_violation(self):
        with self.waiting_site() as site:
            response = curl(site.url(QUERY), "-F", f"f=@{self.source('my sample.txt', SAMPLE)}")
            self.assertEqual(response.header("Location"), VIOLATION + "?s=985&f=my%20sample.txt")
            self.assertEqual(site.stored(), [])
            lines = site.access_lines()
            self.assertEqual(site.codes(), ["985"])
            self.assertIn(f" - {site.uploads / 'my sample.txt'} - 985 - Virus found, file removed",
                          lines[0])

    def test_every_file_of_a_form_is_scanned(self):
        # The infected file comes first: scanning only the last file would
        # let it stay.
        with self.waiting_site() as site:
            response = curl(site.url("s=!QXL_UPLOAD_STATUS"),
                            "-F", f"a=@{self.source('sample.txt', SAMPLE)}",
                            "-F", f"b=@{self.source('notes.txt', b'just notes')}")
            self.assertEqual(response.header("Location"), VIOLATION + "?s=985")
            self.assertEqual(site.stored(), ["notes.txt"])
            self.assertEqual(sorted(site.codes()), ["250", "985"])

    def test_no_file_has_its_name_before_its_verdict(self):
        # The scanner is given each file under a spool name in the target
        # folder, its own name not there yet; a watcher sees the clean file
        # arrive by a rename, and nothing ever under the infected one's name.
        target = self.files / "target"
        target.mkdir()
        notes = self.files / "notes"
        template = f"{OBSERVING_SCANNER} {notes} {target} {self.clamd.scan_template()}"
        data = os.urandom(70000)
        with UploadSite({"Quaxel": {"TargetDir": target},
                         "Security": {"VirusScan": template, "VirusScanWait": "yes"}}) as site, \
                FolderWatch(target) as watch:
            response = curl(site.url("s=!QXL_UPLOAD_STATUS"),
                            "-F", f"a=@{self.source('report.bin', data)}",
                            "-F", f"b=@{self.source('eicar.com', EICAR)}")
            self.assertEqual(response.header("Location"), VIOLATION + "?s=985")
            self.assertTrue(wait_until(lambda: not spool_names(target)))
            self.assertEqual(sorted(os.listdir(target)), ["report.bin"])
            self.assertEqual((target / "report.bin").read_bytes(), data)
            self.assertEqual(site.codes(), ["250", "985"])
            scans = scans_noted(notes)
            self.assertEqual(len(scans), 2)
            for (path, held), name in zip(scans, ["report.bin", "eicar.com"]):
                self.assertEqual(path.parent, target)
                self.assertTrue(path.name.startswith("~qxl"), path)
                self.assertIn(path.name, held)
                self.assertNotIn(name, held)
            events = watch.events()
            self.assertEqual([label for label, name in events if name == "report.bin"], ["IN_MOVED_TO"])
            self.assertEqual([label for label, name in events if name == "eicar.com"], [])

    def test_without_waiting_the_scan_changes_nothing(self):
        with UploadSite({"Security": {"VirusScan": self.clamd.scan_template()}}) as site:
            response = curl(site.url("s=!QXL_UPLOAD_STATUS"),
                            "-F", f"f=@{self.source('sample.txt', SAMPLE)}")
            self.assertEqual(response.header("Location"), OK + "?s=200")
            self.assertEqual(site.stored(), ["sample.txt"])
            self.assertEqual(site.codes(), ["200", "250"])


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class FailedScanTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="qxscan-")
        self.files = Path(self.tmp.name)
        self.addCleanup(self.tmp.cleanup)
        self.upload = self.files / "report.txt"
        self.upload.write_bytes(b"some report\n")

    def test_hanging_scanner_is_stopped_at_the_timeout(self):
        pids = self.files / "pids"
        security = {"VirusScan": f"{HANGING_SCANNER} {pids} %s", "VirusScanWait": "yes",
                    "VirusScanTimeout": "1"}
        with UploadSite({"Security": security}) as site:
            # Generous: only proves the request does not wait for the
            # scanner's own 600 seconds.
            response = curl(site.url("s=!QXL_UPLOAD_STATUS"), "-F", f"f=@{self.upload}", timeout=60)
            self.assertEqual(response.header("Location"), ERROR + "?s=993")
            self.assertEqual(site.stored(), [])
            self.assertEqual(site.codes(), ["993"])
            self.assertIn("Virus scan timed out, file removed", site.access_lines()[0])
            scanner, child = (int(p) for p in pids.read_text().split())
            # The scanner and what it started are stopped, not left running.
            self.assertTrue(wait_until(lambda: process_gone(scanner) and process_gone(child)))

    def test_a_host_killed_during_the_scan_leaves_nothing_under_the_name(self):
        pids = self.files / "pids"
        security = {"VirusScan": f"{HANGING_SCANNER} {pids} %s", "VirusScanWait": "yes"}
        with UploadSite({"Security": security}) as site:
            upload = subprocess.Popen(["curl", "-sS", "-o", "/dev/null", "-F", f"f=@{self.upload}",
                                       site.url("s=!QXL_UPLOAD_STATUS")],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.assertTrue(wait_until(pids.exists, timeout=30))
                site.host.stop(signal.SIGKILL)
                upload.wait(timeout=30)
            finally:
                if upload.poll() is None:
                    upload.kill()
                    upload.wait()
                if pids.exists():
                    for pid in (int(p) for p in pids.read_text().split()):
                        try:
                            os.kill(pid, signal.SIGKILL)
                        except ProcessLookupError:
                            pass
            names = os.listdir(site.uploads)
            self.assertNotIn("report.txt", names)
            # What is left is the extension's spool (the body and the file
            # that was scanned), each marked so the sweep of leftovers takes
            # it: no client ever sees the unscanned file under its name.
            left = spool_names(site.uploads)
            self.assertEqual(sorted(left), sorted(names))
            self.assertTrue(left)
            if holds_user_attributes(site.uploads):
                for name in left:
                    self.assertIn(SPOOL_MARK, os.listxattr(site.uploads / name), name)
            self.assertIn(self.upload.read_bytes(), [(site.uploads / n).read_bytes() for n in left])

    def test_scanner_errors_remove_the_file(self):
        failing = self.files / "failing.sh"
        failing.write_text("#!/bin/sh\necho cannot scan >&2\nexit 2\n")
        failing.chmod(0o755)
        killed = self.files / "killed.sh"
        killed.write_text("#!/bin/sh\nkill -9 $$\n")
        killed.chmod(0o755)
        cases = [
            (f"{failing} %s", "992", "Virus scan failed, file removed"),
            (f"{killed} %s", "992", "Virus scan failed, file removed"),
            (f"{self.files / 'no-such-scanner'} %s", "991", "Unable to exec the virus scan command"),
        ]
        for template, code, message in cases:
            with self.subTest(template=template):
                security = {"VirusScan": template, "VirusScanWait": "YES"}
                with UploadSite({"Security": security}) as site:
                    response = curl(site.url("s=!QXL_UPLOAD_STATUS"), "-F", f"f=@{self.upload}")
                    self.assertEqual(response.header("Location"), f"{ERROR}?s={code}")
                    self.assertEqual(site.stored(), [])
                    self.assertEqual(site.codes(), [code])
                    self.assertIn(f" - {code} - {message}", site.access_lines()[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
