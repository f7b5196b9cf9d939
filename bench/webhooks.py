#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The site's channel under load: webhooks and the authorization call.

    bench/webhooks.py [--build-dir build-bench] [--quick]

Runs quaxel-host (Release build) with the real extension and a receiver in
Node that verifies every delivery with the Standard Webhooks library
(tests/webhook/receiver.mjs), all on loopback, and prints:
  1. small forms at 16 clients kept alive (the load client): uploads/s with
     webhooks off and on, best of 3 rounds each;
  2. the time from the client's answer to the receiver's 2xx (p50, p99), for
     uploads sent by 16 threads that each note when their answer came;
  3. an outage: 10,000 uploads while the receiver answers 503 for its first
     60 s; every upload id delivered, each under one webhook-id;
  4. crashes: kill -9 of the host every 2 s during 1,000 uploads, the host
     started again each time; every upload whose answer came is delivered;
  5. the authorization call's cost: uploads/s and p50 with [Authorize] on
     (the receiver allows every verified call) and off.
"""

import argparse
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "bench"))
from harness.cores import Placement  # noqa: E402  (the bench's own core split)

PLACEMENT = Placement()
SECRET = "whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw"
BOUNDARY = "----QuaxelBenchFormBoundary7MA4YWxkTrZu0gW"


def body_of(name, size=2048):
    return (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"{name}\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n").encode() + os.urandom(size // 2).hex().encode()[:size] + \
        f"\r\n--{BOUNDARY}--\r\n".encode()


class Receiver:
    def __init__(self, work, *options):
        self.record = Path(work, f"deliveries-{time.monotonic_ns()}.jsonl")
        self.process = subprocess.Popen(["node", str(REPO / "tests/webhook/receiver.mjs"), SECRET, str(self.record),
                                         *options], stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())
        self.url = f"http://127.0.0.1:{self.port}/hooks"

    def deliveries(self):
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines() if line]

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Site:
    """A run folder with upload.ini and quaxel-host on a fixed port."""

    def __init__(self, build, work, webhook=None, authorize=None):
        self.work = Path(tempfile.mkdtemp(dir=work))
        for folder in ("config", "uploads", "outbox", "state"):
            (self.work / folder).mkdir()
        ini = [f"[Quaxel]\nTargetDir={self.work}/uploads\nPrefixFiles=yes\nLogFile={self.work}/access.log\n",
               "[UploadStatus]\nUploadStatus=0\n[Security]\nFreeSpace=0\n",
               "[Redirection]\nOk=http://site.test/ok\nError=http://site.test/error\nViolation=http://site.test/v\n"]
        if webhook:
            ini.append(f"[Webhook]\nUrl={webhook}\nSecret={SECRET}\nOutbox={self.work}/outbox\n")
        if authorize:
            ini.append(f"[Authorize]\nUrl={authorize}\nSecret={SECRET}\n")
        (self.work / "config/upload.ini").write_text("".join(ini))
        self.build = build
        with __import__("socket").socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.process = None

    def start(self):
        argv = [str(self.build / "host/quaxel-host"), "--listen", f"127.0.0.1:{self.port}",
                "--extension", f"/upload={self.build / 'libquaxel.so'}", "--config-dir", str(self.work / "config"),
                "--state-dir", str(self.work / "state"), "--log", str(self.work / "host-access.log"),
                "--error-log", str(self.work / "host.log"), "--max-calls-per-client", "64"]
        # The host on the servers' cores; this script, the load client and
        # the receiver on the clients'.
        self.process = subprocess.Popen(["taskset", "-c", ",".join(map(str, PLACEMENT.server)), *argv],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        self.process.stdout.readline()
        return self

    def kill(self):
        os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait()

    def pending(self):
        return len(list((self.work / "outbox").glob("*.event")))


def load(build, site, bodies, clients=16):
    """The load client: every body once from `clients` connections."""
    listing = Path(site.work, "bodies.txt")
    listing.write_text("".join(f"{b}\n" for b in bodies))
    out = Path(site.work, "load.txt")
    subprocess.run([str(build / "bench/load_client"), "127.0.0.1", str(site.port), "/upload?id=!QXL_UPLOAD_ID",
                    str(clients), "300", str(listing), str(out)], check=True, capture_output=True)
    lines = out.read_text().splitlines()
    summary = dict(kv.split("=") for kv in lines[0].split())
    answers = [line.split(" ", 2) for line in lines[1:]]
    ok = [a for a in answers if a[0] == "302"]
    ids = [re.search(r"id=(\d+)", a[2]).group(1) for a in ok]
    latencies = sorted(int(a[1]) for a in answers)
    return float(summary["wall"]), ids, latencies


def timed_uploads(site, count, threads=16, pause=0.0):
    """Uploads sent by threads that note when each answer came: {id: time};
    each thread waits pause seconds between its uploads."""
    answered, lock = {}, threading.Lock()
    body = body_of("t.bin")
    next_index = iter(range(count))

    def worker():
        conn = None
        while True:
            with lock:
                i = next(next_index, None)
            if i is None:
                return
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", site.port, timeout=30)
                conn.request("POST", "/upload?id=!QXL_UPLOAD_ID", body,
                             {"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"})
                response = conn.getresponse()
                response.read()
                at = time.time()
                match = re.search(r"id=(\d+)", response.getheader("Location") or "")
                if response.status == 302 and match:
                    with lock:
                        answered[match.group(1)] = at
                time.sleep(pause)
            except (OSError, http.client.HTTPException):
                conn = None
                time.sleep(0.05)

    pool = [threading.Thread(target=worker) for _ in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    return answered


def wait_delivered(receiver, ids, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        got = {d["payload"]["data"]["upload_id"] for d in receiver.deliveries()}
        if set(ids) <= got:
            return True
        time.sleep(0.25)
    return False


def percentile(values, p):
    return values[min(len(values) - 1, int(len(values) * p))] if values else 0


def main():
    parser = argparse.ArgumentParser(description="webhooks and the authorization call under load")
    parser.add_argument("--build-dir", default=str(REPO / "build-bench"))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--parts", default="1,2,3,4,5", help="which measurements, by number")
    args = parser.parse_args()
    parts = {int(p) for p in args.parts.split(",")}
    build = Path(args.build_dir)
    quick = args.quick
    PLACEMENT.pin_client()
    print(PLACEMENT.describe())
    work = tempfile.mkdtemp(prefix="qxbench-hooks-", dir=os.environ.get("QUAXEL_BENCH_TMPDIR", "/var/tmp"))
    try:
        bodies_dir = Path(work, "bodies")
        bodies_dir.mkdir()
        n = 3000 if quick else 20000
        bodies = []
        for i in range(n):
            path = bodies_dir / f"{i}.body"
            path.write_bytes(body_of(f"f{i}.bin"))
            bodies.append(path)

        if 1 in parts:
            # The outbox is synced before each answer: on the bench's volume
            # the rate is bounded by how fast that volume syncs; on tmpfs
            # (no sync cost) the row shows what the rest of the work costs.
            print("1. small forms, 16 clients kept alive (uploads/s, best of 3)")
            shm = tempfile.mkdtemp(prefix="qxoutbox-", dir="/dev/shm") if os.path.isdir("/dev/shm") else None
            rates = {}
            rows = [("webhooks off", None), ("webhooks on", work)] + ([("on, outbox on tmpfs", shm)] if shm else [])
            for label, outbox_root in rows:
                best = 0
                for _ in range(3):
                    receiver = Receiver(work) if outbox_root else None
                    site = Site(build, work, webhook=receiver.url if receiver else None)
                    if outbox_root == shm and shm:
                        ini = site.work / "config/upload.ini"
                        ini.write_text(ini.read_text().replace(f"Outbox={site.work}/outbox",
                                                               f"Outbox={tempfile.mkdtemp(dir=shm)}"))
                    site.start()
                    wall, ids, _ = load(build, site, bodies)
                    best = max(best, len(ids) / wall)
                    if receiver:
                        wait_delivered(receiver, ids, 120)
                        receiver.stop()
                    site.stop()
                rates[label] = best
                print(f"   {label:22} {best:9.0f}  ({best / rates['webhooks off']:.2f}x)")
            if shm:
                shutil.rmtree(shm, ignore_errors=True)

        if 2 in parts:
            print("2. from the client's answer to the receiver's 2xx")
            receiver = Receiver(work)
            site = Site(build, work, webhook=receiver.url).start()
            answered = timed_uploads(site, 500 if quick else 2000)
            wait_delivered(receiver, answered, 60)
            lags = sorted(max(0.0, d["at"] / 1000 - answered[d["payload"]["data"]["upload_id"]])
                          for d in receiver.deliveries() if d["payload"]["data"]["upload_id"] in answered)
            print(f"   {len(lags)} events: p50 {1000 * percentile(lags, 0.5):.1f} ms, p99 {1000 * percentile(lags, 0.99):.1f} ms")
            receiver.stop()
            site.stop()

        if 3 in parts:
            outage = 20 if quick else 60
            count = 2000 if quick else 10000
            print(f"3. {count} uploads while the receiver answers 503 for its first {outage} s")
            receiver = Receiver(work, "--fail-for", str(outage))
            site = Site(build, work, webhook=receiver.url).start()
            start = time.monotonic()
            _, ids, _ = load(build, site, bodies[:count])
            done = wait_delivered(receiver, ids, outage + 300)
            deliveries = receiver.deliveries()
            by_upload = {}
            for d in deliveries:
                by_upload.setdefault(d["payload"]["data"]["upload_id"], set()).add(d["id"])
            print(f"   answered {len(ids)}, delivered {len(by_upload)} ({'all' if done else 'NOT all'}) in "
                  f"{time.monotonic() - start:.0f} s; deliveries {len(deliveries)}, "
                  f"uploads under more than one webhook-id: {sum(len(v) > 1 for v in by_upload.values())}")
            receiver.stop()
            site.stop()

        if 4 in parts:
            total = 300 if quick else 1000
            print(f"4. kill -9 of the host every 2 s during {total} uploads")
            receiver = Receiver(work)
            site = Site(build, work, webhook=receiver.url).start()
            answered = {}
            stop = threading.Event()
            kills = 0

            def killer():
                nonlocal kills
                while not stop.wait(2):
                    site.kill()
                    kills += 1
                    site.start()

            chaos = threading.Thread(target=killer)
            chaos.start()
            while len(answered) < total:
                # About 50 a second, so that the kills fall among them.
                answered.update(timed_uploads(site, min(100, total - len(answered)), threads=4, pause=0.08))
            stop.set()
            chaos.join()
            done = wait_delivered(receiver, answered, 120)
            got = {d["payload"]["data"]["upload_id"] for d in receiver.deliveries()}
            print(f"   {kills} kills; answered {len(answered)}, of them delivered {len(set(answered) & got)}"
                  f" ({'all' if done else 'NOT all'})")
            receiver.stop()
            site.stop()

        if 5 in parts:
            print("5. the authorization call (16 clients, uploads/s and p50 latency)")
            row = {}
            for label in ("authorize off", "authorize on"):
                receiver = Receiver(work, "--authorize") if label == "authorize on" else None
                site = Site(build, work, authorize=receiver.url if receiver else None).start()
                wall, ids, latencies = load(build, site, bodies[: n // 2])
                row[label] = (len(ids) / wall, percentile(latencies, 0.5))
                print(f"   {label:14} {row[label][0]:9.0f}/s  p50 {row[label][1] / 1000:.2f} ms")
                if receiver:
                    receiver.stop()
                site.stop()
            per_upload = 1e6 / row["authorize on"][0] - 1e6 / row["authorize off"][0]
            print(f"   cost: {per_upload:.0f} us of throughput per upload at 16 clients")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
