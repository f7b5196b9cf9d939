# SPDX-License-Identifier: Apache-2.0
"""The site as deployed: the shipped example configuration (deploy/upload.ini.in)
filled in for a temporary folder, served by one or more quaxel-host
processes that share it, as behind nginx."""

import os
import re
import tempfile
import time
from pathlib import Path

from quaxel_e2e import Host, real_extension, source_dir

DUMP = re.compile(r"~qxl")


def example_config(state_dir, log_dir):
    """The shipped example configuration with its folders under the given ones."""
    text = (source_dir() / "deploy" / "upload.ini.in").read_text()
    return text.replace("@QUAXEL_STATE_DIR@", str(state_dir)).replace("@QUAXEL_LOG_DIR@", str(log_dir))


def config_value(text, key):
    """The value of the first uncommented key line in an INI text."""
    match = re.search(rf"^{key}=(.*)$", text, flags=re.M)
    if not match:
        raise AssertionError(f"no {key}= line")
    return match.group(1).strip()


class DeployedSite:
    """state/{uploads,progress}, log/, config/upload.ini from the example
    (with the values of `settings`, key to value, in place of the shipped
    ones); `hosts` quaxel-host processes with the demo site as document
    root, all sharing that folder. Use as a context manager.

    store: a folder (on a shared file system) to hold state/ and config/
    in place of the temporary folder, which keeps the logs; mounts: how the
    hosts reach it (an object with wrap(argv), the host's command line,
    and close(), called once the hosts ended)."""

    def __init__(self, hosts=1, args=(), env=None, settings=None, store=None, mounts=None):
        self.work = tempfile.TemporaryDirectory(prefix="qxdeploy-")
        self.dir = Path(self.work.name)
        os.chmod(self.dir, 0o755)  # nginx workers (nobody) read the progress pages
        self.store = Path(store) if store is not None else self.dir
        if store is not None:
            os.chmod(self.store, 0o755)
        self.mounts = mounts
        state, logs = self.store / "state", self.dir / "log"
        self.uploads, self.progress, self.config_dir = state / "uploads", state / "progress", self.store / "config"
        for folder in (self.uploads, self.progress, logs, self.config_dir):
            folder.mkdir(parents=True)
            os.chmod(folder, 0o755)
        self.config = self.config_dir / "upload.ini"
        text = example_config(state, logs)
        for key, value in (settings or {}).items():
            text, count = re.subn(rf"^{key}=.*$", lambda _: f"{key}={value}", text, count=1, flags=re.M)
            if count != 1:
                raise AssertionError(f"the shipped configuration has no {key}= line")
        self.config.write_text(text)
        self.access_log = logs / "access.log"
        self.hosts = [Host(extensions={"/upload": real_extension()}, root=source_dir() / "site",
                           config_dir=self.config_dir, args=list(args), env=env)
                      for _ in range(hosts)]
        if mounts is not None:
            for host in self.hosts:
                host.argv = mounts.wrap(host.argv)

    def __enter__(self):
        try:
            for host in self.hosts:
                host.start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        try:
            for host in self.hosts:
                host.close()
        finally:
            try:
                if self.mounts is not None:
                    self.mounts.close()
            finally:
                self.work.cleanup()

    @property
    def ports(self):
        return [host.port for host in self.hosts]

    def setting(self, key):
        return config_value(self.config.read_text(), key)

    def stored(self, timeout=10):
        """Names in the upload folder once the requests' spooled bodies are
        gone (the redirect reaches the client before the clean-up)."""
        deadline = time.monotonic() + timeout
        while True:
            names = sorted(p.name for p in self.uploads.iterdir())
            if not any(DUMP.match(n) for n in names) or time.monotonic() > deadline:
                return names
            time.sleep(0.02)

    def access_codes(self):
        """The code field of every access-log line."""
        if not self.access_log.exists():
            return []
        return [line.split(" - ")[4] for line in self.access_log.read_text(errors="replace").splitlines()]
