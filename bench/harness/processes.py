# SPDX-License-Identifier: Apache-2.0
"""Starting and stopping the servers' processes. Each server runs in its own
process group, listed in a file that bench/run.sh reads to stop whatever is
left should this program die without cleaning up."""

import os
import re
import signal
import socket
import subprocess
import time

from . import settings


def free_port():
    """A loopback port that nothing listens on right now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_host_on_free_port(argv, env=None):
    """Starts quaxel-host, told to listen on 127.0.0.1:0, in a session of its
    own; it prints its address first. (process, port); exits when it does
    not start."""
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                               start_new_session=True)
    line = process.stdout.readline().decode()
    match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
    if not match:
        process.kill()
        raise SystemExit(f"host did not start: {line!r}")
    return process, int(match.group(1))


class Group:
    """One server process (and whatever it forks) in its own process group."""

    def __init__(self, argv, log_path, pgid_file, env=None, cwd=None):
        self.argv = argv
        self.log_path = log_path
        log = open(log_path, "ab")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                     stderr=subprocess.STDOUT, env=env, cwd=cwd,
                                     start_new_session=True)
        log.close()
        self.pid = self.proc.pid
        self.pgid_file = pgid_file
        with open(pgid_file, "a") as f:
            f.write(f"{self.pid}\n")

    def alive(self):
        return self.proc.poll() is None

    def log_tail(self, lines=20):
        try:
            with open(self.log_path, errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(settings.SERVER_STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                pass
        # Workers that outlive their parent go with the group.
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        self._unlist()

    def _unlist(self):
        with open(self.pgid_file) as f:
            left = [line for line in f if line.strip() != str(self.pid)]
        with open(self.pgid_file, "w") as f:
            f.writelines(left)


def wait_listening(port, groups, what):
    """Waits until something accepts on the port; fails early if a process died."""
    deadline = time.monotonic() + settings.SERVER_START_TIMEOUT_S
    while time.monotonic() < deadline:
        for g in groups:
            if not g.alive():
                raise RuntimeError(f"{what} exited at start:\n{g.log_tail()}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} does not listen on port {port}")


def wait_for_path(path, groups, what):
    deadline = time.monotonic() + settings.SERVER_START_TIMEOUT_S
    while not os.path.exists(path):
        for g in groups:
            if not g.alive():
                raise RuntimeError(f"{what} exited at start:\n{g.log_tail()}")
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} did not create {path}")
        time.sleep(0.05)


def _children(pid):
    count = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    text = f.read()
            except OSError:
                continue
            if int(text[text.rfind(")") + 2:].split()[1]) == pid:
                count += 1
    return count


def wait_for_children(group, count, what):
    """Waits until the process has forked count children: a pool that is
    still being forked must not be measured."""
    deadline = time.monotonic() + settings.SERVER_POOL_TIMEOUT_S
    while _children(group.pid) < count:
        if not group.alive():
            raise RuntimeError(f"{what} exited at start:\n{group.log_tail()}")
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} started {_children(group.pid)} of its {count} processes")
        time.sleep(0.2)
