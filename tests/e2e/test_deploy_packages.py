# SPDX-License-Identifier: Apache-2.0
"""The Debian packages whole: scripts/package.sh builds them (lintian without
errors), dpkg installs them (licence, manual pages, documentation), the
installed quaxel-host runs as the packaged unit runs it, with the packaged
user and configuration: it publishes its limits, stores an upload and
refuses a program; the Apache site publishes its form's limits as the
module's package has apache2 do it; and dpkg removes them again, leaving
only the configuration and the data.

Needs root, as CI has. Leaves the machine as it found it: the packages are
purged and the user and folders they made are removed at the end."""

import grp
import gzip
import json
import os
import pwd
import re
import shlex
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path
from unittest import mock
from urllib.parse import parse_qs, urlsplit

from apache_server import Apache
from quaxel_e2e import curl, source_dir, tree_version

PACKAGES = ["libapache2-mod-quaxel", "quaxel"]  # in the order they are removed
UNIT = Path("/lib/systemd/system/quaxel.service")
# What libapache2-mod-quaxel adds to apache2.service, and the folders of the
# Apache site's defaults.
APACHE_DROP_IN = Path("/lib/systemd/system/apache2.service.d/quaxel-limits.conf")
APACHE_SITE_DIR = Path("/srv/quaxel")
# The unit's RuntimeDirectory=, which systemd makes at start and removes at stop.
RUNTIME_DIR = Path("/run/quaxel")
# dpkg's and apt's own records are not the packages' leftovers.
NOT_SEARCHED = ["/var/lib/dpkg", "/var/cache", "/var/tmp", "/var/log/apt", "/var/log/dpkg.log"]


def package_state(name):
    result = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", name],
                            capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else "not-installed"


def quaxel_paths(skip=()):
    """Every path under /etc, /usr, /lib and /var whose name has "quaxel" in it,
    and everything below those."""
    prune = []
    for path in NOT_SEARCHED + [str(p) for p in skip]:
        prune += ["-path", path, "-o"]
    roots = [r for r in ("/etc", "/usr", "/lib", "/var") if not Path(r).is_symlink()]
    found = subprocess.run(["find", *roots, "-xdev", "(", *prune[:-1], ")", "-prune", "-o",
                            "-iname", "*quaxel*", "-print"],
                           capture_output=True, text=True).stdout.split()
    paths = set()
    for path in found:
        paths.add(path)
        for folder, dirs, files in os.walk(path):
            paths.update(os.path.join(folder, name) for name in dirs + files)
    return paths


def unit_commands(unit_text, key):
    """Every `key=` command of the unit as argv, with continuation lines
    joined and systemd's "-" (failure ignored) prefix dropped."""
    joined = re.sub(r"\\\n", " ", unit_text)
    return [shlex.split(line[len(key) + 1:].lstrip("-"))
            for line in joined.splitlines() if line.startswith(key + "=")]


def unit_command(unit_text):
    """The unit's ExecStart as argv."""
    (command,) = unit_commands(unit_text, "ExecStart")
    return command


def help_options(program):
    """The long options a program's --help lists."""
    text = run(program, "--help").stdout
    return sorted(set(re.findall(r"(?m)^\s+(?:-\w,)?(--[a-z][a-z-]*)", text)))


def as_quaxel(*argv):
    """argv run as the unit runs its commands: user quaxel, no capabilities."""
    return ["setpriv", "--reuid=quaxel", "--regid=quaxel", "--init-groups", "--inh-caps=-all", "--",
            *argv]


def run(*argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


@unittest.skipUnless(os.geteuid() == 0, "needs root: installs and removes Debian packages (CI runs as root)")
@unittest.skipUnless(shutil.which("dpkg-deb"), "not a Debian system")
class PackageTest(unittest.TestCase):
    def setUp(self):
        if any(package_state(p) != "not-installed" for p in PACKAGES):
            self.skipTest("a quaxel package is installed here already: the test would change it")
        self.work = Path(tempfile.mkdtemp(prefix="qxpkg-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        build = Path(os.environ.get("QUAXEL_BUILD_DIR", self.work)) / "package-build"
        self.skip = [source_dir(), build, self.work]
        self.before = quaxel_paths(self.skip)
        if self.before:
            self.skipTest(f"quaxel files exist here already: {sorted(self.before)[:3]}")
        if RUNTIME_DIR.exists():
            self.skipTest(f"{RUNTIME_DIR} exists here already")
        self.user_existed = self.name_exists(pwd.getpwnam)
        self.group_existed = self.name_exists(grp.getgrnam)
        self.addCleanup(self.restore_machine)
        result = run(str(source_dir() / "scripts" / "package.sh"), timeout=1500,
                     env=dict(os.environ, QUAXEL_PACKAGE_BUILD=str(build),
                              QUAXEL_DIST=str(self.work / "dist")))
        self.package_output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, self.package_output[-4000:])
        self.debs = {p.name.split("_")[0]: p for p in (self.work / "dist").glob("*.deb")}

    @staticmethod
    def name_exists(lookup):
        try:
            lookup("quaxel")
            return True
        except KeyError:
            return False

    def restore_machine(self):
        shutil.rmtree(RUNTIME_DIR, ignore_errors=True)
        for package in PACKAGES:
            if package_state(package) != "not-installed":
                run("dpkg", "--purge", package)
        for path in quaxel_paths(self.skip) - self.before:
            if Path(path).is_dir() and not Path(path).is_symlink():
                shutil.rmtree(path, ignore_errors=True)
            elif os.path.lexists(path):
                os.unlink(path)
        if not self.user_existed and self.name_exists(pwd.getpwnam):
            run("userdel", "quaxel")
        if not self.group_existed and self.name_exists(grp.getgrnam):
            run("groupdel", "quaxel")

    def install(self):
        wanted = [self.debs["quaxel"]]
        # The module package needs Apache's own package on the machine.
        if "libapache2-mod-quaxel" in self.debs and package_state("apache2") == "installed":
            wanted.append(self.debs["libapache2-mod-quaxel"])
        result = run("dpkg", "-i", *map(str, wanted))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return [p.name.split("_")[0] for p in wanted]

    def check_installed_layout(self):
        user = pwd.getpwnam("quaxel")
        self.assertLess(user.pw_uid, 1000)
        self.assertEqual(user.pw_dir, "/var/lib/quaxel")
        self.assertTrue(user.pw_shell.endswith("nologin"), user.pw_shell)
        for path, owner, group, mode in [("/etc/quaxel", "quaxel", "quaxel", 0o750),
                                         ("/etc/quaxel/upload.ini", "quaxel", "quaxel", 0o640),
                                         ("/etc/quaxel/proxy-secret", "root", "quaxel", 0o640),
                                         ("/etc/nginx/snippets/quaxel-proxy-secret.conf", "root", "root",
                                          0o600),
                                         ("/var/lib/quaxel/uploads", "quaxel", "quaxel", 0o750),
                                         ("/var/lib/quaxel/progress", "quaxel", "quaxel", 0o755),
                                         ("/var/log/quaxel", "quaxel", "adm", 0o2750),
                                         ("/usr/bin/quaxel-host", "root", "root", 0o755),
                                         ("/usr/bin/quaxel-check", "root", "root", 0o755),
                                         ("/usr/lib/quaxel/libquaxel.so", "root", "root", 0o644)]:
            with self.subTest(path=path):
                st = os.stat(path)
                self.assertEqual((pwd.getpwuid(st.st_uid).pw_name, grp.getgrgid(st.st_gid).gr_name,
                                  stat.S_IMODE(st.st_mode)), (owner, group, mode))
        # The shipped configuration as the extension reads it, with the
        # packaged folders' owners: nothing to report.
        check = run("/usr/bin/quaxel-check", "--user", "quaxel", "--docroot", "/usr/share/quaxel/site",
                    "--serve", "/progress=/var/lib/quaxel/progress", "/etc/quaxel/upload.ini")
        self.assertEqual((check.returncode, check.stdout.strip()),
                         (0, "/etc/quaxel/upload.ini: no findings."), check.stderr)
        conffiles = run("dpkg-query", "-W", "-f=${Conffiles}", "quaxel").stdout
        for conffile in ("/etc/quaxel/upload.ini", "/etc/logrotate.d/quaxel"):
            self.assertIn(conffile + " ", conffiles)
        if shutil.which("systemd-analyze"):
            verify = run("systemd-analyze", "verify", str(UNIT))
            self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        self.check_documentation()
        if shutil.which("logrotate"):
            rotate = run("logrotate", "--debug", "--state", str(self.work / "logrotate.state"),
                         "/etc/logrotate.d/quaxel")
            self.assertEqual(rotate.returncode, 0, rotate.stderr)
            self.assertNotIn("error", rotate.stderr.lower(), rotate.stderr)

    def check_documentation(self):
        doc = Path("/usr/share/doc/quaxel")
        copyright_text = (doc / "copyright").read_text()
        # Machine-readable (DEP-5), under the licence of LICENSE.
        self.assertEqual(copyright_text.splitlines()[0],
                         "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertRegex(copyright_text, r"(?m)^Files: \*\nCopyright: .+\nLicense: Apache-2\.0$")
        self.assertIn("/usr/share/common-licenses/Apache-2.0", copyright_text)
        self.assertIn("Apache License", (source_dir() / "LICENSE").read_text())
        # The whole README, the service's page where its link points.
        self.assertEqual((doc / "README.md").read_text(), (source_dir() / "README.md").read_text())
        self.assertEqual((doc / "deploy" / "README.md").read_text(),
                         (source_dir() / "deploy" / "README.md").read_text())
        # upload.ini(5): an entry for every key the extension reads, as the
        # README's table has it.
        page = Path("/usr/share/man/man5/upload.ini.5.gz")
        if shutil.which("man"):
            self.assertEqual(run("man", "-w", "5", "upload.ini").stdout.strip(), str(page))
        text = self.work / "upload.ini.5"
        text.write_bytes(gzip.decompress(page.read_bytes()))
        agree = run("python3", str(source_dir() / "deploy" / "man" / "config-page.py"), "--check",
                    str(source_dir() / "README.md"), str(source_dir() / "config" / "config_keys.h"), str(text))
        self.assertEqual(agree.returncode, 0, agree.stdout + agree.stderr)
        # A manual page per program, naming every option its --help lists,
        # each as an entry of its own.
        self.assertNotIn("no-manual-page", self.package_output)
        for program in ("quaxel-host", "quaxel-check"):
            with self.subTest(program=program):
                page = Path(f"/usr/share/man/man8/{program}.8.gz")
                if shutil.which("man"):
                    self.assertEqual(run("man", "-w", program).stdout.strip(), str(page))
                text = gzip.decompress(page.read_bytes()).decode().replace("\\-", "-")
                options = help_options(f"/usr/bin/{program}")
                self.assertIn("--version", options)
                for option in options:
                    entry = rf"\\fB{option}\\fR(?: \S+(?: \.\.\.)?)?|\\fB-\w\\fR,{option}"
                    self.assertRegex(text, rf"(?m)^(?:{entry})$", option)

    def publish_limits(self, command, main_pid=None):
        """Runs the unit's ExecStartPre or ExecReload commands as systemd
        would ($MAINPID as main_pid)."""
        commands = unit_commands(UNIT.read_text(), command)
        self.assertTrue(any(argv[0].endswith("/publish-limits") for argv in commands), commands)
        for argv in commands:
            if "$MAINPID" in argv:
                if main_pid is None:
                    continue
                argv = [str(main_pid) if arg == "$MAINPID" else arg for arg in argv]
            result = run(*as_quaxel(*argv), cwd="/", env={"PATH": "/usr/bin:/bin"})
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def run_installed_host(self):
        """The unit's command on a port the system picks, as the unit runs
        it: user quaxel, no capabilities, its runtime folder made and the
        limits published first. Returns (process, base URL)."""
        RUNTIME_DIR.mkdir(mode=0o755)
        os.chown(RUNTIME_DIR, pwd.getpwnam("quaxel").pw_uid, grp.getgrnam("quaxel").gr_gid)
        self.publish_limits("ExecStartPre")
        argv = unit_command(UNIT.read_text())
        argv[argv.index("--listen") + 1] = "127.0.0.1:0"
        process = subprocess.Popen(as_quaxel(*argv),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd="/",
                                   env={"PATH": "/usr/bin:/bin", "QUAXEL_PAUSE_SCALE": "0"})
        line = []
        reader = threading.Thread(target=lambda: line.append(process.stdout.readline().decode()))
        reader.start()
        reader.join(15)
        match = re.search(r"http://127\.0\.0\.1:\d+/", line[0] if line else "")
        if not match:
            process.kill()
            self.fail(f"installed host did not start: {line} {process.communicate()[1]!r}")
        return process, match.group(0).rstrip("/")

    def check_safe_defaults(self, base):
        """The packaged configuration refuses programs and server scripts,
        keeps the progress page off, and the form reads its limits at
        /demo/limits.json, published again by a reload after an edit."""
        config = Path("/etc/quaxel/upload.ini")
        setting = lambda key: re.search(rf"(?m)^{key}=(.*)$", config.read_text()).group(1)
        limits = curl(base + "/demo/limits.json")
        self.assertEqual(limits.status, 200)
        published = json.loads(limits.body)
        self.assertEqual(published, {"maxsize": int(setting("Maxsize")), "reject": setting("RejectExt").split(),
                                     "accept": [], "progress_page": False, "resumable": False})
        self.assertEqual(published["maxsize"], 104857600)
        for name in ("setup.exe", "run.bat", "shell.php", "index.phtml", "tool.cgi", "job.py", "go.sh",
                     "page.aspx", "view.jsp"):
            with self.subTest(name=name):
                self.assertIn(name[name.index("."):], published["reject"])
                sent = self.work / name
                sent.write_bytes(b"MZ")
                response = curl(base + "/upload?status=!QXL_UPLOAD_STATUS", "-F", f"file=@{sent}")
                self.assertEqual(response.status, 302)
                location = urlsplit(response.header("Location"))
                self.assertEqual((location.path, parse_qs(location.query)["status"]),
                                 ("/violation.html", ["975"]))
        self.assertFalse(any(p.suffix == ".exe" for p in Path("/var/lib/quaxel/uploads").iterdir()))
        # The classic progress window is not started: the form shows its own.
        self.assertIn(b"Upload status feature disabled!", curl(base + "/upload/initstatus").body)
        self.assertFalse(any(Path("/var/lib/quaxel/progress").iterdir()))

        config.write_text(config.read_text().replace("Maxsize=104857600", "Maxsize=2000000"))
        self.publish_limits("ExecReload", main_pid=self.host_pid)
        self.assertEqual(json.loads(curl(base + "/demo/limits.json").body)["maxsize"], 2000000)

    def check_apache_site(self):
        """The packaged Apache site with its default folders: apache2's
        start (the module package's drop-in) publishes the limits of its
        upload.ini, which the site serves where the form reads them."""
        if APACHE_SITE_DIR.exists():
            print(f"{APACHE_SITE_DIR} exists here already: the Apache site is not tried")
            return
        self.addCleanup(shutil.rmtree, APACHE_SITE_DIR, True)
        # The site's folders, Apache's User's as the site's notes ask.
        for folder in ("config", "progress", "limits"):
            (APACHE_SITE_DIR / folder).mkdir(parents=True)
        config = APACHE_SITE_DIR / "config" / "upload.ini"
        shutil.copy("/usr/share/quaxel/upload.ini.example", config)
        subprocess.run(["chown", "-R", "www-data:www-data", str(APACHE_SITE_DIR)], check=True)
        drop_in = APACHE_DROP_IN.read_text()
        for key in ("ExecStartPre", "ExecReload"):
            (command,) = unit_commands(drop_in, key)
            with self.subTest(key=key):
                Path(APACHE_SITE_DIR / "limits" / "limits.json").unlink(missing_ok=True)
                result = run(*command, cwd="/", env={"PATH": "/usr/bin:/bin"})  # as systemd, as root
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                limits = APACHE_SITE_DIR / "limits" / "limits.json"
                self.assertEqual(json.loads(limits.read_text())["maxsize"], 104857600)
                # Written with Apache's User's rights, not root's.
                self.assertEqual(pwd.getpwuid(limits.stat().st_uid).pw_name, "www-data")
        # Without the site's configuration nothing is written, and nothing fails.
        config.rename(config.with_suffix(".away"))
        (command,) = unit_commands(drop_in, "ExecReload")
        self.assertEqual(run(*command).returncode, 0)
        config.with_suffix(".away").rename(config)

        # The installed module, not the build's (nor the build's sanitizer).
        with mock.patch.dict(os.environ, {"QUAXEL_APACHE_MODULE": "/usr/lib/apache2/modules/mod_quaxel.so",
                                          "QUAXEL_SANITIZER_PRELOAD": ""}):
            apache = Apache(include="/usr/share/quaxel/apache/quaxel.conf").start()
        try:
            self.assertEqual(curl(apache.url("/")).status, 200)
            limits = curl(apache.url("/demo/limits.json"))
            self.assertEqual((limits.status, limits.header("Cache-Control")), (200, "no-store"))
            published = json.loads(limits.body)
            # The form page then offers no progress window: the page is off.
            self.assertEqual((published["maxsize"], published["progress_page"]), (104857600, False))
        finally:
            apache.close()

    def check_version(self, base):
        """One version in the package, the program and its answers: the
        tree's, so that a later build is an upgrade."""
        version = run("dpkg-deb", "-f", str(self.debs["quaxel"]), "Version").stdout.strip()
        self.assertEqual(version, tree_version())
        self.assertEqual(run("dpkg-query", "-W", "-f=${Version}", "quaxel").stdout, version)
        self.assertEqual(run("/usr/bin/quaxel-host", "--version").stdout.strip(), f"quaxel-host/{version}")
        self.assertEqual(curl(base + "/").header("Server"), f"quaxel-host/{version}")
        return version

    def check_log_rotation(self, base):
        """The packaged rule rotates the host's access log too, and the
        running host writes on into the new file."""
        host_log = Path("/var/log/quaxel/host-access.log")
        self.assertIn('"POST /upload?', host_log.read_text())
        rotate = run("logrotate", "--force", "--state", str(self.work / "logrotate.state"),
                     "/etc/logrotate.d/quaxel")
        self.assertEqual(rotate.returncode, 0, rotate.stderr)
        self.assertIn('"POST /upload?', Path(str(host_log) + ".1").read_text())
        self.assertEqual(curl(base + "/after-rotation.txt").status, 404)
        self.assertRegex(host_log.read_text(), r'^\S+ - - \[[^]]+\] "GET /after-rotation.txt HTTP/1.1" 404 ')

    def upgrade(self, installed, version):
        """The same packages as a later version, installed over these the way
        the documentation says: apt install ./dist/quaxel_*.deb."""
        newer = f"{version}+1"
        folder = self.work / "upgrade"
        folder.mkdir()
        debs = []
        for package in installed:
            root = folder / package
            self.assertEqual(run("dpkg-deb", "-R", str(self.debs[package]), str(root)).returncode, 0)
            control = root / "DEBIAN" / "control"
            control.write_text(control.read_text().replace(f"Version: {version}\n", f"Version: {newer}\n")
                               .replace(f"quaxel (= {version})", f"quaxel (= {newer})"))
            deb = folder / f"{package}_{newer}_{run('dpkg', '--print-architecture').stdout.strip()}.deb"
            built = run("dpkg-deb", "--root-owner-group", "-b", str(root), str(deb))
            self.assertEqual(built.returncode, 0, built.stderr)
            debs.append(deb)
        result = run("apt-get", "install", "-y", *map(str, debs),
                     env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, rf"(?m)^{len(debs)} upgraded, 0 newly installed, 0 to remove")
        for package in installed:
            self.assertEqual(run("dpkg-query", "-W", "-f=${Version}", package).stdout, newer)

    def test_packages_install_run_and_remove_leaving_only_configuration_and_data(self):
        self.assertNotRegex(self.package_output, r"(?m)^E: ", "lintian errors")
        self.assertIn("quaxel", self.debs)
        installed = self.install()
        self.check_installed_layout()
        if "libapache2-mod-quaxel" in installed:
            self.assertTrue(Path("/etc/apache2/mods-enabled/quaxel.load").is_symlink())
            modules = run("apache2ctl", "-M")
            self.assertIn("quaxel_module", modules.stdout, modules.stderr)
            self.check_apache_site()

        process, base = self.run_installed_host()
        self.host_pid = process.pid  # setpriv runs the host in its own process
        try:
            self.assertEqual(curl(base + "/").status, 200)  # the packaged demo site
            version = self.check_version(base)
            sent = self.work / "notes 1.txt"
            sent.write_bytes(os.urandom(50_000))
            response = curl(base + "/upload?status=!QXL_UPLOAD_STATUS&stored=!QXL_LOCAL_FILENAME",
                            "-F", f"file=@{sent}")
            self.assertEqual(response.status, 302, response.text())
            location = urlsplit(response.header("Location"))
            self.assertEqual(location.path, "/ok.html")
            fields = parse_qs(location.query)
            self.assertEqual(fields["status"], ["200"])
            stored = Path(fields["stored"][0])
            self.assertEqual(stored, Path("/var/lib/quaxel/uploads/upl1-notes 1.txt"))
            self.assertEqual(stored.read_bytes(), sent.read_bytes())
            self.assertEqual(pwd.getpwuid(stored.stat().st_uid).pw_name, "quaxel")
            self.assertIn(" - 200 - ", Path("/var/log/quaxel/access.log").read_text())
            self.assertRegex(Path("/etc/quaxel/upload.ini").read_text(), r"(?m)^Counter=1$")
            self.check_safe_defaults(base)
            # The host believes a client and user from the front's secret
            # alone, which only root and the service read; any other local
            # program is itself, with nobody signed in.
            secret = Path("/etc/quaxel/proxy-secret").read_text().strip()
            self.assertRegex(secret, r"^[0-9a-f]{64}$")
            self.assertIn(f'proxy_set_header X-Quaxel-Proxy-Secret "{secret}";',
                          Path("/etc/nginx/snippets/quaxel-proxy-secret.conf").read_text())
            forwarded = ["-H", "X-Forwarded-For: 203.0.113.77", "-H", "X-Remote-User: admin"]
            self.assertEqual(curl(base + "/upload/about?local", *forwarded).status, 200)
            self.assertEqual(curl(base + "/upload/about?front", *forwarded,
                                  "-H", f"X-Quaxel-Proxy-Secret: {secret}").status, 200)

            if shutil.which("logrotate"):
                self.check_log_rotation(base)
        finally:
            process.send_signal(signal.SIGTERM)
            _, errors = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, errors)
        errors = errors.decode(errors="replace")
        # The host's access log, rotated or not.
        access = "".join(Path(path).read_text() for path in ("/var/log/quaxel/host-access.log.1",
                                                            "/var/log/quaxel/host-access.log")
                         if Path(path).exists())
        self.assertRegex(access, r'(?m)^127\.0\.0\.1 - - \[[^]]+\] "GET /upload/about\?local ')
        self.assertRegex(access, r'(?m)^203\.0\.113\.77 - admin \[[^]]+\] "GET /upload/about\?front ')
        self.assertIn("forwards a client without the proxy secret", errors)

        # The reload's SIGHUP reopened the logs and did not end the host.
        self.assertIn("SIGHUP: log files reopened", errors)
        # The refused uploads took numbers too; the counter as the service left it.
        counter = re.search(r"(?m)^Counter=\d+$", Path("/etc/quaxel/upload.ini").read_text()).group(0)

        self.upgrade(installed, version)
        self.assertIn(counter + "\n", Path("/etc/quaxel/upload.ini").read_text())
        self.assertEqual(stored.read_bytes(), sent.read_bytes())

        removed = run("dpkg", "-r", *[p for p in PACKAGES if p in installed])
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        # Conffiles stay until the purge, as dpkg keeps them; so does the data.
        kept = {"/etc/quaxel", "/etc/quaxel/upload.ini", "/etc/quaxel/quaxel-upload-id",
                "/etc/quaxel/proxy-secret", "/etc/nginx/snippets/quaxel-proxy-secret.conf",
                "/etc/logrotate.d/quaxel", "/var/lib/quaxel", "/var/lib/quaxel/uploads",
                str(stored), "/var/lib/quaxel/progress", "/var/log/quaxel", "/var/log/quaxel/access.log",
                "/var/log/quaxel/host-access.log"}
        if shutil.which("logrotate"):
            kept |= {"/var/log/quaxel/access.log.1", "/var/log/quaxel/host-access.log.1"}
        if "libapache2-mod-quaxel" in installed:
            kept |= {"/etc/apache2/mods-available/quaxel.load", "/etc/apache2/mods-available/quaxel.conf",
                     # Apache's note that the package, not the admin, disabled it.
                     "/var/lib/apache2/module/disabled_by_maint/quaxel"}
        self.assertEqual(sorted(quaxel_paths(self.skip) - self.before), sorted(kept))
        self.assertIn(counter + "\n", Path("/etc/quaxel/upload.ini").read_text())

        # Purging takes the configuration and logs too, but never stored uploads.
        purged = run("dpkg", "--purge", *[p for p in PACKAGES if p in installed])
        self.assertEqual(purged.returncode, 0, purged.stdout + purged.stderr)
        self.assertEqual(sorted(quaxel_paths(self.skip) - self.before),
                         ["/var/lib/quaxel", "/var/lib/quaxel/uploads", str(stored)])


if __name__ == "__main__":
    unittest.main()
