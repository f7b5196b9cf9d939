# SPDX-License-Identifier: Apache-2.0
"""quaxel-check against a table of configurations: what it finds (by line),
what it leaves alone, its exit status, and the limits it publishes."""

import json
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from quaxel_e2e import _from_env

CHECK = _from_env("QUAXEL_CHECK", "check", "quaxel-check")


def sections(run, set=None, quaxel="", security="", extra=""):
    """A clean configuration for folders under run. set replaces a key's value
    (None drops its line); quaxel and security lines are added at the end of
    their sections, extra at the end of the file. Lines without additions:
    2 TargetDir, 4 QuaxelDocRoot, 6 PrefixFiles, 8 Maxsize, 9 RejectExt,
    11 Ok, 12 Violation, 13 Error."""
    keys = {
        "TargetDir": f"{run}/uploads", "LogFile": f"{run}/logs/quaxel.log",
        "QuaxelDocRoot": f"{run}/site/progress", "QuaxelUrlRoot": "/progress", "PrefixFiles": "yes",
        "Maxsize": "10000000", "RejectExt": ".exe .com",
        "Ok": "/ok.html", "Violation": "/violation.html", "Error": "/error.html",
    }
    keys.update(set or {})
    line = lambda name: "" if keys[name] is None else f"{name}={keys[name]}\n"
    return ("[Quaxel]\n" + "".join(line(k) for k in ("TargetDir", "LogFile", "QuaxelDocRoot", "QuaxelUrlRoot", "PrefixFiles"))
            + quaxel + "[Security]\n" + line("Maxsize") + line("RejectExt") + security
            + "[Redirection]\n" + "".join(line(k) for k in ("Ok", "Violation", "Error")) + extra)


@unittest.skipUnless(CHECK and Path(CHECK).exists(), "quaxel-check is not built")
class CheckTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="qxcheck-")
        self.run_dir = Path(self.work.name)
        for folder in ("config", "uploads", "logs", "site/progress"):
            (self.run_dir / folder).mkdir(parents=True)
        self.config = self.run_dir / "config" / "upload.ini"

    def tearDown(self):
        for path in self.run_dir.rglob("*"):
            path.chmod(0o755 if path.is_dir() else 0o644)
        self.run_dir.chmod(0o755)
        self.work.cleanup()

    def check(self, text, *args):
        self.config.write_text(text)
        result = subprocess.run([CHECK, *args, str(self.config)], capture_output=True, text=True, timeout=30)
        return result.returncode, result.stdout, result.stderr

    def test_a_table_of_mistakes_each_found_on_its_line(self):
        run = self.run_dir
        # (name, configuration text, the line, words the finding must hold)
        cases = [
            ("misspelt key", sections(run, security="RejcetExt=.bat\n"), 10,
             ["RejcetExt is not a key of [Security]", "did you mean RejectExt?"]),
            ("misspelt section", sections(run, extra="[Secuirty]\nMaxsize=5\n"), 14,
             ["[Secuirty] is not a section", "did you mean [Security]?", "Its key is ignored"]),
            ("key in the wrong section", sections(run, quaxel="Maxsize=5\n"), 7,
             ["Maxsize belongs in [Security]; in [Quaxel] it is ignored"]),
            ("number with a unit", sections(run, set={"Maxsize": "10MB"}), 8,
             ["Maxsize=10MB is read as 10 bytes", "Maxsize=10000000"]),
            ("word for a number", sections(run, security="FreeSpace=plenty\n"), 10,
             ["FreeSpace=plenty is read as 0 bytes"]),
            ("part limit with a word", sections(run, security="MaxFiles=many\n"), 10,
             ["MaxFiles=many is read as 0 files (no limit)"]),
            ("switch off written as yes", sections(run, quaxel="EnableDump=yes\n"), 7,
             ["EnableDump=yes: the /dump page stays off", "only 1, written exactly so"]),
            ("switch off written as off", sections(run, set={"PrefixFiles": "off"}), 6,
             ["PrefixFiles=off: stored names carry the prefix and a number", "anything but no"]),
            ("progress switch", "[UploadStatus]\nUploadStatus=on\n" + sections(run), 2,
             ["UploadStatus=on: the progress page is off", "only 1 turns it on"]),
            ("resumable switch", sections(run, extra="[Resumable]\nEnable=true\n"), 15,
             ["Enable=true: resumable uploads are off", "only yes turns them on"]),
            ("resumable expiry with a unit", sections(run, extra="[Resumable]\nExpiry=1d\n"), 15,
             ["Expiry=1d is read as 1 seconds"]),
            ("resumable caps off", sections(run, extra="[Resumable]\nMaxPerClient=0\n"), 15,
             ["MaxPerClient=0 sets no cap", "space and inodes"]),
            ("resumable cap with a unit", sections(run, extra="[Resumable]\nMaxUnfinished=5k\n"), 15,
             ["MaxUnfinished=5k is read as 5 uploads"]),
            ("trace off by a word", sections(run, quaxel="TraceFile=off\n"), 7,
             ["TraceFile=off is a file named off: only none switches tracing off"]),
            ("JSON log off by a word", sections(run, quaxel="JsonLogFile=no\n"), 7,
             ["JsonLogFile=no is a file named no: only none switches the JSON log off"]),
            ("JSON log in a missing folder", sections(run, quaxel=f"JsonLogFile={run}/nowhere/r.jsonl\n"), 7,
             [f"JsonLogFile {run}/nowhere/r.jsonl", "the JSON log is lost"]),
            ("types without dots", sections(run, set={"RejectExt": "exe,bat"}), 9,
             ["RejectExt lists exe bat without a leading dot", ".tar.gz matches backup.tar.gz"]),
            ("types run together", sections(run, set={"RejectExt": ".exe.com .bat|.cmd .sh"}), 9,
             ["RejectExt lists .exe.com, which reads as several types run together (.exe .com)",
              "RejectExt refuses a name ending in any one of them"]),
            ("accepted types run together", sections(run, security="AcceptExt=.tar.gz;.zip\n"), 10,
             ["AcceptExt lists .tar.gz, which reads as several types run together (.tar .gz)",
              "AcceptExt admits a name ending in any one of them"]),
            ("accept list of none", sections(run, security="AcceptExt=none\n"), 10,
             ["AcceptExt=none admits no file at all"]),
            ("reject list of all", sections(run, set={"RejectExt": "all"}), 9,
             ["RejectExt=all refuses nothing"]),
            ("relative redirect", sections(run, set={"Ok": "ok.html"}), 11,
             ["Ok=ok.html is neither an absolute URL", "nor a path from the site's root"]),
            ("missing redirect", sections(run, set={"Violation": None}), None,
             ["Violation in [Redirection] is not set", "http://localhost/quaxel/error.html, a placeholder"]),
            ("duplicate key", sections(run, security="Maxsize=5\n"), 10,
             ["Maxsize is set again (first on line 8); only the first is read"]),
            ("key before any section", "Maxsize=5\n" + sections(run), 1,
             ["Maxsize=5 stands before any [section] and is ignored"]),
            ("stray line", sections(run, extra="Ok /ok.html\n"), 14,
             ['"Ok /ok.html" is neither a [section], a Key=Value line nor a comment']),
            ("missing target folder", sections(run, set={"TargetDir": f"{run}/nowhere"}), 2,
             [f"TargetDir {run}/nowhere does not exist: no upload can be stored"]),
            ("value cut to width", sections(run, quaxel="Prefix=" + "p" * 40 + "\n"), 7,
             ["Prefix is 40 characters long; only its first 31 are read"]),
            ("mail to nobody", sections(run, security="SendMail=yes\nMailTo=clerk\n"), 11,
             ["SendMail is on, but MailTo=clerk has no @: no mail is ever sent"]),
            ("short sign key", sections(run, extra="SignKey=letmein\n"), 14,
             ["SignKey is 7 characters long", "use at least 16 random characters"]),
            ("webhook to no web address", sections(run, extra="[Webhook]\nUrl=app.example.com/hooks\n"
                                                   "Secret=whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw\n"), 15,
             ["Url=app.example.com/hooks is not an http:// or https:// URL"]),
            ("unsigned webhooks", sections(run, extra="[Webhook]\nUrl=https://app.example.com/hooks\n"), 15,
             ["[Webhook] Secret is not set: events are posted unsigned"]),
            ("webhook secret not in its form", sections(run, extra="[Webhook]\nUrl=https://a.example/h\n"
                                                        "Secret=hunter2hunter2\n"), 16,
             ["[Webhook] Secret is not whsec_ followed by base64"]),
            ("short webhook secret", sections(run, extra="[Webhook]\nUrl=https://a.example/h\nSecret=whsec_c2hvcnQ=\n"), 16,
             ["[Webhook] Secret holds a key of 5 bytes"]),
            ("authorization at no web address", sections(run, extra="[Authorize]\nUrl=localhost:9000\n"), 15,
             ["Url=localhost:9000 is not an http:// or https:// URL", "refused with 979"]),
            ("fail open written as true", sections(run, extra="[Authorize]\nUrl=http://127.0.0.1:9/\nFailOpen=true\n"), 16,
             ["FailOpen=true: an upload is refused (979) when the site does not answer", "only yes turns it on"]),
            ("mail security misspelt", sections(run, security="MailSecurity=ssl\n"), 10,
             ["MailSecurity=ssl: the mail is sent in the clear", "only starttls or tls"]),
            ("a sign-in without TLS", sections(run, security="MailUser=me\nMailPassword=pw\n"), 10,
             ["MailUser is set but MailSecurity is not starttls or tls"]),
            ("webhook outbox nowhere", sections(run, extra="[Webhook]\nUrl=https://a.example/h\n"
                                                "Secret=whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw\nOutbox=/nonexistent/q/outbox\n"), 17,
             ["The webhook outbox /nonexistent/q/outbox", "every upload would be refused (994)"]),
            ("unreadable mail authorities", sections(run, security="MailSecurity=starttls\nMailCAFile=/nonexistent/ca.pem\n"), 11,
             ["MailCAFile /nonexistent/ca.pem cannot be read"]),
            ("webhook retries with a unit", sections(run, extra="[Webhook]\nUrl=https://a.example/h\n"
                                                     "Secret=whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw\nRetryFor=3d\n"), 17,
             ["RetryFor=3d is read as 3 seconds"]),
            ("origin with a path", sections(run, security="AllowOrigin=https://app.example/ *\n"), 10,
             ["AllowOrigin lists https://app.example/ with a path", "(https://app.example)"]),
            ("origin without a scheme", sections(run, security="AllowOrigin=https://a.example,app.example\n"), 10,
             ["AllowOrigin lists app.example without a scheme"]),
            ("older origin key with a path", sections(run, extra="[Resumable]\nAllowOrigin=https://a.example/up\n"), 15,
             ["AllowOrigin lists https://a.example/up with a path"]),
            ("both origin keys", sections(run, security="AllowOrigin=https://a.example\n",
                                          extra="[Resumable]\nAllowOrigin=https://b.example\n"), 16,
             ["[Resumable] AllowOrigin is not read: [Security] AllowOrigin (line 10)"]),
        ]
        for name, text, line, words in cases:
            with self.subTest(name):
                status, out, err = self.check(text)
                self.assertEqual(status, 1, out + err)
                prefix = f"{self.config}:{line}: " if line else f"{self.config}: "
                found = [row for row in out.splitlines() if row.startswith(prefix)]
                self.assertTrue(any(all(w in row for w in words) for row in found),
                                f"{name}: expected {words} at {prefix!r}, got:\n{out}")
                self.assertEqual(len(out.splitlines()), 1, f"{name}: only the one finding:\n{out}")

    def test_a_clean_configuration_passes_and_comments_are_no_findings(self):
        text = "; the demo\n# another comment\n\n" + sections(self.run_dir)
        status, out, _ = self.check(text, "--docroot", str(self.run_dir / "site"))
        self.assertEqual((status, out), (0, f"{self.config}: no findings.\n"))
        # Types apart, whatever stands between them, are no finding.
        text = sections(self.run_dir, set={"RejectExt": ".TAR .EXE|.COM,.BAT"}, security="AcceptExt=.gz;.zip\n")
        status, out, _ = self.check(text, "--docroot", str(self.run_dir / "site"))
        self.assertEqual((status, out), (0, f"{self.config}: no findings.\n"))
        # Origins as browsers send them, and the older key alone.
        for text in (sections(self.run_dir, security="AllowOrigin=https://app.example, http://[::1]:8080 *\n"),
                     sections(self.run_dir, extra="[Resumable]\nAllowOrigin=https://app.example\n")):
            status, out, _ = self.check(text, "--docroot", str(self.run_dir / "site"))
            self.assertEqual((status, out), (0, f"{self.config}: no findings.\n"))

    def test_the_demo_example_is_clean(self):
        source = Path(os.environ.get("QUAXEL_SOURCE_DIR", Path(__file__).resolve().parents[2]))
        text = (source / "site" / "upload.ini.example").read_text().replace("@RUN_DIR@", str(self.run_dir))
        (self.run_dir / "progress").mkdir()
        status, out, _ = self.check(text, "--docroot", str(source / "site"),
                                    "--serve", f"/progress={self.run_dir / 'progress'}")
        self.assertEqual(status, 0, out)

    def test_the_progress_folder_must_be_what_the_web_server_serves(self):
        run = self.run_dir
        status, out, _ = self.check(sections(run), "--docroot", str(run / "elsewhere"))
        self.assertEqual(status, 1)
        self.assertIn(f":4: The progress folder {run}/site/progress is not what the web server serves "
                      "at /progress", out)
        # A folder served at a path of its own counts as served.
        status, out, _ = self.check(sections(run), "--docroot", str(run / "elsewhere"),
                                    "--serve", f"/progress={run}/site/progress")
        self.assertEqual(status, 0, out)

    @unittest.skipIf(os.geteuid() != 0, "needs root to judge for another user")
    def test_folders_and_the_counter_are_judged_for_the_server_user(self):
        run = self.run_dir
        for path in (run, run / "config", run / "site", run / "site" / "progress"):
            path.chmod(0o755)
        (run / "uploads").chmod(0o700)  # root's own
        (run / "logs").chmod(0o777)
        self.config.write_text(sections(run))
        self.config.chmod(0o644)
        status, out, _ = self.check(sections(run), "--user", "nobody")
        self.assertEqual(status, 1)
        self.assertIn(f":2: TargetDir {run}/uploads is not writable by user nobody", out)
        self.assertIn(":6: With PrefixFiles on, this file is not writable by user nobody", out)
        self.assertIn("refused (940)", out)
        self.assertIn(f":4: QuaxelDocRoot {run}/site/progress is not writable by user nobody", out)
        # The same file is fine for the user running the check (root here).
        self.assertEqual(self.check(sections(run))[0], 0)

    def test_a_place_for_upload_identifiers_is_judged_for_the_server_user(self):
        run = self.run_dir
        closed, writable = run / "closed", run / "writable"
        closed.mkdir()
        writable.mkdir()
        self.config.write_text(sections(run, set={"PrefixFiles": "no"}))
        run.chmod(0o755)
        writable.chmod(0o777)
        if os.geteuid() == 0:
            user = ["--user", "nobody"]  # root may write any folder
        else:
            user = []
            self.config.parent.chmod(0o555)
            closed.chmod(0o555)

        def finding(state_dir):
            result = subprocess.run([CHECK, *user, "--state-dir", str(state_dir), str(self.config)],
                                    capture_output=True, text=True, timeout=30)
            return [row for row in result.stdout.splitlines() if "Upload identifiers" in row]

        found = finding(closed)
        self.assertEqual(len(found), 1, found)
        self.assertTrue(found[0].startswith(f"{self.config}: Upload identifiers cannot be kept ("), found)
        self.assertIn(f"{run}/config/quaxel-upload-id cannot be created: its directory {run}/config "
                      "is not writable", found[0])
        self.assertIn(f"{closed}/quaxel-upload-id cannot be created", found[0])
        self.assertIn("a server started again within the same second hands out the same identifiers",
                      found[0])
        # A state folder the server's user may write is enough.
        self.assertEqual(finding(writable), [])

    def test_exit_status_two_when_the_file_cannot_be_read(self):
        missing = self.run_dir / "config" / "files.ini"
        result = subprocess.run([CHECK, str(missing)], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot be read (No such file or directory)", result.stderr)
        self.assertIn("defaults", result.stderr)
        # A FIFO is not waited on: no writer may ever come.
        fifo = self.run_dir / "config" / "fifo.ini"
        os.mkfifo(fifo)
        result = subprocess.run([CHECK, str(fifo)], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot be read (not a regular file); the extension would refuse every "
                      "request with error 603.", result.stderr)
        result = subprocess.run([CHECK, "--user", "no-such-user-here", str(self.config)],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 2)

    def test_limits_are_published_as_the_extension_reads_them(self):
        cases = [
            ("Maxsize=2000000\nRejectExt=.exe .COM\n", "",
             {"maxsize": 2000000, "reject": [".exe", ".COM"], "accept": [], "progress_page": True, "resumable": False}),
            ("Maxsize=10MB\nAcceptExt=.gif,.jpg\n", "UploadStatus=0\n",
             {"maxsize": 10, "reject": [], "accept": [".gif", ".jpg"], "progress_page": False, "resumable": False}),
            ("Maxsize=0\nRejectExt=NONE\nAcceptExt=All\n", "UploadStatus=1\n",
             {"maxsize": 0, "reject": [], "accept": [], "progress_page": True, "resumable": False}),
            ("RejectExt=.TAR.GZ .exe\n", "UploadStatus=yes\n",
             {"maxsize": 0, "reject": [".TAR", ".GZ", ".exe"], "accept": [], "progress_page": False, "resumable": False}),
            ("RejectExt=.EXE|.COM exe\nAcceptExt=.GIF/.JPG\n", "",
             {"maxsize": 0, "reject": [".EXE", ".COM"], "accept": [".GIF", ".JPG"], "progress_page": True, "resumable": False}),
            # The resumable page is offered only when uploads there are on.
            ("", "[Resumable]\nEnable=Yes\n",
             {"maxsize": 0, "reject": [], "accept": [], "progress_page": True, "resumable": True}),
        ]
        for security, status, expected in cases:
            with self.subTest(security):
                self.config.write_text(f"[Security]\n{security}[UploadStatus]\n{status}")
                result = subprocess.run([CHECK, "--limits", str(self.config)], capture_output=True,
                                        text=True, timeout=30)
                self.assertEqual((result.returncode, json.loads(result.stdout)), (0, expected))


if __name__ == "__main__":
    unittest.main()
