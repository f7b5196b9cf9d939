# SPDX-License-Identifier: Apache-2.0
"""Shared pieces of the end-to-end tests: the real host process on a free
loopback port, configuration directories, curl and raw sockets.

Environment (set by ctest, see tests/CMakeLists.txt):
  QUAXEL_HOST            the quaxel-host executable
  QUAXEL_EXTENSION       the real extension (libquaxel.so)
  QUAXEL_ECHO_EXTENSION  the echo fixture extension
  QUAXEL_SOURCE_DIR      the source tree (for site/)
  QUAXEL_BUILD_DIR       the build tree (fallback for the paths above)
"""

import os
import re
import selectors
import signal
import socket
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

START_TIMEOUT = 15  # seconds for the host to print its URL (sanitizer builds are slow)
STOP_TIMEOUT = 15


def _from_env(name, *fallback):
    value = os.environ.get(name)
    if value:
        return value
    build = os.environ.get("QUAXEL_BUILD_DIR")
    if build and fallback:
        candidate = Path(build, *fallback)
        if candidate.exists():
            return str(candidate)
    return None


def host_binary():
    return _from_env("QUAXEL_HOST", "host", "quaxel-host")


def real_extension():
    return _from_env("QUAXEL_EXTENSION", "libquaxel.so")


def echo_extension():
    return _from_env("QUAXEL_ECHO_EXTENSION", "tests", "libecho_extension.so")


def source_dir():
    return Path(os.environ.get("QUAXEL_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def tree_version(directory=None):
    """The version the build gives a tree (cmake/version.cmake)."""
    script = source_dir() / "cmake" / "version.cmake"
    return subprocess.run(["cmake", f"-DSOURCE_DIR={directory or source_dir()}", "-P", str(script)],
                          capture_output=True, text=True, check=True).stdout.strip()


def server_software():
    """What the host names itself in --version, the Server header and
    SERVER_SOFTWARE."""
    return "quaxel-host/" + tree_version()


def write_config(directory, name, sections):
    """Writes directory/name as an INI file from {section: {key: value}}."""
    lines = []
    for section, keys in sections.items():
        lines.append(f"[{section}]")
        lines.extend(f"{key}={value}" for key, value in keys.items())
        lines.append("")
    path = Path(directory, name)
    path.write_text("\n".join(lines))
    return path


def demo_run_folder(prefix):
    """A temporary run folder laid out as scripts/run-demo.sh lays it out:
    config/upload.ini from the site's example, uploads/, logs/, progress/.
    Returns the TemporaryDirectory, its path and the configuration's text."""
    work = tempfile.TemporaryDirectory(prefix=prefix)
    run = Path(work.name)
    for folder in ("config", "uploads", "logs", "progress"):
        (run / folder).mkdir()
    text = (source_dir() / "site" / "upload.ini.example").read_text().replace("@RUN_DIR@", str(run))
    (run / "config" / "upload.ini").write_text(text)
    return work, run, text


def password_file(path, user, password):
    """A web server's password file at path with one user (apr1 hash),
    readable by the server's workers."""
    hashed = subprocess.run(["openssl", "passwd", "-apr1", password], capture_output=True, text=True,
                            check=True).stdout.strip()
    path.write_text(f"{user}:{hashed}\n")
    os.chmod(path, 0o644)
    return path


class HostError(Exception):
    pass


def _die_with_test():
    """Runs in the host's child process: it gets SIGKILL when the test
    process ends, even one that crashed before stopping it."""
    import ctypes
    pr_set_pdeathsig = 1
    ctypes.CDLL(None).prctl(pr_set_pdeathsig, signal.SIGKILL)


class ServerProcess:
    """What every server under test offers: a loopback port, URLs, a log to
    wait on, use in a with statement. Subclasses set port and define start,
    close and log."""

    port = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def wait_for_log(self, pattern, timeout=10):
        """The log once it matches the regular expression pattern."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = self.log()
            if re.search(pattern, text):
                return text
            time.sleep(0.05)
        raise AssertionError(f"log never matched {pattern!r}:\n{self.log()}")


class Host(ServerProcess):
    """One quaxel-host process on 127.0.0.1 with a port the system picks.

    extensions: {"/mount": "/path/lib.so"}; root: document root or None;
    args: further command-line options; env: extra environment variables.
    Its error log goes to self.log_path, its access log to self.access_path;
    log() reads both.
    """

    def __init__(self, extensions=None, root=None, config_dir=None, args=(), env=None):
        binary = host_binary()
        if not binary or not Path(binary).exists():
            raise HostError("quaxel-host not found: set QUAXEL_HOST")
        self._work = tempfile.TemporaryDirectory(prefix="qxhost-")
        self.log_path = Path(self._work.name, "host.log")
        self.access_path = Path(self._work.name, "access.log")
        self.argv = [binary, "--listen", "127.0.0.1:0", "--log", str(self.access_path),
                     "--error-log", str(self.log_path)]
        for mount, library in (extensions or {}).items():
            self.argv += ["--extension", f"{mount}={library}"]
        if root is not None:
            self.argv += ["--root", str(root)]
        if config_dir is not None:
            self.argv += ["--config-dir", str(config_dir)]
        self.argv += list(args)
        self.env = dict(os.environ)
        self.env.setdefault("QUAXEL_PAUSE_SCALE", "0")
        self.env.update(env or {})
        self.process = None
        self.port = None
        self.stderr_path = Path(self._work.name, "stderr.txt")

    def start(self):
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen(self.argv, stdout=subprocess.PIPE, stderr=self._stderr,
                                        env=self.env, preexec_fn=_die_with_test)
        line = self._read_start_line()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not match:
            self.stop()
            raise HostError(f"host did not start: {line!r} {self.stderr()}")
        self.port = int(match.group(1))
        return self

    def _read_start_line(self):
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + START_TIMEOUT
        data = b""
        while b"\n" not in data and time.monotonic() < deadline:
            if not selector.select(timeout=0.1):
                if self.process.poll() is not None:
                    break
                continue
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                break
            data += chunk
        selector.close()
        return data.decode(errors="replace")

    def stop(self, sig=signal.SIGTERM):
        """Sends sig and waits; returns the exit code."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            code = self.process.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise HostError("host did not stop after " + sig.name)
        finally:
            self._close_pipes()
        return code

    def _close_pipes(self):
        if not self.process.stdout.closed:
            self.process.stdout.close()
        if not self._stderr.closed:
            self._stderr.close()

    def close(self):
        """Stops a running host with SIGTERM and checks that it ended cleanly:
        exit 0 and no sanitizer report (leaks are reported at exit)."""
        try:
            if self.process is None:
                return
            if self.process.poll() is None:
                code = self.stop()
                if code != 0:
                    raise HostError(f"host exited with {code}: {self.stderr()}")
            self._close_pipes()
            report = self.stderr()
            if "Sanitizer" in report or "runtime error:" in report:
                raise HostError("sanitizer report:\n" + report)
        finally:
            self._work.cleanup()

    def access_log(self):
        return self.access_path.read_text(errors="replace") if self.access_path.exists() else ""

    def log(self):
        """The access log, then the error log."""
        errors = self.log_path.read_text(errors="replace") if self.log_path.exists() else ""
        return self.access_log() + errors

    def stderr(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""


BOUNDARY = "----QuaxelE2E0123456789"


def multipart(parts, boundary=BOUNDARY):
    """parts: (name, filename or None, bytes). The body as browsers send it."""
    out = b""
    for name, filename, data in parts:
        out += b"--" + boundary.encode() + b"\r\n"
        disposition = b'Content-Disposition: form-data; name="' + name + b'"'
        if filename is not None:
            disposition += b'; filename="' + filename + b'"'
        out += disposition + b"\r\n"
        if filename is not None:
            out += b"Content-Type: application/octet-stream\r\n"
        out += b"\r\n" + data + b"\r\n"
    return out + b"--" + boundary.encode() + b"--\r\n"


def chunked(body, sizes, extension=b"", trailer=b""):
    """body in the chunked coding, cut into chunks of the given sizes in
    turn; extension follows every chunk size, trailer the last chunk."""
    out, at, i = b"", 0, 0
    while at < len(body):
        size = min(sizes[i % len(sizes)], len(body) - at)
        out += b"%x%s\r\n%s\r\n" % (size, extension, body[at:at + size])
        at, i = at + size, i + 1
    return out + b"0" + extension + b"\r\n" + trailer + b"\r\n"


def chunked_header(path, extra=""):
    return (f"POST {path} HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n"
            f"Content-Type: application/octet-stream\r\n{extra}\r\n").encode()


@dataclass
class Response:
    status: int
    headers: list = field(default_factory=list)  # (name, value) in order
    body: bytes = b""
    reason: str = ""

    def header(self, name):
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        return values[-1] if values else None

    def text(self):
        return self.body.decode(errors="replace")


def curl(url, *args, data=None, stdin=None, timeout=30):
    """Runs the real curl; returns the final Response (redirects not followed).

    data: bytes sent as the request body (with --data-binary @-).
    stdin: bytes on curl's standard input, for arguments that read it (-T -).
    """
    with tempfile.TemporaryDirectory(prefix="qxcurl-") as work:
        headers_file = Path(work, "headers")
        body_file = Path(work, "body")
        argv = ["curl", "-sS", "--max-time", str(timeout), "-D", str(headers_file),
                "-o", str(body_file), *args]
        if data is not None:
            argv += ["--data-binary", "@-"]
        argv.append(url)
        result = subprocess.run(argv, input=data if data is not None else stdin, capture_output=True,
                                timeout=timeout + 5)
        if result.returncode != 0 and not headers_file.exists():
            raise AssertionError(f"curl failed ({result.returncode}): {result.stderr.decode()}")
        return _parse_head(headers_file.read_bytes(),
                           body_file.read_bytes() if body_file.exists() else b"")


def _parse_head(head, body):
    # With 100 Continue, -D holds several header blocks: the last one counts.
    blocks = [b for b in head.split(b"\r\n\r\n") if b.strip()]
    lines = blocks[-1].decode("latin-1").split("\r\n")
    _, status, *reason = lines[0].split(" ", 2)
    headers = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:] if ":" in line]
    return Response(int(status), headers, body, reason[0] if reason else "")


def connect(port, timeout=10):
    """A raw loopback connection to the host."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def read_all(sock, timeout=10):
    """Everything the peer sends until it closes (or timeout passes)."""
    sock.settimeout(timeout)
    data = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data


def read_response(sock, timeout=10):
    """One response from a kept-alive connection: header and its
    Content-Length or chunked body. Returns (Response, raw bytes)."""
    sock.settimeout(timeout)
    buffer = b""
    while b"\r\n\r\n" not in buffer:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError(f"connection closed before a header: {buffer!r}")
        buffer += chunk
    head, rest = buffer.split(b"\r\n\r\n", 1)
    response = _parse_head(head + b"\r\n\r\n", b"")

    def need(n):
        nonlocal rest
        while len(rest) < n:
            chunk = sock.recv(65536)
            if not chunk:
                raise AssertionError("connection closed inside a body")
            rest += chunk

    if response.header("Content-Length") is not None:
        length = int(response.header("Content-Length"))
        need(length)
        response.body, rest = rest[:length], rest[length:]
    elif (response.header("Transfer-Encoding") or "").lower() == "chunked":
        body = b""
        while True:
            while b"\r\n" not in rest:
                need(len(rest) + 1)
            size_line, rest = rest.split(b"\r\n", 1)
            size = int(size_line, 16)
            need(size + 2)
            body, rest = body + rest[:size], rest[size + 2:]
            if size == 0:
                break
        response.body = body
    return response, head


def fnv1a(data):
    """The checksum the echo extension reports, as 8 hex digits."""
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return f"{value:08x}"


def echo_fields(text):
    """The key=value pairs of the echo extension's summary line."""
    return dict(part.split("=", 1) for part in text.split() if "=" in part)
