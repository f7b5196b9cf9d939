# SPDX-License-Identifier: Apache-2.0
"""Faults an operator meets, end to end through the host: a volume that fills
and frees while a body arrives, and a configuration file the server may not
read. Both need root (a tmpfs of the test's own; the host run as nobody) and
are skipped without it."""

import os
import random
import re
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request
from pathlib import Path

from quaxel_e2e import Host, connect, curl, real_extension
from test_upload_e2e import BOUNDARY, multipart
from upload_site import ERROR, OK, UploadSite

MIB = 1 << 20


def is_root():
    return os.geteuid() == 0


class Tmpfs:
    """A small tmpfs mounted on a folder of its own, unmounted at the end."""

    def __init__(self, size):
        self.size = size
        self.dir = tempfile.TemporaryDirectory(prefix="qxtmpfs-")
        self.path = Path(self.dir.name)

    def __enter__(self):
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={self.size},mode=0777", "tmpfs",
                        str(self.path)], check=True, capture_output=True)
        return self.path

    def __exit__(self, *exc):
        subprocess.run(["umount", "-l", str(self.path)], check=False)
        self.dir.cleanup()


def can_mount():
    if not is_root():
        return False
    try:
        with Tmpfs("1m"):
            return True
    except (subprocess.CalledProcessError, OSError):
        return False


def fill(folder):
    """Fills the volume with one file; returns its path."""
    path = folder / "filler"
    with open(path, "wb") as out:
        try:
            while True:
                out.write(b"\0" * 65536)
                out.flush()
        except OSError:
            pass
    return path


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
@unittest.skipUnless(can_mount(), "needs root and tmpfs")
class VolumeFillsDuringABodyTest(unittest.TestCase):
    def test_a_write_that_fails_ends_the_upload_and_stores_nothing(self):
        with Tmpfs("8m") as volume:
            with UploadSite({"Quaxel": {"TargetDir": volume}}) as site:
                data = bytes(range(256)) * (3 * MIB // 256)
                body = multipart([(b"f", b"big.bin", data)])
                with connect(site.host.port, timeout=60) as sock:
                    sock.sendall(
                        f"POST /upload?s=!QXL_UPLOAD_STATUS HTTP/1.1\r\nHost: x\r\n"
                        f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
                        f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode()
                        + body[:MIB])
                    time.sleep(0.5)
                    filler = fill(volume)      # the volume is full ...
                    sock.sendall(body[MIB:2 * MIB])
                    time.sleep(0.5)
                    filler.unlink()            # ... and frees up again
                    sock.sendall(body[2 * MIB:])
                    answer = b""
                    while chunk := sock.recv(65536):
                        answer += chunk
                head = answer.split(b"\r\n\r\n", 1)[0].decode("latin-1")
                self.assertTrue(head.startswith("HTTP/1.1 302"), head)
                location = [line for line in head.split("\r\n") if line.lower().startswith("location:")]
                self.assertEqual(location, [f"Location: {ERROR}?s=970"])
                self.assertIn("970", site.codes())
                self.assertNotIn("200", site.codes())
                self.assertEqual(site.stored(), [])


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
@unittest.skipUnless(is_root(), "needs root to run the host as another user")
class UnreadableConfigurationTest(unittest.TestCase):
    def test_an_unreadable_configuration_is_never_replaced_and_refuses_the_upload(self):
        with UploadSite({"Quaxel": {"PrefixFiles": "yes"},
                         "Security": {"RejectExt": ".EXE"},
                         "Internal": {"Counter": "41"}}) as site:
            for host in site.hosts:
                host.close()
            # The host as nobody, who may write the run folder but not read
            # the configuration (root reads any file).
            for path in [site.run, *site.run.iterdir()]:
                path.chmod(0o777)
            # Without its configuration the extension logs to the default path.
            default_log = Path("/tmp/quaxel.log")
            default_log.touch()
            default_log.chmod(0o666)  # nobody appends to it
            log_before = default_log.stat().st_size
            default_target = Path("/tmp/evil.exe")
            self.assertFalse(default_target.exists())
            config = site.run / "config" / "upload.ini"
            original = config.read_bytes()
            config.chmod(0o000)
            host = Host(extensions={"/upload": real_extension()}, config_dir=site.run / "config")
            Path(host._work.name).chmod(0o777)  # its log
            host.argv = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                         *host.argv]
            site.hosts[0] = host
            host.start()
            try:
                response = curl(site.url("s=!QXL_UPLOAD_STATUS"), "-F", "f=@/bin/true;filename=evil.exe")
                self.assertEqual(response.status, 200)
                self.assertIn(b"Unable to read the extension initialization file", response.body)
                self.assertEqual(site.stored(), [])
                self.assertEqual(config.stat().st_mode & 0o777, 0o000)
                self.assertEqual(config.read_bytes(), original)
                self.assertFalse(any(p.name.startswith("upload.ini") and p.name != "upload.ini"
                                     for p in config.parent.iterdir()))
                self.assertFalse(default_target.exists())
                logged = default_log.read_bytes()[log_before:].decode(errors="replace")
                self.assertRegex(logged, r" - Unknown - 603 - Unable to read the extension "
                                         r"initialization file\n")
            finally:
                host.close()
                config.chmod(0o644)


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class EditedConfigurationTest(unittest.TestCase):
    """An operator edits upload.ini with an editor that writes the file in
    place (truncate and write, as nano or a shell's `>` do) while numbered
    uploads run: the edit stands whole, every upload runs on a configuration
    the operator wrote, and no number is handed out twice."""

    CLIENTS = 8
    SECONDS = 3

    def test_an_edit_in_place_while_uploads_run_is_never_lost_or_damaged(self):
        # The settle time for a freshly edited file is real here.
        with UploadSite({"Quaxel": {"PrefixFiles": "yes"},
                         "Security": {"RejectExt": ".PHP"},
                         "Internal": {"Counter": "9"}}, env={"QUAXEL_PAUSE_SCALE": "1"}) as site:
            config = site.run / "config" / "upload.ini"
            original = config.read_text()
            base = re.sub(r"\[Internal\]\nCounter=\d+\n", "", original)
            stop = threading.Event()
            answers, failures = [], []
            name = f"edited-{os.getpid()}.txt"
            self.addCleanup(lambda: Path("/tmp", name).unlink(missing_ok=True))
            body = multipart([(b"f", name.encode(), b"x" * 100)])

            def upload():
                opener = urllib.request.build_opener(NoRedirect())
                while not stop.is_set():
                    request = urllib.request.Request(
                        site.url("s=!QXL_UPLOAD_STATUS&f=!QXL_LOCAL_FILENAME"), data=body,
                        headers={"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"})
                    try:
                        opener.open(request, timeout=30)
                    except urllib.error.HTTPError as redirect:
                        answers.append(redirect.headers.get("Location", ""))
                    except OSError as error:
                        failures.append(repr(error))

            clients = [threading.Thread(target=upload) for _ in range(self.CLIENTS)]
            for client in clients:
                client.start()
            editions = 0
            deadline = time.monotonic() + self.SECONDS
            try:
                while time.monotonic() < deadline:
                    editions += 1
                    # In two writes, so that the counter can meet the file
                    # half written (the settings come first: a request that
                    # reads the file then still finds them).
                    text = base + f"; edition {editions}\n"
                    with open(config, "r+") as out:
                        out.truncate(0)
                        out.write(base)
                        out.flush()
                        time.sleep(0.001)
                        out.write(text[len(base):])
                    time.sleep(random.uniform(0.005, 0.05))
            finally:
                stop.set()
                for client in clients:
                    client.join()
            self.assertEqual(failures, [])
            self.assertGreater(len(answers), 50)
            # Every upload stored a numbered file under the operator's target
            # folder: never a 900 from a TargetDir the counter's digits
            # landed in. (A request that reads the file in the moment between
            # the editor's truncation and its write sees an empty file, as
            # any reader of a file written in place does; it runs on the
            # defaults, which store in /tmp. The test's name keeps those
            # apart, and they are counted, not asserted.)
            stored = OK + "?s=200&f=" + str(site.uploads) + "/upl"
            on_defaults = [a for a in answers if a.startswith("http://localhost/quaxel/")]
            wrong = [a for a in answers if not a.startswith(stored) and a not in on_defaults]
            self.assertEqual(wrong, [], f"{len(wrong)} of {len(answers)}: {sorted(set(wrong))[:5]}")
            names = [p.name for p in site.uploads.iterdir() if not p.name.startswith("~qxl")]
            self.assertEqual(len(names), len(answers) - len(on_defaults))
            self.assertLess(len(on_defaults), len(answers) // 10)
            numbers = [int(re.match(r"upl(\d+)-edited-\d+\.txt$", n).group(1)) for n in names]
            self.assertEqual(len(set(numbers)), len(numbers), "a number was handed out twice")
            # The last edition stands whole; once it has settled, the counter
            # writes its line again after the last number handed out.
            self.assertEqual(config.read_text(), text)
            time.sleep(2.2)
            last = urllib.request.build_opener(NoRedirect())
            try:
                last.open(urllib.request.Request(site.url(), data=body, headers={
                    "Content-Type": f"multipart/form-data; boundary={BOUNDARY}"}), timeout=30)
            except urllib.error.HTTPError:
                pass
            self.assertEqual(config.read_text(), text + f"\n[Internal]\nCounter={max(numbers) + 1}\n")


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


if __name__ == "__main__":
    unittest.main()
