# SPDX-License-Identifier: Apache-2.0
"""An upload site for end-to-end tests: a run folder (config, uploads, logs,
progress) and a server with the real extension mounted at /upload: the host
by default, or any server made by a function like quaxel_host."""

import re
import tempfile
import time
from pathlib import Path

from quaxel_e2e import Host, real_extension, write_config

OK = "http://site.test/ok.html"
VIOLATION = "http://site.test/violation.html"
ERROR = "http://site.test/error.html"
DUMP = re.compile(r"~qxl")


def quaxel_host(run, **options):
    """The host with options (extensions, root, config_dir) for the run
    folder run. Other servers take the same arguments."""
    return Host(**options)


class UploadSite:
    def __init__(self, extra=None, hosts=1, server=quaxel_host, env=None):
        self.work = tempfile.TemporaryDirectory(prefix="qxup-")
        self.run = Path(self.work.name)
        for folder in ("config", "uploads", "logs", "progress"):
            (self.run / folder).mkdir()
        self.uploads = self.run / "uploads"
        sections = {
            "Quaxel": {"TargetDir": self.uploads, "LogFile": self.run / "logs" / "access.log",
                       "TraceFile": "none", "QuaxelDocRoot": self.run / "progress",
                       "QuaxelUrlRoot": "/progress"},
            "UploadStatus": {"UploadStatus": "0"},
            "Security": {"FreeSpace": "0"},
            "Redirection": {"Ok": OK, "Violation": VIOLATION, "Error": ERROR},
        }
        for section, keys in (extra or {}).items():
            sections.setdefault(section, {}).update(keys)
        write_config(self.run / "config", "upload.ini", sections)
        # env: extra environment variables for the server processes.
        options = {"env": env} if env else {}
        self.hosts = [server(self.run, extensions={"/upload": real_extension()}, config_dir=self.run / "config",
                             **options)
                      for _ in range(hosts)]

    def __enter__(self):
        for host in self.hosts:
            host.start()
        return self

    def __exit__(self, *exc):
        try:
            for host in self.hosts:
                host.close()
        finally:
            self.work.cleanup()

    @property
    def host(self):
        return self.hosts[0]

    def url(self, query="", host=0):
        return self.hosts[host].url("/upload" + (("?" + query) if query else ""))

    def access_lines(self):
        path = self.run / "logs" / "access.log"
        if not path.exists():
            return []
        # "<stamp> <AM|PM> - id - host - file - code - message"
        return [line[25:] for line in path.read_text(errors="replace").splitlines()]

    def codes(self):
        return [line.split(" - ")[3] for line in self.access_lines()]

    def _names(self):
        return sorted(p.name for p in self.uploads.iterdir())

    def settle(self, timeout=10):
        """Waits for the uploads' clean-up. The browser has its redirect before
        the request ends, and the spooled body is removed only then."""
        deadline = time.monotonic() + timeout
        while any(DUMP.match(name) for name in self._names()) and time.monotonic() < deadline:
            time.sleep(0.02)

    def stored(self):
        self.settle()
        return self._names()

    def dump_files(self):
        """The spooled bodies still there once the requests have had time to end."""
        return [name for name in self.stored() if DUMP.match(name)]
