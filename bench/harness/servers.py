# SPDX-License-Identifier: Apache-2.0
"""The servers under test. Each one runs from its own folder with its own
configuration, pid file, logs and temp dirs, on a loopback port picked at
start, and is stopped with its whole process group."""

import glob
import os
import re
import shutil
from dataclasses import dataclass

from . import settings
from .cores import CpuMeter, Placement
from .processes import Group, free_port, wait_for_children, wait_for_path, wait_listening

BENCH_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONF_DIR = os.path.join(BENCH_DIR, "conf")
PLACEHOLDER = re.compile(r"@([A-Z_]+)@")


@dataclass
class Context:
    build_dir: str   # holds libquaxel.so and host/quaxel-host
    pgid_file: str   # process groups to stop if the harness dies
    # The servers' cores and their CPU accounting; None: run anywhere,
    # CPU time from the processes' own counters.
    placement: Placement | None = None
    # Names of the servers' cgroups start with this (bench/run.sh removes
    # any left behind).
    cgroup_prefix: str = "quaxel-bench"


def server_cores(ctx):
    """How many cores the servers run on: their pools of one process per
    core are this large."""
    return len(ctx.placement.server) if ctx.placement else len(os.sched_getaffinity(0))


def render(template, dest, **values):
    """Copies a file from bench/conf/, replacing each @NAME@ with its value."""
    with open(os.path.join(CONF_DIR, template)) as f:
        text = f.read()

    def value(m):
        if m.group(1) not in values:
            raise KeyError(f"{template}: no value for @{m.group(1)}@")
        return str(values[m.group(1)])

    with open(dest, "w") as f:
        f.write(PLACEHOLDER.sub(value, text))


def _php_version():
    found = glob.glob("/usr/lib/apache2/modules/libphp*.so")
    if not found:
        raise RuntimeError("libapache2-mod-php is not installed")
    return re.search(r"libphp(.*)\.so$", found[0]).group(1)


def _worker_account():
    return (settings.WORKER_USER, settings.WORKER_USER) if os.geteuid() == 0 else ("", "")


class Server:
    """Common parts: folders, start, stop, the per-run clean-up."""

    label = ""
    # "files": one stored file per part in target; "raw": whole bodies in spool.
    stores = "files"
    expected_status = 200
    # Processes that serve requests, each warmed by one request before a run.
    pool = 1

    def __init__(self, ctx, folder):
        self.ctx = ctx
        self.folder = folder
        self.run = self._dir("run", 0o755)
        self.target = self._dir("target", 0o777)
        self.spool = self._dir("spool", 0o777)
        self.groups = []
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}/upload"
        self.cpu_meter = (CpuMeter(f"{ctx.cgroup_prefix}-{os.path.basename(folder)}",
                                   ctx.placement) if ctx.placement else None)

    def _dir(self, name, mode):
        path = os.path.join(self.folder, name)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        return path

    def _launch(self, name, argv, env=None):
        if self.cpu_meter:
            argv = self.cpu_meter.wrap(argv)
        group = Group(argv, os.path.join(self.run, f"{name}.out"), self.ctx.pgid_file, env=env)
        self.groups.append(group)
        return group

    def roots(self):
        return [g.pid for g in self.groups]

    def check_answer(self, status, location):
        if status != self.expected_status:
            return f"HTTP {status}, expected {self.expected_status}"
        return None

    def clean(self):
        """Empties the target and spool dirs between runs."""
        for d in (self.target, self.spool):
            for name in os.listdir(d):
                path = os.path.join(d, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.unlink(path)

    def stop(self):
        for g in reversed(self.groups):
            g.stop()
        self.groups = []
        if self.cpu_meter:
            self.cpu_meter.remove()

    def logs(self):
        return "\n".join(f"--- {g.log_path}\n{g.log_tail()}" for g in self.groups)


class Quaxel(Server):
    label = "quaxel"
    expected_status = 302

    def __init__(self, ctx, folder, upload_status=0, pause_scale=None, label=None, query=None):
        super().__init__(ctx, folder)
        self.upload_status = upload_status
        self.pause_scale = pause_scale
        if label:
            self.label = label
        self.base_url = f"http://127.0.0.1:{self.port}"
        if query:
            self.url += "?" + query

    def _site(self):
        """The result pages and the extension's configuration; returns the
        document root and the configuration folder."""
        docroot = self._dir("www", 0o755)
        for page in ("ok.html", "error.html", "violation.html"):
            with open(os.path.join(docroot, page), "w") as f:
                f.write(f"<!doctype html><title>{page}</title>\n")
        confdir = self._dir("conf", 0o777)
        render("upload.ini", os.path.join(confdir, "upload.ini"), TARGET=self.target,
               RUN=self.run, PROGRESS=self._dir("progress", 0o777),
               UPLOAD_STATUS=self.upload_status, BASE_URL=self.base_url)
        # The extension writes its file counter into the file.
        os.chmod(os.path.join(confdir, "upload.ini"), 0o666)
        return docroot, confdir

    def start(self):
        docroot, confdir = self._site()
        env = dict(os.environ)
        env.pop("QUAXEL_PAUSE_SCALE", None)
        if self.pause_scale is not None:
            env["QUAXEL_PAUSE_SCALE"] = self.pause_scale
        build = self.ctx.build_dir
        self._launch("quaxel-host", [
            os.path.join(build, "host", "quaxel-host"),
            "--listen", f"127.0.0.1:{self.port}", "--root", docroot,
            "--extension", f"/upload={os.path.join(build, 'libquaxel.so')}",
            "--config-dir", confdir, "--log", os.path.join(self.run, "host.log"),
        ], env=env)
        wait_listening(self.port, self.groups, self.label)

    def check_answer(self, status, location):
        if status != 302:
            return f"HTTP {status}, expected 302"
        if not location.startswith(f"{self.base_url}/ok.html"):
            return f"redirected to {location!r}, not to the Ok page"
        return None


class NginxSpool(Server):
    label = "nginx raw spool"
    stores = "raw"

    def __init__(self, ctx, folder):
        super().__init__(ctx, folder)
        self.pool = server_cores(ctx)  # worker_processes

    def start(self):
        # The static file the location's POST is refused on (see the config).
        www = self._dir("www", 0o755)
        open(os.path.join(www, "upload"), "w").close()
        conf = os.path.join(self.run, "nginx.conf")
        render("nginx-spool.conf", conf, RUN=self.run, SPOOL=self.spool, PORT=self.port,
               WWW=www, **_nginx_tuning(self.ctx))
        self._launch("nginx", ["nginx", "-p", self.run, "-c", conf,
                               "-e", os.path.join(self.run, "error.log")])
        wait_listening(self.port, self.groups, self.label)


def _nginx_tuning(ctx):
    # One worker per core the servers run on: what "auto" gives where nginx
    # has the machine to itself (it counts every online core, not its own).
    return dict(WORKERS=server_cores(ctx), BODY_BUFFER=settings.NGINX_BODY_BUFFER, NOFILE=settings.NGINX_NOFILE,
                WORKER_CONNECTIONS=settings.NGINX_WORKER_CONNECTIONS)


def _php_env():
    """PHP reads only the benchmark's php.ini, no system ini folder."""
    return dict(os.environ, PHP_INI_SCAN_DIR="")


def _php_ini(run, spool):
    folder = os.path.join(run, "php")
    os.makedirs(folder, exist_ok=True)
    lines = [f"{k} = {v}" for k, v in settings.PHP_INI.items()]
    lines += [f"upload_tmp_dir = {spool}", f"error_log = {run}/php-error.log"]
    path = os.path.join(folder, "php.ini")
    with open(path, "w") as f:
        f.write("; PHP settings shared by both PHP peers.\n" + "\n".join(lines) + "\n")
    return path


def _php_script(folder):
    www = os.path.join(folder, "www")
    os.makedirs(www, exist_ok=True)
    os.chmod(www, 0o755)
    script = os.path.join(www, "upload.php")
    shutil.copy(os.path.join(BENCH_DIR, "php", "upload.php"), script)
    os.chmod(script, 0o644)
    return www, script


class ApacheModPhp(Server):
    label = "apache+mod_php"
    pool = settings.APACHE_PREFORK_WORKERS

    def start(self):
        _php_ini(self.run, self.spool)  # found through PHPIniDir
        www, _ = _php_script(self.folder)
        user, group = _worker_account()
        conf = os.path.join(self.run, "apache.conf")
        render("apache.conf", conf, RUN=self.run, PORT=self.port, WWW=www, TARGET=self.target,
               USER=user or "#-1", GROUP=group or "#-1", PHP_VERSION=_php_version(),
               WORKERS=settings.APACHE_PREFORK_WORKERS,
               MIN_SPARE=settings.APACHE_PREFORK_MIN_SPARE, BACKLOG=settings.LISTEN_BACKLOG)
        self.url = f"http://127.0.0.1:{self.port}/upload.php"
        apache = self._launch("apache2", ["apache2", "-f", conf, "-DFOREGROUND"], env=_php_env())
        wait_listening(self.port, self.groups, self.label)
        wait_for_children(apache, settings.APACHE_PREFORK_WORKERS, self.label)


class NginxPhpFpm(Server):
    label = "nginx+php-fpm"
    pool = settings.PHP_FPM_CHILDREN

    def start(self):
        php_ini = _php_ini(self.run, self.spool)
        _, script = _php_script(self.folder)
        user, group = _worker_account()
        fpm_conf = os.path.join(self.run, "php-fpm.conf")
        render("php-fpm.conf", fpm_conf, RUN=self.run, USER=user or "nobody",
               GROUP=group or "nogroup", MAX_CHILDREN=settings.PHP_FPM_CHILDREN,
               BACKLOG=settings.LISTEN_BACKLOG)
        fpm = self._launch("php-fpm", [f"php-fpm{_php_version()}", "-F", "-c", php_ini,
                                       "-y", fpm_conf], env=_php_env())
        wait_for_path(os.path.join(self.run, "php-fpm.sock"), [fpm], "php-fpm")
        # nginx spools bodies in a folder of its own, on the same volume.
        body = self._dir("nginx-body", 0o777)
        conf = os.path.join(self.run, "nginx.conf")
        render("nginx-fpm.conf", conf, RUN=self.run, SPOOL=body, PORT=self.port,
               SCRIPT=script, TARGET=self.target, **_nginx_tuning(self.ctx))
        self._launch("nginx", ["nginx", "-p", self.run, "-c", conf,
                               "-e", os.path.join(self.run, "error.log")])
        wait_listening(self.port, self.groups, self.label)


class NodeBusboy(Server):
    label = "node+busboy"

    def __init__(self, ctx, folder):
        super().__init__(ctx, folder)
        # One cluster worker per core it may run on (os.availableParallelism()).
        self.pool = server_cores(ctx)

    def start(self):
        self._launch("node", ["node", os.path.join(BENCH_DIR, "node", "server.js"),
                              "127.0.0.1", str(self.port), self.target])
        wait_listening(self.port, self.groups, self.label)


class ApacheModQuaxel(Quaxel):
    """The extension inside Apache httpd through mod_quaxel, event MPM."""

    label = "apache+mod_quaxel"
    # Threads of one process share its memory: warming its processes is
    # enough, and their listener threads spread this many connections over them.
    pool = settings.APACHE_EVENT_THREADS_PER_CHILD

    @staticmethod
    def module(ctx):
        return os.path.join(ctx.build_dir, "apache", "mod_quaxel.so")

    def start(self):
        docroot, confdir = self._site()
        user, group = _worker_account()
        conf = os.path.join(self.run, "apache.conf")
        render("apache-quaxel.conf", conf, RUN=self.run, PORT=self.port, WWW=docroot,
               USER=user or "#-1", GROUP=group or "#-1", MODULE=self.module(self.ctx),
               EXTENSION=os.path.join(self.ctx.build_dir, "libquaxel.so"), CONFIG=confdir,
               THREADS=settings.APACHE_EVENT_THREADS_PER_CHILD,
               SERVERS=settings.APACHE_EVENT_SERVERS,
               WORKERS=settings.APACHE_EVENT_THREADS_PER_CHILD * settings.APACHE_EVENT_SERVERS,
               BACKLOG=settings.LISTEN_BACKLOG)
        # The extension writes the spool and the stored files as Apache's user.
        for d in (self.target, self.run):
            os.chmod(d, 0o777)
        apache = self._launch("apache2", ["apache2", "-f", conf, "-DFOREGROUND"])
        wait_listening(self.port, self.groups, self.label)
        wait_for_children(apache, settings.APACHE_EVENT_SERVERS, self.label)


# The peers, in the table's order after Quaxel.
PEERS = [NginxSpool, ApacheModPhp, NginxPhpFpm, NodeBusboy]
