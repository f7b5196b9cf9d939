# SPDX-License-Identifier: Apache-2.0
"""The demo scripts on an address another program listens on: they say so
at once, name the setting that picks another, and build, write and print
no address to open."""

import socket
import subprocess
import unittest

from quaxel_e2e import source_dir


class TakenAddress(unittest.TestCase):
    def test_a_taken_port_is_said_at_once_before_anything_is_built(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            address = "127.0.0.1:%d" % taken.getsockname()[1]
            for script in ("run-demo.sh", "run-apache-demo.sh"):
                with self.subTest(script=script):
                    result = subprocess.run([str(source_dir() / "scripts" / script)],
                                            env={"PATH": "/usr/bin:/bin", "QUAXEL_DEMO_LISTEN": address},
                                            capture_output=True, text=True, timeout=30)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stdout, "")
                    name = script.removesuffix(".sh")
                    self.assertEqual(result.stderr.splitlines(), [
                        f"{name}: {address} is taken: another program listens there.",
                        f"{name}: stop it, or choose another address: "
                        f"QUAXEL_DEMO_LISTEN=127.0.0.1:9090 {source_dir() / 'scripts' / script}",
                    ])

    def test_an_address_that_is_no_host_and_port_is_refused(self):
        result = subprocess.run([str(source_dir() / "scripts" / "run-demo.sh")],
                                env={"PATH": "/usr/bin:/bin", "QUAXEL_DEMO_LISTEN": "8080"},
                                capture_output=True, text=True, timeout=30)
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertIn("QUAXEL_DEMO_LISTEN=8080 is not HOST:PORT", result.stderr)


if __name__ == "__main__":
    unittest.main()
