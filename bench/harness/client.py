"""Sends uploads with curl -F, each upload's parts listed in a curl config file."""

import os
import subprocess
import time
from dataclasses import dataclass

from . import settings

# Status, body bytes sent, and the Location of a redirect (not followed).
WRITE_OUT = "%{http_code} %{size_upload} %{redirect_url}\\n"


@dataclass
class Answer:
    status: int
    sent: int
    location: str
    error: str


def write_config(path, upload):
    """A curl config file with one form line per part."""
    with open(path, "w") as f:
        for p in upload.parts:
            f.write(f'form = "{p.field}=@{p.path};filename={p.filename}"\n')


def send_all(url, configs, scratch):
    """Starts one curl per config at the same time; returns the wall time
    until the last one finished and each one's answer."""
    procs = []
    start = time.perf_counter()
    try:
        for i, config in enumerate(configs):
            out = os.path.join(scratch, f"answer-{i}.txt")
            procs.append(subprocess.Popen(
                ["curl", "-sS", "-o", out, "-w", WRITE_OUT,
                 # No Expect: 100-continue round trip, for every server alike.
                 "-H", "Expect:", "-K", config, url],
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
