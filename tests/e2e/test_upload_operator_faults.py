# SPDX-License-Identifier: Apache-2.0
"""Faults an operator meets, end to end through the host: a volume that fills
and frees while a body arrives, and a configuration file the server may not
read. Both need root (a tmpfs of the test's own; the host run as nobody) and
are skipped without it."""

import os
import subprocess
import tempfile
import time
import unittest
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


if __name__ == "__main__":
    unittest.main()
