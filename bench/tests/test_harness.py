# SPDX-License-Identifier: Apache-2.0
"""The harness's own judgements: a run refused when the ceiling comes out
below a server that does more work, the split of cores between servers and
clients, a server's CPU time counted over every process it forks, and the
tus client reading each answer framing.

    python3 -m unittest discover -s bench/tests
"""

import os
import socket
import subprocess
import sys
import threading
import unittest
from unittest import mock

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, BENCH)

from harness import cores, report  # noqa: E402
from harness.results import Row, Run  # noqa: E402
from harness.workloads import Workload  # noqa: E402
import tus  # noqa: E402


def row(server, workload, seconds, uploads=0):
    return Row(server, workload, [Run(seconds, 1_000_000, 0, 0, 0, 0, uploads=uploads)])


class CeilingFaults(unittest.TestCase):
    def test_cases(self):
        big = Workload("single", "one file", [])
        forms = Workload("forms-16", "forms", [], clients=16)
        cases = [
            # (rows, workloads, faults expected)
            ([row(report.RAW, "single", 1.0), row("quaxel", "single", 2.0)], [big], 0),
            ([row(report.RAW, "single", 2.0), row("quaxel", "single", 1.0)], [big], 1),
            ([row(report.RAW, "single", 2.0), row("quaxel", "single", 1.0),
              row(report.NODE, "single", 1.5)], [big], 2),
            # Forms are judged by uploads a second, not MB/s.
            ([row(report.RAW, "forms-16", 1.0, uploads=100),
              row(report.APACHE, "forms-16", 0.5, uploads=40)], [forms], 0),
            ([row(report.RAW, "forms-16", 1.0, uploads=100),
              row(report.APACHE, "forms-16", 1.0, uploads=120)], [forms], 1),
            # No ceiling, or a failed row: nothing to judge.
            ([row("quaxel", "single", 1.0)], [big], 0),
            ([row(report.RAW, "single", 2.0), Row("quaxel", "single", error="x")], [big], 0),
        ]
        for rows, loads, expected in cases:
            with self.subTest(rows=[(r.server, r.workload) for r in rows]):
                faults = report.ceiling_faults(rows, loads)
                self.assertEqual(len(faults), expected, faults)


class PlacementSplit(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (cores the harness may use, server cores, client cores)
            (set(range(15)), [13, 14], [10, 11, 12]),
            ({0, 1, 2}, [1, 2], [0]),
            ({0, 1}, [0, 1], [0, 1]),  # too few: shared, and it says so
            ({4, 9, 30, 31}, [30, 31], [4, 9]),
        ]
        for cpus, server, client in cases:
            with self.subTest(cpus=cpus), mock.patch("os.sched_getaffinity", return_value=cpus):
                p = cores.Placement(server_cores=2, client_cores=3)
                self.assertEqual((p.server, p.client), (server, client))
                self.assertEqual(p.separate, len(cpus) > 2)
                self.assertIn("share" if len(cpus) <= 2 else "pinned", p.describe())


class ForkedChildrenCounted(unittest.TestCase):
    def test_short_lived_children_count(self):
        """Many short-lived children, each far below one clock tick: the
        cgroup counts them all; where no cgroup can be made, the cores' busy
        time stands in, which also counts them."""
        placement = cores.Placement(server_cores=1, client_cores=1)
        meter = cores.CpuMeter(f"quaxel-bench-test-{os.getpid()}", placement)
        try:
            before = meter.seconds()
            # 200 children that each burn a little CPU, then exit.
            script = "for i in $(seq 200); do (i=0; while [ $i -lt 300 ]; do i=$((i+1)); done) & " \
                     "done; wait"
            subprocess.run(meter.wrap(["sh", "-c", script]), check=True)
            self.assertGreater(meter.seconds() - before, 0.0)
        finally:
            meter.remove()


class TusAnswers(unittest.TestCase):
    def test_framings(self):
        """Answers with a length, with chunks and with no body follow one
        another on one connection."""
        answers = (b"HTTP/1.1 201 \r\nLocation: http://h/files/a\r\n"
                   b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
                   b"HTTP/1.1 204 No Content\r\nUpload-Offset: 7\r\n\r\n"
                   b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nstored"
                   b"HTTP/1.1 204 No Content\r\n\r\n")
        ours, theirs = socket.socketpair()
        with ours, theirs:
            conn = tus.Connection.__new__(tus.Connection)
            conn.sock, conn.buffer = ours, b""
            sender = threading.Thread(target=lambda: [theirs.sendall(answers[i:i + 7])
                                                      for i in range(0, len(answers), 7)])
            sender.start()
            got = [conn.answer() for _ in range(4)]
            sender.join()
        self.assertEqual([status for status, _ in got], [201, 204, 200, 204])
        self.assertEqual(got[0][1]["location"], "http://h/files/a")
        self.assertEqual(got[1][1]["upload-offset"], "7")
        self.assertEqual(conn.buffer, b"")


if __name__ == "__main__":
    unittest.main()
