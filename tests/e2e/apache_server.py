# SPDX-License-Identifier: Apache-2.0
"""Debian's apache2 with mod_quaxel, started from its own configuration in a
temporary folder: its own port, pid file, logs, lock files and ServerRoot,
never the system instance. The same face as quaxel_e2e.Host (start, close,
url, port), so tests written for the host run against Apache as well.

Environment (set by ctest, see tests/CMakeLists.txt):
  QUAXEL_APACHE_MODULE     mod_quaxel.so
  QUAXEL_SANITIZER_PRELOAD the sanitizer runtime(s) a sanitized module needs
                           in the uninstrumented apache2 (LD_PRELOAD)
"""

import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

from quaxel_e2e import HostError, ServerProcess, _die_with_test, _from_env, source_dir

APACHE = shutil.which("apache2") or "/usr/sbin/apache2"
MODULES = Path("/usr/lib/apache2/modules")
MPMS = ("event", "prefork")  # the ones every end-to-end case runs under
START_TIMEOUT = 30
STOP_TIMEOUT = 30
# The account the children run as when the tests run as root.
WORKER_USER = "www-data"

# The request log: client, user, request line, status, body bytes sent, what
# the extension left in lpszLogData (request note "quaxel-log").
LOG_FORMAT = '"%a %u \\"%r\\" %>s %B ext=\\"%{quaxel-log}n\\""'


def module_path():
    return _from_env("QUAXEL_APACHE_MODULE", "apache", "mod_quaxel.so")


def available():
    """Why Apache tests cannot run here, or None when they can."""
    module = module_path()
    if not module or not Path(module).exists():
        return "mod_quaxel is not built (configure with -DQUAXEL_APACHE=ON)"
    if not Path(APACHE).exists():
        return "apache2 is not installed"
    return None


def worker_account():
    """(user, uid, gid) the children run as, or None when not root."""
    if os.geteuid() != 0:
        return None
    entry = pwd.getpwnam(WORKER_USER)
    return WORKER_USER, entry.pw_uid, entry.pw_gid


def let_workers_reach(path):
    """Makes every folder above path traversable by others (search only, no
    listing), so that the children reach a library, site or folder of the
    tests wherever the tree was checked out."""
    for parent in Path(path).resolve().parents:
        mode = parent.stat().st_mode
        if not mode & 0o001:
            parent.chmod(mode | 0o001)


def give_to_workers(*paths):
    """Makes folders writable by the children (they run as WORKER_USER when
    the tests run as root) and reachable."""
    account = worker_account()
    for path in paths:
        path = Path(path)
        let_workers_reach(path)
        if account:
            for item in [path, *path.rglob("*")]:
                os.chown(item, account[1], account[2])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Apache(ServerProcess):
    """apache2 -DFOREGROUND with the given MPM on 127.0.0.1.

    extensions: {"/mount": library}; config_dir: QuaxelConfigDir;
    read_ahead: QuaxelReadAhead; root: DocumentRoot;
    include: a configuration file Included after the defines in defines;
    extra: further configuration lines; env: extra environment.
    """

    def __init__(self, extensions=None, root=None, config_dir=None, mpm="event", read_ahead=None,
                 include=None, defines=None, extra="", env=None):
        why = available()
        if why:
            raise HostError(why)
        self.mpm = mpm
        self._work = tempfile.TemporaryDirectory(prefix="qxapache-")
        self.work = Path(self._work.name)
        self.access_path = self.work / "access.log"
        self.error_path = self.work / "error.log"
        self.stderr_path = self.work / "stderr.txt"
        self.conf_path = self.work / "apache2.conf"
        self.pid_path = self.work / "apache2.pid"
        self.lines = [f"QuaxelExtension {mount} {library}" for mount, library in (extensions or {}).items()]
        # What the children read: the libraries, the site, the included file.
        self.reached = [*(extensions or {}).values(), root, include, *(defines or {}).values()]
        if config_dir is not None:
            self.lines.append(f"QuaxelConfigDir {config_dir}")
        if read_ahead is not None:
            self.lines.append(f"QuaxelReadAhead {read_ahead}")
        self.root = root
        self.include = include
        self.defines = defines or {}
        self.extra = extra
        self.env = dict(os.environ)
        self.env.setdefault("QUAXEL_PAUSE_SCALE", "0")
        self.env.update(env or {})
        preload = os.environ.get("QUAXEL_SANITIZER_PRELOAD")
        if preload:
            # apache2 is not instrumented: the sanitized module's runtime
            # must come first. A child exits without destroying the
            # configuration pool (the parent owns it), so everything built
            # from the configuration, Apache's and the module's, would be
            # reported as leaked: leak checks stay with the host's tests.
            self.env["LD_PRELOAD"] = preload
            self.env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=0"
        self.process = None
        self.port = None

    def config_text(self):
        account = worker_account()
        modules = [f"mpm_{self.mpm}", "authz_core", "mime", "dir", "alias", "headers", "remoteip"]
        text = [
            f'ServerRoot "{self.work}"',
            "ServerName 127.0.0.1",
            f"Listen 127.0.0.1:{self.port}",
            f"PidFile {self.pid_path}",
            f"DefaultRuntimeDir {self.work}",
            f"Mutex file:{self.work} default",
            f"ErrorLog {self.error_path}",
            "LogLevel warn quaxel:debug",
            f"LogFormat {LOG_FORMAT} quaxel",
            f"CustomLog {self.access_path} quaxel",
            "TypesConfig /etc/mime.types",
            # Small pools so that parallel requests meet several children.
            "StartServers 2",
            "MaxConnectionsPerChild 0",
            "Timeout 10",
        ]
        if self.mpm == "prefork":
            text += ["MinSpareServers 2", "MaxSpareServers 8", "MaxRequestWorkers 60", "ServerLimit 60"]
        else:
            text += ["ThreadsPerChild 25", "MaxRequestWorkers 100", "ServerLimit 4"]
        if account:
            text += [f"User {account[0]}", f"Group #{account[2]}"]
        text += [f"LoadModule {name}_module {MODULES / ('mod_' + name + '.so')}" for name in modules]
        text.append(f"LoadModule quaxel_module {module_path()}")
        if self.root is not None:
            text += [f'DocumentRoot "{self.root}"',
                     f'<Directory "{self.root}">\n    Require all granted\n</Directory>']
        text += [f"Define {name} {value}" for name, value in self.defines.items()]
        if self.include is not None:
            text.append(f"Include {self.include}")
        text += self.lines
        text.append(self.extra)
        return "\n".join(text) + "\n"

    def start(self):
        give_to_workers(self.work)
        if worker_account():
            for path in self.reached:
                if path is not None and Path(path).exists():
                    let_workers_reach(path)
        for attempt in range(5):
            self.port = free_port()
            self.conf_path.write_text(self.config_text())
            self._stderr = open(self.stderr_path, "ab")
            self.process = subprocess.Popen([APACHE, "-f", str(self.conf_path), "-DFOREGROUND"],
                                            stdout=self._stderr, stderr=self._stderr, env=self.env,
                                            preexec_fn=_die_with_test,
                                            # prefork stops by signalling its whole process group
                                            start_new_session=True)
            if self._wait_until_serving():
                return self
            code = self.process.wait(timeout=STOP_TIMEOUT) if self.process.poll() is not None else None
            self._stderr.close()
            if code is None:
                self.process.kill()
                self.process.wait()
            if "Address already in use" not in self.stderr() + self.error_log():
                break
        raise HostError(f"apache2 did not start:\n{self.stderr()}\n{self.error_log()}")

    def _wait_until_serving(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    pass
                if self.pid_path.exists() and self.children():
                    return True
            except OSError:
                pass
            time.sleep(0.05)
        return False

    def children(self):
        """Process ids of the serving children."""
        found = []
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if int(fields[1]) == self.process.pid:
                    found.append(int(entry.name))
        return found

    def stop(self, sig=signal.SIGTERM):
        """SIGTERM stops at once; SIGWINCH lets running requests finish.
        Returns the exit code."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            code = self.process.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise HostError(f"apache2 did not stop after {sig.name}:\n{self.error_log()}")
        finally:
            if not self._stderr.closed:
                self._stderr.close()
        self._wait_for_children_gone()
        return code

    def _wait_for_children_gone(self):
        # The parent may exit before the last child has run its clean-ups.
        deadline = time.monotonic() + STOP_TIMEOUT
        while time.monotonic() < deadline and any(self._holds(p) for p in Path("/proc").iterdir()):
            time.sleep(0.05)

    def _holds(self, entry):
        if not entry.name.isdigit():
            return False
        try:
            return str(self.conf_path) in (entry / "cmdline").read_bytes().decode(errors="replace")
        except OSError:
            return False

    def close(self):
        """Stops Apache and checks that nothing crashed or reported a
        sanitizer error."""
        try:
            if self.process is None:
                return
            if self.process.poll() is None:
                self.stop()
            report = self.stderr() + self.error_log()
            for sign in ("Sanitizer", "runtime error:", "exit signal Segmentation", "exit signal Aborted"):
                if sign in report:
                    raise HostError(f"apache2 reported a fault:\n{report}")
        finally:
            self._work.cleanup()

    def stderr(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    def error_log(self):
        return self.error_path.read_text(errors="replace") if self.error_path.exists() else ""

    def log(self):
        """The request log, then the error log."""
        access = self.access_path.read_text(errors="replace") if self.access_path.exists() else ""
        return access + self.error_log()


def deploy_conf():
    return source_dir() / "deploy" / "apache" / "quaxel.conf"


def server_banner():
    """What Apache names itself (SERVER_SOFTWARE): "Apache/2.4.x (Debian)"."""
    output = subprocess.run([APACHE, "-v"], capture_output=True, text=True).stdout
    return re.search(r"Server version: (.*)", output).group(1).strip()
