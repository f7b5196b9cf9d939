# SPDX-License-Identifier: Apache-2.0
"""The operator's side: --help, and start-up errors that say what is wrong
and end with a non-zero exit."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest
from pathlib import Path

from quaxel_e2e import Host, HostError, curl, echo_extension, host_binary, tree_version


def run(*args, env=None):
    return subprocess.run([host_binary(), *args], capture_output=True, text=True, timeout=30,
                          env=env)


class CommandLineTest(unittest.TestCase):
    def test_help_lists_every_option(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        for option in ["--listen", "--root", "--extension", "--config-dir", "--state-dir", "--progress",
                       "--max-connections", "--read-ahead", "--max-header-bytes", "--header-timeout",
                       "--body-timeout", "--write-timeout", "--shutdown-timeout", "--trust-proxy", "--proxy-secret-file", "--log",
                       "--error-log", "--max-calls", "--max-calls-per-client", "--keepalive-timeout",
                       "--min-body-rate", "--health"]:
            self.assertIn(option, result.stdout)

    def test_bad_arguments(self):
        missing = "/nonexistent/libnothing.so"
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        secrets = {"good": "0123456789abcdef\n", "short": "0123456789abcde\n", "quoted": '"0123456789abcdef"\n'}
        for name, text in secrets.items():
            secrets[name] = Path(folder.name, name)
            secrets[name].write_text(text)
        cases = [
            (["--extension", f"/upload={missing}"], f"cannot load the extension for /upload from {missing}"),
            (["--extension", "upload"], "expected URL_PATH=LIBRARY"),
            (["--extension", f"/a/../b={echo_extension()}"], "is not a URL path"),
            (["--extension", f"/x={echo_extension()}", "--extension", f"/x/={echo_extension()}"],
             "/x is mounted twice"),
            (["--listen", "local host:8080"], "HOST:PORT"),
            (["--listen", "::1:8080"], "HOST:PORT"),
            (["--listen", "127.0.0.1:99999"], "HOST:PORT"),
            (["--listen", "no-such-host.invalid:0"], "cannot listen on no-such-host.invalid:0"),
            (["--min-body-rate", "-5"], "--min-body-rate"),
            (["--max-calls", "0"], "--max-calls"),
            (["--root", "/nonexistent/root"], "/nonexistent/root"),
            (["--state-dir", "/nonexistent/state"], "/nonexistent/state"),
            (["--read-ahead", "-1"], "--read-ahead"),
            (["--body-timeout", "0"], "--body-timeout"),
            (["--trust-proxy", "proxy.example"], "not a numeric IP address"),
            (["--proxy-secret-file", str(secrets["good"])], "--proxy-secret-file needs --trust-proxy"),
            (["--trust-proxy", "127.0.0.1", "--proxy-secret-file", "/nonexistent/secret"],
             "cannot read /nonexistent/secret"),
            (["--trust-proxy", "127.0.0.1", "--proxy-secret-file", str(secrets["short"])],
             "must hold one line of 16 to 1024 characters"),
            (["--trust-proxy", "127.0.0.1", "--proxy-secret-file", str(secrets["quoted"])],
             "letters, digits and - _ . + / = ~ only"),
            (["--no-such-option"], "--no-such-option"),
            (["--health", "health"], "is not a URL path"),
            (["--metrics", "/status", "--health", "/status/"], "--health: /status is the --metrics path too"),
            (["--extension", f"/echo={echo_extension()}", "--health", "/echo/health"],
             "--health: /echo/health lies under the extension at /echo"),
            (["--listen", "127.0.0.1:0", "--listen", "[::1]:99999"], "HOST:PORT"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run("--listen", "127.0.0.1:0", *args) if "--listen" not in args else run(*args)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr + result.stdout)

    def test_extension_that_refuses_to_load(self):
        host = Host(extensions={"/echo": echo_extension()}, env={"ECHO_REFUSE": "1"})
        try:
            with self.assertRaises(HostError):
                host.start()
            self.assertNotEqual(host.process.wait(timeout=10), 0)
            self.assertIn("GetExtensionVersion returned FALSE", host.stderr())
        finally:
            host.close()

    def test_port_in_use(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            result = run("--listen", f"127.0.0.1:{port}")
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"cannot listen on 127.0.0.1:{port}: Address already in use", result.stderr)

    def test_host_name_listens_on_every_address_it_resolves_to(self):
        with tempfile.TemporaryDirectory() as root:
            Path(root, "a.txt").write_text("from a name\n")
            host = Host(root=root)
            host.argv[host.argv.index("127.0.0.1:0")] = "localhost:0"
            with host:
                addresses = {(family, address[0]) for family, _, _, _, address in
                             socket.getaddrinfo("localhost", host.port, type=socket.SOCK_STREAM)}
                for family, address in addresses:
                    base = (f"http://[{address}]:{host.port}/" if family == socket.AF_INET6
                            else f"http://{address}:{host.port}/")
                    with self.subTest(url=base):
                        host.wait_for_log(re.escape(f"listening on {base}"))
                        self.assertEqual(curl(base + "a.txt").text(), "from a name\n")

    def test_several_listen_options_ipv4_and_ipv6_together(self):
        with socket.socket(socket.AF_INET6) as probe:
            try:
                probe.bind(("::1", 0))
            except OSError:
                self.skipTest("no IPv6 loopback here")
        with tempfile.TemporaryDirectory() as root:
            Path(root, "a.txt").write_text("from both\n")
            with Host(root=root, args=["--listen", "[::1]:0"]) as host:
                log = host.wait_for_log(r"listening on http://\[::1\]:\d+/")
                v6 = int(re.search(r"listening on http://\[::1\]:(\d+)/", log).group(1))
                self.assertIn(f"listening on http://127.0.0.1:{host.port}/", log)
                for base in (f"http://127.0.0.1:{host.port}/", f"http://[::1]:{v6}/"):
                    with self.subTest(url=base):
                        self.assertEqual(curl(base + "a.txt").text(), "from both\n")

    def test_start_up_message_names_the_url(self):
        with tempfile.TemporaryDirectory() as root:
            with Host(root=root) as host:
                self.assertTrue(host.port > 0)
                host.wait_for_log(rf"listening on http://127.0.0.1:{host.port}/")


class VersionTest(unittest.TestCase):
    def test_version_is_the_trees(self):
        self.assertEqual(run("--version").stdout.strip(), "quaxel-host/" + tree_version())

    @unittest.skipUnless(shutil.which("git") and shutil.which("dpkg"), "needs git and dpkg")
    def test_every_later_commit_is_a_newer_version(self):
        """Each step of a tree's history gives a version dpkg orders after
        the one before, so installing the later package is an upgrade."""
        with tempfile.TemporaryDirectory() as tree:
            env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org",
                       GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.org")
            git = lambda *args: subprocess.run(["git", "-C", tree, *args], check=True, env=env,
                                               capture_output=True)
            Path(tree, "VERSION").write_text("1.1\n")
            steps = [("a source archive", lambda: None),
                     ("first commit", lambda: (git("init", "-q"), git("add", "VERSION"),
                                               git("commit", "-qm", "one"))),
                     ("second commit", lambda: git("commit", "-q", "--allow-empty", "-m", "two")),
                     ("tagged v1.2", lambda: git("tag", "v1.2")),
                     ("after the tag", lambda: git("commit", "-q", "--allow-empty", "-m", "three"))]
            versions = []
            for name, step in steps:
                step()
                versions.append((name, tree_version(tree)))
            self.assertEqual([v for _, v in versions][0::3], ["1.1", "1.2"])
            self.assertRegex(versions[-1][1], r"^1\.2\+git1\.g[0-9a-f]{10}$")
            for (before, older), (after, newer) in zip(versions, versions[1:]):
                with self.subTest(before=before, after=after):
                    self.assertEqual(subprocess.run(["dpkg", "--compare-versions", newer, "gt", older]).returncode,
                                     0, f"{newer} is not newer than {older}")


if __name__ == "__main__":
    unittest.main()
