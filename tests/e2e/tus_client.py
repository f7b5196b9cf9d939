# SPDX-License-Identifier: Apache-2.0
"""tus-js-client in Node (tests/tus/tus_upload.mjs) as a separate process:
an upload that a test can kill mid-body, and one that resumes it from the
fingerprint the first stored (a file-based URL storage)."""

import json
import shutil
import subprocess
from pathlib import Path

from quaxel_e2e import source_dir

CLIENT = source_dir() / "tests" / "tus" / "tus_upload.mjs"


def tus_client_available():
    """None when the client can run, else why not."""
    if not shutil.which("node"):
        return "node is not installed (scripts/install-deps.sh test)"
    if not (source_dir() / "tests" / "tus" / "node_modules" / "tus-js-client").exists():
        return "tus-js-client is not installed (scripts/install-deps.sh test)"
    return None


class TusRun:
    """What one client process did: its exit status and its events."""

    def __init__(self, completed):
        self.returncode = completed.returncode
        self.events = [json.loads(line) for line in completed.stdout.splitlines() if line.startswith("{")]
        self.stderr = completed.stderr

    def last(self, kind):
        found = [e for e in self.events if e["event"] == kind]
        return found[-1] if found else None

    def sent(self):
        progress = self.last("progress")
        return progress["sent"] if progress else 0

    def __repr__(self):
        return f"TusRun(exit {self.returncode}, {self.events[-3:]}, {self.stderr[-2000:]!r})"


def run_tus_client(endpoint, file, storage, kill_at=None, chunk_size=None, json_answer=False, ca=None,
                   metadata=None, retry=True, protocol=None, parallel=None, timeout=300):
    argv = ["node", str(CLIENT), "--endpoint", endpoint, "--file", str(file), "--storage", str(storage)]
    if kill_at is not None:
        argv += ["--kill-at", str(kill_at)]
    if chunk_size is not None:
        argv += ["--chunk-size", str(chunk_size)]
    if json_answer:
        argv.append("--json")
    if not retry:
        argv.append("--no-retry")
    if protocol is not None:
        argv += ["--protocol", protocol]
    if parallel is not None:
        argv += ["--parallel", str(parallel)]
    if ca is not None:
        argv += ["--ca", str(ca)]
    for key, value in (metadata or {}).items():
        argv += ["--metadata", f"{key}={value}"]
    return TusRun(subprocess.run(argv, capture_output=True, text=True, timeout=timeout))


def stored_fingerprints(storage):
    """The upload URLs the storage file holds."""
    path = Path(storage)
    if not path.exists() or not path.read_text().strip():
        return []
    return [entry["uploadUrl"] for entry in json.loads(path.read_text()).values()]
