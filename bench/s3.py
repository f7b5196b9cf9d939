#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A large form upload into S3-compatible object storage: quaxel-host with
[Storage] Kind=s3 writing into the radosgw of a single-node test cluster
(tests/e2e/ceph_cluster.py), against the store's ceiling here: boto3's own
parallel multipart upload (upload_file, its TransferConfig tuned: the best
of a grid of part sizes and thread counts) of the same file into the same
gateway.

Measures, best of --runs: the form upload from its first body byte to its
answer, the time from its last body byte to the answer (what the placement
in the bucket adds), and boto3's upload of the file.

    bench/s3.py [--build-dir build-bench] [--mib 1024] [--runs 3]

Needs Debian's Ceph packages and python3-boto3 (scripts/install-deps.sh
test), and a Release build (bench/run.sh makes one in build-bench/). The
host is pinned to the servers' cores (bench/harness/cores.py); the client
and the ceiling run unpinned, the gateway as the cluster starts it.
"""

import argparse
import hashlib
import http.client
import os
import sys
import tempfile
import time
import uuid
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
sys.path.insert(0, str(REPO / "bench"))

# Quaxel's settings for the run: 16 MiB parts, 10 in flight.
PART = 16 << 20
PARALLEL = 10
# After each delete, time for the gateway's garbage collection (the test
# cluster runs it every 5 s) to give the one OSD its space back.
RECLAIM_SECONDS = 8
# boto3's grid: its default (8 MiB, 10 threads) and larger.
CEILING_GRID = [(8 << 20, 10), (16 << 20, 10), (16 << 20, 16), (64 << 20, 16)]


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=str(REPO / "build-bench"))
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=3)
    return parser.parse_args()


def make_file(folder, mib):
    path = Path(folder, "big.bin")
    digest = hashlib.sha256()
    with open(path, "wb") as out:
        for _ in range(mib):
            block = os.urandom(1 << 20)
            digest.update(block)
            out.write(block)
    return path, digest.hexdigest()


def form_upload(port, path, boundary="----QuaxelBench"):
    """(seconds from the first body byte to the answer, seconds from the
    last body byte to it, the answer's Location)."""
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode()
    tail = f"\r\n--{boundary}--\r\n".encode()
    size = path.stat().st_size
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    try:
        conn.putrequest("POST", "/upload?s=!QXL_UPLOAD_STATUS")
        conn.putheader("Content-Type", f"multipart/form-data; boundary={boundary}")
        conn.putheader("Content-Length", str(len(head) + size + len(tail)))
        conn.endheaders()
        started = time.monotonic()
        conn.send(head)
        with open(path, "rb") as source:
            while block := source.read(4 << 20):
                conn.send(block)
        conn.send(tail)
        last_byte = time.monotonic()
        response = conn.getresponse()
        response.read()
        answered = time.monotonic()
    finally:
        conn.close()
    return answered - started, answered - last_byte, response.getheader("Location") or ""


def main():
    args = parse_args()
    build = Path(args.build_dir)
    os.environ.setdefault("QUAXEL_HOST", str(build / "host" / "quaxel-host"))
    os.environ.setdefault("QUAXEL_EXTENSION", str(build / "libquaxel.so"))
    os.environ.setdefault("QUAXEL_SOURCE_DIR", str(REPO))
    import boto3
    from boto3.s3.transfer import TransferConfig
    from ceph_cluster import gateway_unavailable, object_gateway
    from harness.cores import Placement
    from upload_site import UploadSite

    if gateway_unavailable():
        raise SystemExit(gateway_unavailable())
    gateway = object_gateway()
    s3 = boto3.client("s3", endpoint_url=gateway.endpoint, aws_access_key_id=gateway.access_key,
                      aws_secret_access_key=gateway.secret_key, region_name="us-east-1")
    bucket = f"bench-{uuid.uuid4().hex[:12]}"
    s3.create_bucket(Bucket=bucket)
    placement = Placement()
    with tempfile.TemporaryDirectory(prefix="qxs3bench-") as work:
        path, digest = make_file(work, args.mib)
        keys = Path(work, "keys")
        keys.mkdir()
        (keys / "access").write_text(gateway.access_key + "\n")
        (keys / "secret").write_text(gateway.secret_key + "\n")
        for name in ("access", "secret"):
            os.chmod(keys / name, 0o600)
        settings = {
            "Storage": {"Kind": "s3", "Endpoint": gateway.endpoint, "Bucket": bucket, "Prefix": "quaxel/",
                        "AccessKeyFile": keys / "access", "SecretKeyFile": keys / "secret",
                        "PartSize": str(PART), "Parallel": str(PARALLEL)},
            "Security": {"Maxsize": "0", "FreeSpace": "0"},
        }
        quaxel = []
        own = os.sched_getaffinity(0)
        os.sched_setaffinity(0, placement.server)  # the host inherits the servers' cores
        site = UploadSite(settings)
        with site:
            os.sched_setaffinity(0, own)
            for run in range(args.runs):
                whole, after, location = form_upload(site.host.port, path)
                if "s=200" not in location:
                    raise SystemExit(f"the form upload was not stored: {location} {site.host.stderr()}")
                head = s3.head_object(Bucket=bucket, Key="quaxel/big.bin")
                if head["Metadata"].get("sha256") != digest or head["ContentLength"] != path.stat().st_size:
                    raise SystemExit("the stored object differs from the file")
                s3.delete_object(Bucket=bucket, Key="quaxel/big.bin")
                time.sleep(RECLAIM_SECONDS)
                quaxel.append((whole, after))
                print(f"quaxel run {run + 1}: {whole:.2f} s, {after:.2f} s after the last byte", file=sys.stderr)
        ceiling = []
        for chunk, threads in CEILING_GRID:
            config = TransferConfig(multipart_threshold=chunk, multipart_chunksize=chunk, max_concurrency=threads)
            for run in range(args.runs):
                started = time.monotonic()
                s3.upload_file(str(path), bucket, "boto3/big.bin", Config=config)
                seconds = time.monotonic() - started
                s3.delete_object(Bucket=bucket, Key="boto3/big.bin")
                time.sleep(RECLAIM_SECONDS)
                ceiling.append((seconds, chunk, threads))
                print(f"boto3 {chunk >> 20} MiB × {threads}: {seconds:.2f} s", file=sys.stderr)
    whole, after = min(quaxel)
    best, chunk, threads = min(ceiling)
    print(f"\n{placement.describe()}; figures from a shared machine, best of {args.runs}.\n")
    print(f"| {args.mib} MiB into radosgw | seconds | MiB/s | last body byte to answer |")
    print("|---|--:|--:|--:|")
    print(f"| quaxel-host form upload ({PART >> 20} MiB parts, {PARALLEL} in flight) | {whole:.2f} | "
          f"{args.mib / whole:.0f} | {after:.2f} s |")
    print(f"| boto3 upload_file ({chunk >> 20} MiB parts, {threads} threads; the ceiling) | {best:.2f} | "
          f"{args.mib / best:.0f} | |")


if __name__ == "__main__":
    main()
