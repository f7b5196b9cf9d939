"""The Debian packages whole: scripts/package.sh builds them (lintian without
errors), dpkg installs them, the installed quaxel-host runs as the packaged
user with the packaged configuration and stores an upload, and dpkg removes
them again, leaving only the configuration and the data.

Needs root, as CI has. Leaves the machine as it found it: the packages are
purged and the user and folders they made are removed at the end."""

import grp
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
from urllib.parse import parse_qs, urlsplit

from quaxel_e2e import curl, source_dir

PACKAGES = ["libapache2-mod-quaxel", "quaxel"]  # in the order they are removed
UNIT = Path("/lib/systemd/system/quaxel.service")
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


def unit_command(unit_text):
    """The unit's ExecStart as argv, with continuation lines joined."""
    joined = re.sub(r"\\\n", " ", unit_text)
    line = next(l for l in joined.splitlines() if l.startswith("ExecStart="))
    return shlex.split(line[len("ExecStart="):])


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
        if shutil.which("logrotate"):
            rotate = run("logrotate", "--debug", "--state", str(self.work / "logrotate.state"),
                         "/etc/logrotate.d/quaxel")
            self.assertEqual(rotate.returncode, 0, rotate.stderr)
            self.assertNotIn("error", rotate.stderr.lower(), rotate.stderr)

    def run_installed_host(self):
        """The unit's command on a port the system picks, as the unit runs
        it: user quaxel, no capabilities. Returns (process, base URL)."""
        argv = unit_command(UNIT.read_text())
        argv[argv.index("--listen") + 1] = "127.0.0.1:0"
        process = subprocess.Popen(["setpriv", "--reuid=quaxel", "--regid=quaxel", "--init-groups",
                                    "--inh-caps=-all", "--", *argv],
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

    def test_packages_install_run_and_remove_leaving_only_configuration_and_data(self):
        self.assertNotRegex(self.package_output, r"(?m)^E: ", "lintian errors")
        self.assertIn("quaxel", self.debs)
        installed = self.install()
        self.check_installed_layout()
        if "libapache2-mod-quaxel" in installed:
            self.assertTrue(Path("/etc/apache2/mods-enabled/quaxel.load").is_symlink())
            modules = run("apache2ctl", "-M")
            self.assertIn("quaxel_module", modules.stdout, modules.stderr)

        process, base = self.run_installed_host()
        try:
            self.assertEqual(curl(base + "/").status, 200)  # the packaged demo site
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
            self.assertEqual(curl(base + "/upload/initstatus").status, 200)
            self.assertTrue(Path("/var/lib/quaxel/progress/z127.0.0.1.html").exists())
        finally:
            process.send_signal(signal.SIGTERM)
            _, errors = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, errors)

        removed = run("dpkg", "-r", *[p for p in PACKAGES if p in installed])
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        # Conffiles stay until the purge, as dpkg keeps them; so does the data.
        kept = {"/etc/quaxel", "/etc/quaxel/upload.ini", "/etc/quaxel/quaxel-upload-id",
                "/etc/logrotate.d/quaxel", "/var/lib/quaxel", "/var/lib/quaxel/uploads",
                str(stored), "/var/lib/quaxel/progress", "/var/lib/quaxel/progress/z127.0.0.1.html",
                "/var/log/quaxel", "/var/log/quaxel/access.log"}
        if "libapache2-mod-quaxel" in installed:
            kept |= {"/etc/apache2/mods-available/quaxel.load", "/etc/apache2/mods-available/quaxel.conf",
                     # Apache's note that the package, not the admin, disabled it.
                     "/var/lib/apache2/module/disabled_by_maint/quaxel"}
        self.assertEqual(sorted(quaxel_paths(self.skip) - self.before), sorted(kept))
        self.assertRegex(Path("/etc/quaxel/upload.ini").read_text(), r"(?m)^Counter=1$")

        # Purging takes the configuration and logs too, but never stored uploads.
        purged = run("dpkg", "--purge", *[p for p in PACKAGES if p in installed])
        self.assertEqual(purged.returncode, 0, purged.stdout + purged.stderr)
        self.assertEqual(sorted(quaxel_paths(self.skip) - self.before),
                         ["/var/lib/quaxel", "/var/lib/quaxel/uploads", str(stored)])


if __name__ == "__main__":
    unittest.main()
