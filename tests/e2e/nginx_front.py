# SPDX-License-Identifier: Apache-2.0
"""Debian's nginx with deploy/nginx/quaxel.conf, run from a temporary
folder in front of quaxel-host processes: its own port, pid file, logs and
a self-signed certificate; never the system instance."""

import http.client
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
from pathlib import Path

from quaxel_e2e import source_dir

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
START_TIMEOUT = 15
STOP_TIMEOUT = 15


def nginx_available():
    return Path(NGINX).exists()


def deploy_conf():
    return source_dir() / "deploy" / "nginx" / "quaxel.conf"


def free_port():
    """A loopback port nobody listens on right now (nginx cannot be asked
    to pick one and report it)."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def replace_once(text, pattern, replacement):
    """The text with pattern (a regular expression) replaced; the deployed
    file must still hold it exactly once, or the test no longer tests it."""
    result, count = re.subn(pattern, lambda _: replacement, text, flags=re.M)
    if count != 1:
        raise AssertionError(f"deploy/nginx/quaxel.conf: {pattern!r} found {count} times")
    return result


def make_certificate(folder):
    """A self-signed certificate for localhost and 127.0.0.1: (cert, key)."""
    cert, key = Path(folder, "cert.pem"), Path(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    return cert, key


def _temp_path_directives(work):
    """Every temporary folder this nginx build has, inside work, so that
    nothing under /var/lib/nginx is touched."""
    built = subprocess.run([NGINX, "-V"], capture_output=True, text=True).stderr
    lines = [f"client_body_temp_path {work}/body;", f"proxy_temp_path {work}/proxy;"]
    for module in ("fastcgi", "uwsgi", "scgi"):
        if f"--http-{module}-temp-path" in built and f"--without-http_{module}_module" not in built:
            lines.append(f"{module}_temp_path {work}/{module};")
    return "\n    ".join(lines)


class ProxySecret:
    """The secret by which the hosts know their front, made in folder by the
    package's own make-proxy-secret: the host's file and nginx's line."""

    def __init__(self, folder):
        self.file = Path(folder, "proxy-secret")
        self.nginx_line = Path(folder, "quaxel-proxy-secret.conf")
        subprocess.run(["sh", str(source_dir() / "deploy" / "make-proxy-secret.in"), str(self.file),
                        str(self.nginx_line), ""], check=True, capture_output=True)
        self.value = self.file.read_text().strip()

    def host_args(self):
        """The packaged unit's options for the front at 127.0.0.1."""
        return ["--trust-proxy", "127.0.0.1", "--proxy-secret-file", str(self.file)]


class NginxFront:
    """nginx with the deployed site configuration, filled in for a test:
    HTTPS on a loopback port, the given upstream ports, the progress folder;
    with proxy_secret (a ProxySecret), its line included as the file says,
    else that line dropped (hosts that believe the address alone); with
    login_file, the file's "Who may upload" lines uncommented for that
    password file; with body_limit, that client_max_body_size, as the file
    asks for a site whose Maxsize is not the example's. Use as a context
    manager."""

    def __init__(self, upstream_ports, progress_dir, login_file=None, proxy_secret=None, body_limit=None):
        self.work = tempfile.TemporaryDirectory(prefix="qxnginx-")
        self.dir = Path(self.work.name)
        os.chmod(self.dir, 0o755)  # workers run as nobody when the test is root
        self.port = free_port()
        self.cert, self.key = make_certificate(self.dir)
        site = deploy_conf().read_text()
        site = replace_once(site, r"^    server 127\.0\.0\.1:8080;$",
                            "\n".join(f"    server 127.0.0.1:{p};" for p in upstream_ports))
        # The plain-HTTP server only redirects to HTTPS: not part of the test.
        site = replace_once(site, r"^server \{\n    listen 80;\n(.*\n)*?\}\n", "")
        # The TLS listener as shipped (http2 included), on the test's port.
        site = replace_once(site, r"^    listen 443 ssl http2;$", f"    listen 127.0.0.1:{self.port} ssl http2;")
        site = replace_once(site, r"^    listen \[::\]:443 ssl http2;\n", "")
        site = replace_once(site, r"ssl_certificate +\S+;", f"ssl_certificate {self.cert};")
        site = replace_once(site, r"ssl_certificate_key +\S+;", f"ssl_certificate_key {self.key};")
        site = replace_once(site, r"alias /var/lib/quaxel/progress/\$1;",
                            f"alias {Path(progress_dir).resolve()}/$1;")
        if body_limit is not None:
            site = replace_once(site, r"^    client_max_body_size 104857600;$",
                                f"    client_max_body_size {body_limit};")
        include = r"^    include /etc/nginx/snippets/quaxel-proxy-secret\.conf;\n"
        site = replace_once(site, include, "" if proxy_secret is None
                            else f"    include {proxy_secret.nginx_line};\n")
        if login_file is not None:
            # Exactly the step deploy/README.md names: the three lines, once.
            lines = ('        #auth_basic "Uploads";\n        #auth_basic_user_file /etc/nginx/quaxel.htpasswd;\n'
                     '        #set $quaxel_user $remote_user;\n')
            site = replace_once(site, re.escape(lines),
                                lines.replace("        #", "        ").replace(
                                    "/etc/nginx/quaxel.htpasswd", str(login_file)))
        self.site_conf = self.dir / "quaxel.conf"
        self.site_conf.write_text(site)
        self.conf = self.dir / "nginx.conf"
        self.conf.write_text(f"""worker_processes 1;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log info;
daemon off;
events {{ worker_connections 512; }}
http {{
    include /etc/nginx/mime.types;
    access_log {self.dir}/access.log;
    {_temp_path_directives(self.dir)}
    include {self.site_conf};
}}
""")
        self.process = None

    def start(self):
        self.process = subprocess.Popen([NGINX, "-p", str(self.dir), "-e", str(self.dir / "error.log"),
                                         "-c", str(self.conf)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"nginx did not start: {self.process.stderr.read().decode()}"
                                     f"{self.error_log()}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return self
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise AssertionError("nginx did not listen: " + self.error_log())

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            self.process.stderr.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        try:
            self.stop()
        finally:
            self.work.cleanup()

    def error_log(self):
        path = self.dir / "error.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def tls_context(self):
        """Trusts exactly the test's certificate, host name checked."""
        context = ssl.create_default_context(cafile=str(self.cert))
        return context

    def connection(self, source="127.0.0.1", timeout=30):
        """An HTTPS connection to this nginx from the loopback address source
        (any 127.x.y.z: each one is another client)."""
        return http.client.HTTPSConnection("localhost", self.port, timeout=timeout,
                                           context=self.tls_context(), source_address=(source, 0))

    def get(self, path, source="127.0.0.1"):
        """(status, headers dict with lower-case names, body)."""
        conn = self.connection(source)
        try:
            conn.request("GET", path)
            response = conn.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
        finally:
            conn.close()
