# SPDX-License-Identifier: Apache-2.0
"""The load client against a small server that answers in each way the
servers under test do: a length, chunks, until close, a refusal before the
body, and a kept-alive connection closed before the next request.

    python3 -m unittest discover -s bench/tests
(LOAD_CLIENT names the binary; default build-bench/bench/load_client.)
"""

import asyncio
import os
import subprocess
import tempfile
import threading
import unittest

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOAD_CLIENT = os.environ.get("LOAD_CLIENT",
                             os.path.join(os.path.dirname(BENCH), "build-bench", "bench",
                                          "load_client"))
BOUNDARY = "xyzBOUNDARYzyx"


class Server:
    """Answers POST requests by the mode in their path; keeps every body it read."""

    def __init__(self):
        self.bodies = []
        self.connections = 0
        self.requests_on_connection = []
        self.loop = asyncio.new_event_loop()
        ready = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(ready,), daemon=True)
        self.thread.start()
        ready.wait()

    def _run(self, ready):
        asyncio.set_event_loop(self.loop)
        self.server = self.loop.run_until_complete(
            asyncio.start_server(self._serve, "127.0.0.1", 0))
        self.port = self.server.sockets[0].getsockname()[1]
        ready.set()
        self.loop.run_forever()

    def stop(self):
        self.loop.call_soon_threadsafe(self.server.close)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join()

    async def _serve(self, reader, writer):
        self.connections += 1
        served = 0
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                path = head.split(b" ")[1].decode()
                length = int(next(line.split(b":")[1] for line in head.split(b"\r\n")
                                  if line.lower().startswith(b"content-length")))
                served += 1
                if path == "/refuse":
                    writer.write(b"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n"
                                 b"Connection: close\r\n\r\n")
                    await writer.drain()
                    break
                if path == "/drop-reused" and served == 2:
                    break  # a kept-alive connection closed under the client
                self.bodies.append(await reader.readexactly(length))
                name = f"/ok?n={len(self.bodies)}".encode()
                if path == "/chunked":
                    writer.write(b"HTTP/1.1 302 Found\r\nLocation: " + name +
                                 b"\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 b"3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n")
                elif path == "/close":
                    writer.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nstored\n")
                    await writer.drain()
                    break
                else:
                    writer.write(b"HTTP/1.1 302 Found\r\nLocation: " + name +
                                 b"\r\nContent-Length: 2\r\n\r\nok")
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        writer.close()


class LoadClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(LOAD_CLIENT, os.X_OK):
            raise unittest.SkipTest(f"{LOAD_CLIENT} is not built (cmake -DQUAXEL_BENCH=ON)")

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.server = Server()
        # Bodies of different sizes, one larger than a socket buffer.
        self.bodies = []
        for i, size in enumerate([0, 1, 10_000, 3_000_000, 10_000, 5, 77, 10_000]):
            body = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"f\"; "
                    f"filename=\"{i}.bin\"\r\n\r\n").encode() + os.urandom(size) + \
                f"\r\n--{BOUNDARY}--\r\n".encode()
            path = os.path.join(self.dir.name, f"{i}.body")
            with open(path, "wb") as f:
                f.write(body)
            self.bodies.append(body)
        self.list = os.path.join(self.dir.name, "bodies.txt")
        with open(self.list, "w") as f:
            f.writelines(os.path.join(self.dir.name, f"{i}.body\n")
                         for i in range(len(self.bodies)))

    def tearDown(self):
        self.server.stop()
        self.dir.cleanup()

    def run_client(self, path, clients):
        out = os.path.join(self.dir.name, "out.txt")
        subprocess.run([LOAD_CLIENT, "127.0.0.1", str(self.server.port), path, str(clients),
                        "30", self.list, out], check=True, timeout=60)
        with open(out) as f:
            summary = dict(kv.split("=") for kv in f.readline().split())
            lines = [line.rstrip("\n").split(" ", 2) for line in f]
        return summary, lines

    def test_every_framing_delivers_each_body_once_and_reads_the_answer(self):
        cases = [  # path, clients, expected status, connections the server sees
            ("/length", 3, 302, 3),
            ("/chunked", 2, 302, 2),
            ("/close", 3, 200, 8),
            ("/drop-reused", 1, 302, None),
        ]
        for path, clients, status, connections in cases:
            with self.subTest(path=path):
                self.server.bodies.clear()
                self.server.connections = 0
                summary, lines = self.run_client(path, clients)
                self.assertEqual(int(summary["done"]), len(self.bodies))
                self.assertEqual([int(s) for s, _, _ in lines], [status] * len(self.bodies))
                self.assertEqual(sorted(self.server.bodies), sorted(self.bodies))
                if status == 302:
                    self.assertTrue(all(note.startswith("/ok?n=") for _, _, note in lines))
                if connections is not None:
                    self.assertEqual(self.server.connections, connections)
                self.assertTrue(all(int(us) > 0 for _, us, _ in lines))

    def test_a_refusal_before_the_body_is_reported_with_its_status(self):
        summary, lines = self.run_client("/refuse", 2)
        self.assertEqual([int(s) for s, _, _ in lines], [503] * len(self.bodies))
        self.assertEqual(self.server.bodies, [])


if __name__ == "__main__":
    unittest.main()
