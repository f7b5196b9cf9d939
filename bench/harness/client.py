# SPDX-License-Identifier: Apache-2.0
"""Sends uploads: large ones with curl -F (each upload's parts listed in a
curl config file), many small ones with the load client, and holds idle and
slow connections open beside them."""

import json
import os
import select
import subprocess
import sys
import time
from dataclasses import dataclass
from urllib.parse import urlsplit

from . import settings

HARNESS_DIR = os.path.dirname(os.path.abspath(__file__))

# Status, body bytes sent, and the Location of a redirect (not followed).
WRITE_OUT = "%{http_code} %{size_upload} %{redirect_url}\\n"


@dataclass
class Answer:
    status: int
    sent: int
    location: str
    error: str
    latency: float = 0.0  # seconds; measured by the load client only


@dataclass
class Load:
    """What the load client reports for one run."""
    seconds: float
    client_cpu: float
    answers: list[Answer]


def write_config(path, upload):
    """A curl config file with one form line per part."""
    with open(path, "w") as f:
        for p in upload.parts:
            f.write(f'form = "{p.field}=@{p.path};filename={p.filename}"\n')


def send_all(url, configs, scratch, rate_limit=None):
    """Starts one curl per config at the same time (each sending at most
    rate_limit bytes a second, if given); returns the wall time until the
    last one finished and each one's answer."""
    procs = []
    start = time.perf_counter()
    try:
        for i, config in enumerate(configs):
            out = os.path.join(scratch, f"answer-{i}.txt")
            procs.append(subprocess.Popen(
                ["curl", "-sS", "-o", out, "-w", WRITE_OUT,
                 # No Expect: 100-continue round trip, for every server alike.
                 "-H", "Expect:", "-K", config, url] +
                (["--limit-rate", str(rate_limit)] if rate_limit else []),
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
        answers = [_answer(proc) for proc in procs]
    finally:
        for proc in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    elapsed = time.perf_counter() - start
    return elapsed, answers


def _answer(proc):
    try:
        stdout, stderr = proc.communicate(timeout=settings.UPLOAD_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        proc.kill()
        stdout, stderr = proc.communicate()
        stderr += " (timed out)"
    fields = stdout.split(maxsplit=2)
    fields += ["0", "0", ""][len(fields):]
    error = stderr.strip()
    if proc.returncode != 0 and not error:
        error = f"curl exited with {proc.returncode}"
    return Answer(int(fields[0]), int(float(fields[1])), fields[2].strip(), error)


def answer_text(scratch, index):
    try:
        with open(os.path.join(scratch, f"answer-{index}.txt"), errors="replace") as f:
            return f.read(300)
    except OSError:
        return ""


def load(load_client, url, workload, scratch, close=False):
    """Posts every upload of the workload from workload.clients connections
    at once, with the load client; returns the wall time and each answer.
    With close, each upload asks for its connection to be closed."""
    u = urlsplit(url)
    out = os.path.join(scratch, "load.txt")
    argv = [load_client, u.hostname, str(u.port), u.path, str(workload.clients),
            str(settings.LOAD_DEADLINE_S), workload.body_list, out] + (["close"] if close else [])
    done = subprocess.run(argv, capture_output=True, text=True,
                          timeout=settings.LOAD_DEADLINE_S + 30)
    if done.returncode != 0:
        raise RuntimeError(f"load client failed: {done.stderr.strip()}")
    with open(out) as f:
        summary = dict(kv.split("=") for kv in f.readline().split())
        answers = []
        for upload, line in zip(workload.uploads, f):
            status, latency_us, note = line.rstrip("\n").split(" ", 2)
            status = int(status)
            answers.append(Answer(status, os.path.getsize(upload.body),
                                  note if status and note != "-" else "",
                                  "" if status else note, int(latency_us) / 1e6))
    return Load(float(summary["wall"]), float(summary["cpu"]), answers)


def request_head(url, upload):
    """The head a browser sends before the upload's body."""
    u = urlsplit(url)
    return (f"POST {u.path} HTTP/1.1\r\nHost: {u.netloc}\r\nUser-Agent: quaxel-bench\r\n"
            f"Accept: */*\r\nContent-Type: multipart/form-data; "
            f"boundary={settings.FORM_BOUNDARY}\r\n"
            f"Content-Length: {os.path.getsize(upload.body)}\r\n\r\n").encode()


class Held:
    """Idle and slow-body connections held open against a server while a
    run goes on (harness/hold.py in a process of its own)."""

    def __init__(self, url, upload, scratch):
        self.url = url
        self.upload = upload
        self.head_path = os.path.join(scratch, "held-head.txt")
        with open(self.head_path, "wb") as f:
            f.write(request_head(url, upload))
        self.proc = None
        self.stats = {}

    def __enter__(self):
        u = urlsplit(self.url)
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "harness.hold", u.hostname, str(u.port),
             str(settings.HELD_IDLE), str(settings.HELD_SLOW), str(settings.SLOW_BYTE_INTERVAL_S),
             self.head_path, self.upload.body],
            cwd=os.path.dirname(HARNESS_DIR), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            text=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], settings.HOLD_READY_TIMEOUT_S)
        if not ready or self.proc.stdout.readline().strip() != "ready":
            self._stop()
            raise RuntimeError("the held connections could not all be opened")
        time.sleep(settings.HOLD_SETTLE_S)
        return self

    def __exit__(self, *exc):
        self._stop()
        return False

    def _stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            out, _ = self.proc.communicate(timeout=settings.SERVER_STOP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, _ = self.proc.communicate()
        for line in (out or "").splitlines():
            if line.startswith("{"):
                self.stats = json.loads(line)
