# SPDX-License-Identifier: Apache-2.0
"""A ClamAV daemon of the test's own: Debian's clamd started in a temp folder
with its own configuration, a Unix socket there and a signature database that
the test writes itself (an MD5 hash signature per sample, no download), and
the clamdscan command line that talks to it.

    with ClamDaemon({"Quaxel.Test.Sample": payload}) as clamd:
        clamd.scan_template()   # "clamdscan --config-file=... %s"
"""

import hashlib
import os
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

CLAMD = "/usr/sbin/clamd"
CLAMDSCAN = "/usr/bin/clamdscan"
START_TIMEOUT = 60  # seconds; loading a one-line database takes well under one
STOP_TIMEOUT = 15


def available():
    return Path(CLAMD).exists() and Path(CLAMDSCAN).exists()


def _die_with_test():
    import ctypes
    pr_set_pdeathsig = 1
    ctypes.CDLL(None).prctl(pr_set_pdeathsig, signal.SIGKILL)


class ClamDaemon:
    """signatures: {name: bytes}; a file holding exactly those bytes is found
    as "<name>.UNOFFICIAL"."""

    def __init__(self, signatures):
        self._work = tempfile.TemporaryDirectory(prefix="qxclam-")
        self.folder = Path(self._work.name)
        database = self.folder / "db"
        database.mkdir()
        (database / "quaxel-test.hdb").write_text(
            "".join(f"{hashlib.md5(data).hexdigest()}:{len(data)}:{name}\n"
                    for name, data in signatures.items()))
        self.socket_path = self.folder / "clamd.sock"
        self.log_path = self.folder / "clamd.log"
        self.config_path = self.folder / "clamd.conf"
        self.config_path.write_text("\n".join([
            f"LocalSocket {self.socket_path}",
            f"DatabaseDirectory {database}",
            f"TemporaryDirectory {self.folder}",
            f"LogFile {self.log_path}",
            "Foreground yes",
            "SelfCheck 0",
            "",
        ]))
        self.process = None

    def start(self):
        self._output = open(self.folder / "clamd.out", "wb")
        self.process = subprocess.Popen([CLAMD, f"--config-file={self.config_path}"],
                                        stdin=subprocess.DEVNULL, stdout=self._output,
                                        stderr=subprocess.STDOUT, preexec_fn=_die_with_test)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            if self._answers_ping():
                return self
            time.sleep(0.1)
        output = (self.folder / "clamd.out").read_text(errors="replace")
        self.close()
        raise RuntimeError(f"clamd did not start:\n{output}")

    def _answers_ping(self):
        try:
            with socket.socket(socket.AF_UNIX) as sock:
                sock.settimeout(2)
                sock.connect(str(self.socket_path))
                sock.sendall(b"zPING\0")
                return sock.recv(16) == b"PONG\0"
        except OSError:
            return False

    def scan_template(self, *options):
        """The VirusScan template: clamdscan against this daemon. The file is
        handed over as an open descriptor, so clamd need not be able to open
        the upload folder itself."""
        return " ".join([CLAMDSCAN, f"--config-file={self.config_path}", "--fdpass",
                         "--no-summary", *options, "%s"])

    def scan(self, path):
        """clamdscan's exit status and output for one file."""
        words = self.scan_template().split()[:-1] + [str(path)]
        result = subprocess.run(words, capture_output=True, timeout=60)
        return result.returncode, result.stdout.decode(errors="replace")

    def close(self):
        try:
            if self.process is not None and self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
                try:
                    self.process.wait(timeout=STOP_TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            if hasattr(self, "_output"):
                self._output.close()
        finally:
            self._work.cleanup()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
