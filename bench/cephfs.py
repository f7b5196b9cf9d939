#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Three hosts on one store: a local folder against CephFS (each host in a
mount namespace of its own, through its own ceph-fuse client of a
single-node test cluster, tests/e2e/ceph_cluster.py), behind nginx with the
deployed configuration (deploy/nginx/quaxel.conf, deploy/upload.ini.in).

Measures, on each store: the small-form rate (numbered 20 KB uploads from
concurrent clients, round-robin over the three hosts) and one large upload
(1 GiB by default) through nginx, from its first byte to its answer.

    bench/cephfs.py [--build-dir build-bench] [--forms 600] [--clients 30] [--big-mib 1024]
                    [--stores local,cephfs]

Needs root (mount namespaces, FUSE), nginx and Debian's Ceph packages
(scripts/install-deps.sh test), and a Release build (bench/run.sh makes one
in build-bench/; any build directory with quaxel-host and libquaxel.so does).
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=str(REPO / "build-bench"))
    parser.add_argument("--forms", type=int, default=600)
    parser.add_argument("--clients", type=int, default=30)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--stores", default="local,cephfs", help="which of local,cephfs to run")
    return parser.parse_args()


def small_forms(front, forms, clients, multipart, boundary):
    def upload(k):
        body = multipart([(b"file", f"form-{k}.bin".encode(), random.Random(k).randbytes(20_000))])
        conn = front.connection(source=f"127.0.1.{k % clients + 1}", timeout=120)
        try:
            conn.request("POST", "/upload?s=!QXL_UPLOAD_STATUS", body=body,
                         headers={"Content-Type": f"multipart/form-data; boundary={boundary}"})
            response = conn.getresponse()
            response.read()
            return "s=200" in (response.getheader("Location") or "")
        finally:
            conn.close()

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(clients) as pool:
        stored = sum(pool.map(upload, range(forms)))
    elapsed = time.monotonic() - started
    if stored != forms:
        raise SystemExit(f"only {stored} of {forms} small forms were stored")
    return forms / elapsed


def big_upload(front, mib, boundary):
    """Seconds from the first body byte to the answer of one upload of mib MiB."""
    block = os.urandom(1 << 20)
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode()
    tail = f"\r\n--{boundary}--\r\n".encode()

    def body():
        yield head
        for _ in range(mib):
            yield block
        yield tail

    conn = front.connection(timeout=600)
    try:
        started = time.monotonic()
        conn.request("POST", "/upload?s=!QXL_UPLOAD_STATUS", body=body(), headers={
            "Content-Type": f"multipart/form-data; boundary={boundary}",
            "Content-Length": str(len(head) + mib * len(block) + len(tail))})
        response = conn.getresponse()
        response.read()
        elapsed = time.monotonic() - started
    finally:
        conn.close()
    if "s=200" not in (response.getheader("Location") or ""):
        raise SystemExit(f"the {mib} MiB upload was not stored: {response.status} {response.getheader('Location')}")
    return elapsed


def main():
    args = parse_args()
    build = Path(args.build_dir)
    os.environ.setdefault("QUAXEL_HOST", str(build / "host" / "quaxel-host"))
    os.environ.setdefault("QUAXEL_EXTENSION", str(build / "libquaxel.so"))
    os.environ.setdefault("QUAXEL_SOURCE_DIR", str(REPO))
    os.environ.setdefault("QUAXEL_PAUSE_SCALE", "1")
    from ceph_cluster import OwnMounts, ceph_cluster, ceph_unavailable
    from deployed_site import DeployedSite
    from nginx_front import NginxFront
    from quaxel_e2e import BOUNDARY, multipart

    stores = args.stores.split(",")
    if "cephfs" in stores:
        if ceph_unavailable():
            raise SystemExit(ceph_unavailable())
        cluster = ceph_cluster()
        os.chmod(cluster.dir, 0o755)
        share = cluster.mount(cluster.dir / "mnt" / "share", name="bench")
        os.chmod(share, 0o755)
    limit = (args.big_mib + 16) << 20
    settings = {"Maxsize": str(limit), "FreeSpace": "0"}
    rows = []
    for store_name, label in (("local", "local folder"), ("cephfs", "CephFS (ceph-fuse)")):
        if store_name not in stores:
            continue
        kwargs = {}
        if store_name == "cephfs":
            store = Path(tempfile.mkdtemp(prefix="bench-", dir=share))
            kwargs = {"store": store, "mounts": OwnMounts(cluster, share)}
        with DeployedSite(hosts=3, args=["--trust-proxy", "127.0.0.1"], settings=settings, **kwargs) as site, \
                NginxFront(site.ports, site.progress, body_limit=limit) as front:
            rate = small_forms(front, args.forms, args.clients, multipart, BOUNDARY)
            seconds = big_upload(front, args.big_mib, BOUNDARY)
        if kwargs:
            shutil.rmtree(kwargs["store"], ignore_errors=True)
        rows.append((label, rate, seconds, args.big_mib / seconds))
        print(f"{label}: {rate:.0f} forms/s; {args.big_mib} MiB in {seconds:.1f} s", file=sys.stderr)

    print(f"\n| store (3 hosts behind nginx) | small forms/s ({args.forms} × 20 KB, {args.clients} clients) "
          f"| {args.big_mib} MiB upload | MiB/s |")
    print("|---|---|---|---|")
    for label, rate, seconds, speed in rows:
        print(f"| {label} | {rate:.0f} | {seconds:.1f} s | {speed:.0f} |")


if __name__ == "__main__":
    main()
