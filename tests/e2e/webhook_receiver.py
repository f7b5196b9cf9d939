# SPDX-License-Identifier: Apache-2.0
"""The site's webhook endpoint for end-to-end tests: tests/webhook/receiver.mjs
in Node, which verifies every delivery with the Standard Webhooks reference
library (npm standardwebhooks) before it takes it."""

import json
import os
import selectors
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from quaxel_e2e import source_dir

SECRET = "whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw"


def receiver_available():
    folder = Path(source_dir(), "tests", "webhook")
    return shutil.which("node") is not None and (folder / "node_modules" / "standardwebhooks").is_dir()


class Receiver:
    """node receiver.mjs on 127.0.0.1; fail: deliveries answered 503 first."""

    def __init__(self, secret=SECRET, fail=0, port=None):
        self.work = tempfile.TemporaryDirectory(prefix="qxhook-")
        self.record = Path(self.work.name, "deliveries.jsonl")
        self.secret, self.fail, self.port = secret, fail, port
        self.process = None

    def start(self):
        script = Path(source_dir(), "tests", "webhook", "receiver.mjs")
        argv = ["node", str(script), self.secret, str(self.record)]
        if self.fail:
            argv += ["--fail", str(self.fail)]
        env = dict(os.environ)
        if self.port:
            env["RECEIVER_PORT"] = str(self.port)
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, env=env)
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        if not selector.select(timeout=20):
            raise RuntimeError("webhook receiver did not start")
        self.port = int(self.process.stdout.readline())
        return self

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=10)
        if self.process:
            self.process.stdout.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        self.work.cleanup()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/hooks/quaxel"

    def deliveries(self):
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines() if line]

    def wait_for(self, count, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = self.deliveries()
            if len(got) >= count:
                return got
            time.sleep(0.05)
        return self.deliveries()
