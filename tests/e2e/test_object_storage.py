# SPDX-License-Identifier: Apache-2.0
"""Stored files in S3-compatible object storage: the host with [Storage]
Kind=s3 writing into the real radosgw of the test Ceph cluster
(ceph_cluster.py), the bucket read back with boto3."""

import base64
import concurrent.futures
import hashlib
import json
import os
import random
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid
from pathlib import Path

from ceph_cluster import gateway_unavailable, object_gateway
from cutting_proxy import CuttingProxy
from quaxel_e2e import _from_env, curl, real_extension
from upload_site import ERROR, OK, VIOLATION, UploadSite
from webhook_receiver import SECRET, Receiver, receiver_available

JSON = ("-H", "Accept: application/json")
CHECK = _from_env("QUAXEL_CHECK", "check", "quaxel-check")
PART = 5 << 20

try:
    import boto3
    import botocore
except ImportError:  # pragma: no cover - scripts/install-deps.sh installs python3-boto3
    boto3 = None


def skip_reason():
    if not (real_extension() and Path(real_extension()).exists()):
        return "extension not built"
    if boto3 is None:
        return "boto3 is not installed (scripts/install-deps.sh test)"
    return gateway_unavailable()


class BucketSite:
    """An upload site whose target is a fresh bucket of the gateway."""

    def __init__(self, case, storage=None, extra=None, hosts=1, endpoint=None, bucket=None, make_bucket=True,
                 secret=None):
        gateway = object_gateway()
        self.case = case
        self.bucket = bucket or f"qx-{uuid.uuid4().hex[:16]}"
        self.s3 = boto3.client("s3", endpoint_url=gateway.endpoint, aws_access_key_id=gateway.access_key,
                               aws_secret_access_key=gateway.secret_key, region_name="us-east-1")
        if make_bucket:
            self.s3.create_bucket(Bucket=self.bucket)
        self.keys = tempfile.TemporaryDirectory(prefix="qxkeys-")
        access, secret_file = Path(self.keys.name, "access"), Path(self.keys.name, "secret")
        for path, value in ((access, gateway.access_key), (secret_file, secret or gateway.secret_key)):
            path.write_text(value + "\n")
            os.chmod(path, 0o600)
        settings = {"Kind": "s3", "Endpoint": endpoint or gateway.endpoint, "Bucket": self.bucket,
                    "Prefix": "uploads/", "AccessKeyFile": access, "SecretKeyFile": secret_file,
                    "PartSize": str(PART), "Parallel": "4", "Timeout": "10"}
        settings.update(storage or {})
        sections = {"Storage": settings}
        for section, keys in (extra or {}).items():
            sections.setdefault(section, {}).update(keys)
        self.site = UploadSite(sections, hosts=hosts)

    def __enter__(self):
        self.site.__enter__()
        return self

    def __exit__(self, *exc):
        self.site.__exit__(*exc)
        self.keys.cleanup()

    def objects(self, prefix="uploads/"):
        listed = self.s3.list_objects_v2(Bucket=self.bucket, Prefix=prefix)
        return sorted(item["Key"] for item in listed.get("Contents", []))

    def body(self, key):
        return self.s3.get_object(Bucket=self.bucket, Key=key)["Body"].read()

    def unfinished(self):
        return self.s3.list_multipart_uploads(Bucket=self.bucket).get("Uploads", [])

    def error_log(self):
        return "\n".join(host.stderr() for host in self.site.hosts)


def source(folder, name, data):
    path = Path(folder, name)
    path.write_bytes(data)
    return path


def big_file(folder, size):
    """A file of size pseudo-random bytes, written in blocks; its SHA-256."""
    path = Path(folder, "big.bin")
    digest = hashlib.sha256()
    rng = random.Random(size)
    with open(path, "wb") as out:
        left = size
        while left:
            block = rng.randbytes(min(left, 8 << 20))
            digest.update(block)
            out.write(block)
            left -= len(block)
    return path, digest.hexdigest()


class HandSentForm:
    """A one-file form sent by hand over one connection, its file's data in
    pieces as the test gives them: the body is complete, cut or refused when
    the test says. `chunked` sends it without a length."""

    BOUNDARY = "qxstreamed"

    def __init__(self, site, name, size, chunked=False, tail=True):
        self.sock = socket.create_connection(("127.0.0.1", site.host.port), timeout=120)
        self.chunked = chunked
        head = (f"--{self.BOUNDARY}\r\nContent-Disposition: form-data; name=\"f\"; filename=\"{name}\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n").encode()
        self.tail = f"\r\n--{self.BOUNDARY}--\r\n".encode() if tail else b""
        length = "Transfer-Encoding: chunked" if chunked else f"Content-Length: {len(head) + size + len(self.tail)}"
        self.sock.sendall((f"POST /upload?s=!QXL_UPLOAD_STATUS HTTP/1.1\r\nHost: 127.0.0.1\r\n{length}\r\n"
                           f"Content-Type: multipart/form-data; boundary={self.BOUNDARY}\r\n"
                           "Connection: close\r\n\r\n").encode())
        self.send(head)

    def send(self, data):
        if not data:
            return
        try:
            self.sock.sendall(b"%x\r\n%s\r\n" % (len(data), data) if self.chunked else data)
        except (BrokenPipeError, ConnectionResetError):  # refused mid-body: the answer tells
            pass

    def finish(self):
        """Sends the end of the body; the code of the answer (a redirect's or
        an error page's)."""
        self.send(self.tail)
        if self.chunked:
            self.send_raw(b"0\r\n\r\n")
        answer = b""
        while piece := self.sock.recv(65536):
            answer += piece
        self.sock.close()
        found = re.search(rb"^Location: .*[?&]s=(\d+)|Error (\d{3})", answer, re.M)
        return next(code for code in found.groups() if code).decode() if found else answer[:40]

    def send_raw(self, data):
        try:
            self.sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def cut(self):
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


def eventually(probe, timeout=60):
    """probe()'s value once it is true, or its last value at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.1)


@unittest.skipIf(skip_reason(), skip_reason())
class ObjectStorageTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="qxs3-")
        self.addCleanup(self.tmp.cleanup)
        self.files = self.tmp.name

    def test_small_files_become_whole_objects_with_their_digest(self):
        first, second = b"first file\r\n--not a delimiter\r\n", bytes(range(256)) * 40
        query = "stored=!QXL_LOCAL_FILENAME&sum=!QXL_FILE_SHA256&!QXL_TARGET_SUBDIRECTORY=photos"
        with BucketSite(self, extra={"Quaxel": {"CreateSubDir": "1"}}) as bucket:
            response = curl(bucket.site.url(query), *JSON, "-F", f"one=@{source(self.files, 'a b.txt', first)}",
                            "-F", f"two=@{source(self.files, 'data.bin', second)}")
            answer = json.loads(response.body)
            self.assertEqual(answer["code"], "200", answer)
            self.assertEqual(bucket.objects(), ["uploads/photos/a b.txt", "uploads/photos/data.bin"])
            for file, data in zip(answer["files"], (first, second)):
                key = "uploads/photos/" + file["client_name"]
                self.assertEqual(file["location"], f"s3://{bucket.bucket}/{key}")
                self.assertEqual(bucket.body(key), data)
                head = bucket.s3.head_object(Bucket=bucket.bucket, Key=key)
                self.assertEqual(head["Metadata"]["sha256"], hashlib.sha256(data).hexdigest())
            # The redirect names the object; nothing stays in the local spool.
            redirect = curl(bucket.site.url("stored=!QXL_LOCAL_FILENAME"), "-F",
                            f"f=@{source(self.files, 'c.txt', b'c')}")
            self.assertEqual(redirect.header("Location"), f"{OK}?stored=s3://{bucket.bucket}/uploads/c.txt")
            self.assertEqual(bucket.site.stored(), ["photos"])
            self.assertEqual(list((bucket.site.uploads / "photos").iterdir()), [])
            self.assertEqual(bucket.objects(".quaxel-claims/"), [])

    def test_a_taken_key_is_940_and_the_object_stays(self):
        with BucketSite(self) as bucket:
            bucket.s3.put_object(Bucket=bucket.bucket, Key="uploads/same.txt", Body=b"first")
            response = curl(bucket.site.url("s=!QXL_UPLOAD_STATUS"), "-F",
                            f"f=@{source(self.files, 'same.txt', b'second')}")
            self.assertEqual(response.header("Location"), VIOLATION + "?s=940")
            self.assertEqual(bucket.body("uploads/same.txt"), b"first")
        # Numbered names never meet a taken key.
        with BucketSite(self, extra={"Quaxel": {"PrefixFiles": "yes"}}) as bucket:
            for _ in range(2):
                curl(bucket.site.url(), "-F", f"f=@{source(self.files, 'same.txt', b'x')}")
            self.assertEqual(bucket.objects(), ["uploads/upl1-same.txt", "uploads/upl2-same.txt"])

    def test_concurrent_uploads_of_one_name_store_exactly_one(self):
        with BucketSite(self, hosts=3) as bucket:
            data = {k: f"upload {k}".encode() * (k + 1) for k in range(30)}
            paths = {k: source(self.files, f"race-{k}.txt", value) for k, value in data.items()}

            def upload(k):
                return curl(bucket.site.url("s=!QXL_UPLOAD_STATUS", host=k % 3), "-F",
                            f"f=@{paths[k]};filename=same.txt").header("Location")

            with concurrent.futures.ThreadPoolExecutor(30) as pool:
                answers = list(pool.map(upload, data))
            self.assertEqual(sorted(a.split("=")[-1] for a in answers), ["200"] + ["940"] * 29)
            winner = answers.index(OK + "?s=200")
            self.assertEqual(bucket.objects(), ["uploads/same.txt"])
            self.assertEqual(bucket.body("uploads/same.txt"), data[winner])
            self.assertEqual(bucket.objects(".quaxel-claims/"), [])

    def test_the_extension_lists_and_maxsize_hold(self):
        cases = [
            ({"Security": {"RejectExt": ".EXE"}}, "a.exe", b"x", "975"),
            ({"Security": {"AcceptExt": ".GIF"}}, "a.txt", b"x", "975"),
            ({"Security": {"Maxsize": "10"}}, "a.txt", b"x" * 100, "600"),
        ]
        for extra, name, data, code in cases:
            with self.subTest(extra=extra), BucketSite(self, extra=extra) as bucket:
                response = curl(bucket.site.url(), *JSON, "-F", f"f=@{source(self.files, name, data)}")
                self.assertEqual(json.loads(response.body)["code"], code)
                self.assertEqual(bucket.objects(""), [])

    def test_a_store_that_refuses_stores_nothing_and_says_why(self):
        cases = [
            ("missing bucket", {"make_bucket": False}, "966", "NoSuchBucket"),
            ("wrong secret", {"secret": "not-the-secret"}, "967", "HTTP 403"),
            ("unreachable", {"endpoint": "http://127.0.0.1:9"}, "965", "claim:"),
        ]
        for label, options, code, why in cases:
            with self.subTest(label), BucketSite(self, **options) as bucket:
                response = curl(bucket.site.url("s=!QXL_UPLOAD_STATUS"), "-F",
                                f"f=@{source(self.files, 'a.txt', b'data')}")
                self.assertEqual(response.header("Location"), f"{ERROR}?s={code}")
                self.assertIn(code, bucket.site.codes())
                self.assertIn(why, bucket.error_log())
                self.assertIn("a.txt not stored", bucket.error_log())
                self.assertNotIn(object_gateway().secret_key, bucket.error_log())
                self.assertEqual(bucket.site.stored(), [])
                if options.get("make_bucket", True) and "endpoint" not in options:
                    self.assertEqual(bucket.objects(""), [])

    def test_a_large_file_goes_up_in_parts_one_cut_and_sent_again(self):
        path, digest = big_file(self.files, int(os.environ.get("QUAXEL_S3_BIG_MIB", "1024")) << 20)
        gateway = object_gateway()
        # The first connection is cut 40 MiB in: inside a part, after others went.
        with CuttingProxy(gateway.port, 40 << 20) as proxy, \
                BucketSite(self, endpoint=f"http://127.0.0.1:{proxy.port}", storage={"PartSize": str(16 << 20)}) as bucket:
            response = curl(bucket.site.url(), *JSON, "-F", f"f=@{path}", timeout=600)
            answer = json.loads(response.body)
            self.assertEqual(answer["code"], "200", answer)
            self.assertTrue(proxy.dropped.is_set())
            head = bucket.s3.head_object(Bucket=bucket.bucket, Key="uploads/big.bin")
            self.assertEqual(head["ContentLength"], path.stat().st_size)
            self.assertEqual(head["Metadata"]["sha256"], digest)
            self.assertRegex(head["ETag"], r"-\d+\"$")  # a multipart object
            got = hashlib.sha256()
            for chunk in bucket.s3.get_object(Bucket=bucket.bucket, Key="uploads/big.bin")["Body"].iter_chunks(8 << 20):
                got.update(chunk)
            self.assertEqual(got.hexdigest(), digest)
            self.assertEqual(bucket.unfinished(), [])

    def _parts_sent(self, bucket, key):
        """Whether a multipart upload of key has a part in the bucket."""
        for upload in bucket.unfinished():
            if upload["Key"] == key:
                listed = bucket.s3.list_parts(Bucket=bucket.bucket, Key=key, UploadId=upload["UploadId"])
                if listed.get("Parts"):
                    return True
        return False

    def test_a_large_file_goes_up_while_its_body_still_comes(self):
        data = random.Random(11).randbytes(4 * PART + 12345)
        with BucketSite(self) as bucket:
            form = HandSentForm(bucket.site, "streamed.bin", len(data))
            form.send(data[:2 * PART + 1])
            # Parts are in the bucket before the body's end, and the key is held.
            self.assertTrue(eventually(lambda: self._parts_sent(bucket, "uploads/streamed.bin")))
            self.assertEqual(bucket.objects(), [])
            rival = curl(bucket.site.url("s=!QXL_UPLOAD_STATUS"), "-F",
                         f"f=@{source(self.files, 'streamed.bin', b'rival')}")
            self.assertEqual(rival.header("Location"), VIOLATION + "?s=940")
            form.send(data[2 * PART + 1:])
            self.assertEqual(form.finish(), "200")
            self.assertEqual(bucket.objects(), ["uploads/streamed.bin"])
            self.assertEqual(bucket.body("uploads/streamed.bin"), data)
            head = bucket.s3.head_object(Bucket=bucket.bucket, Key="uploads/streamed.bin")
            self.assertEqual(head["Metadata"]["sha256"], hashlib.sha256(data).hexdigest())
            self.assertRegex(head["ETag"], r"-5\"$")
            self.assertEqual(bucket.unfinished(), [])
            self.assertEqual(bucket.objects(".quaxel-claims/"), [])
            self.assertEqual(bucket.site.stored(), [])

    def test_a_streamed_file_not_stored_leaves_no_object_and_no_upload(self):
        size = 4 * PART
        data = random.Random(12).randbytes(size)
        cases = [
            # label, site settings, form options, the code (None: the body is cut; "small": the code of
            # the same form with a file too small to be streamed)
            ("cut body", {}, {}, None),
            ("no closing delimiter", {}, {"tail": False}, "small"),
            ("over Maxsize as it comes", {"Security": {"Maxsize": str(3 * PART)}}, {"chunked": True}, "600"),
        ]
        for label, extra, options, code in cases:
            with self.subTest(label), BucketSite(self, extra=extra) as bucket:
                form = HandSentForm(bucket.site, "gone.bin", size, **options)
                form.send(data[:2 * PART + 1])
                self.assertTrue(eventually(lambda: self._parts_sent(bucket, "uploads/gone.bin")))
                if code is None:
                    form.cut()
                else:
                    form.send(data[2 * PART + 1:])
                    got = form.finish()
                    if code == "small":
                        small = HandSentForm(bucket.site, "small.bin", 10, **options)
                        small.send(b"x" * 10)
                        code = small.finish()
                    self.assertEqual(got, code)
                    self.assertNotEqual(got, "200")
                self.assertEqual(eventually(lambda: not bucket.unfinished()), True)
                self.assertEqual(eventually(lambda: not bucket.objects("")), True, bucket.objects(""))

    def test_the_gateway_stopped_mid_upload_leaves_nothing_once_back(self):
        path, _ = big_file(self.files, 200 << 20)
        gateway = object_gateway()
        with BucketSite(self, storage={"Timeout": "3"}) as bucket:
            done = {}
            thread = threading.Thread(target=lambda: done.update(
                response=curl(bucket.site.url("s=!QXL_UPLOAD_STATUS"), "-F", f"f=@{path}", timeout=300)))
            thread.start()
            # Stopped once the multipart upload has begun.
            deadline = time.monotonic() + 120
            while not bucket.unfinished() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(bucket.unfinished(), "no multipart upload began")
            gateway.stop()
            try:
                thread.join(timeout=240)
            finally:
                gateway.start()
            self.assertIn(done["response"].header("Location"), (f"{ERROR}?s=965", f"{ERROR}?s=968"))
            # Its abort could not reach the gateway: the next upload's sweep
            # takes it once it is older than SweepAfter.
        with BucketSite(self, bucket=bucket.bucket, make_bucket=False, storage={"SweepAfter": "1"}) as again:
            time.sleep(2)
            curl(again.site.url(), "-F", f"f=@{source(self.files, 'after.txt', b'after')}")
            deadline = time.monotonic() + 30
            while again.unfinished() and time.monotonic() < deadline:
                time.sleep(0.2)
            self.assertEqual(again.unfinished(), [])
            self.assertEqual(again.objects(), ["uploads/after.txt"])
            self.assertEqual(again.objects(".quaxel-claims/"), [])

    def test_the_check_and_the_start_up_notice_ask_the_bucket(self):
        cases = [
            ("answers", {}, None),
            ("missing bucket", {"make_bucket": False}, "does not exist: every upload fails with 966"),
            ("unreachable", {"endpoint": "http://127.0.0.1:9"}, "does not answer"),
            ("wrong secret", {"secret": "not-the-secret"}, "refuses the credentials"),
        ]
        for label, options, words in cases:
            with self.subTest(label), BucketSite(self, **options) as bucket:
                config = bucket.site.run / "config" / "upload.ini"
                checked = subprocess.run([CHECK, str(config)], capture_output=True, text=True, timeout=60)
                notices = [line for line in bucket.error_log().splitlines() if "[Storage]" in line]
                if words is None:
                    self.assertNotIn("[Storage]", checked.stdout)
                    self.assertEqual(notices, [])
                else:
                    self.assertIn(words, checked.stdout)
                    self.assertTrue(any(words in line for line in notices), bucket.error_log())
                self.assertNotIn(object_gateway().secret_key, checked.stdout + bucket.error_log())

    def test_a_resumable_upload_finishes_into_the_bucket(self):
        data = random.Random(7).randbytes(12 << 20)
        with BucketSite(self, extra={"Resumable": {"Enable": "yes"}}) as bucket:
            host = bucket.site.host
            name = base64.b64encode(b"resumed.bin").decode()
            created = curl(host.url("/upload/files/"), "-X", "POST", "-H", "Tus-Resumable: 1.0.0",
                           "-H", f"Upload-Length: {len(data)}", "-H", f"Upload-Metadata: filename {name}")
            self.assertEqual(created.status, 201, created.body)
            location = created.header("Location")
            url = location if location.startswith("http") else host.url(location)
            half = len(data) // 2
            for offset, piece in ((0, data[:half]), (half, data[half:])):
                sent = curl(url, "-X", "PATCH", "-H", "Tus-Resumable: 1.0.0", "-H", f"Upload-Offset: {offset}",
                            "-H", "Content-Type: application/offset+octet-stream", "--data-binary", "@-",
                            stdin=piece)
                self.assertEqual(sent.status, 204, sent.body)
            self.assertEqual(bucket.objects(), ["uploads/resumed.bin"])
            self.assertEqual(bucket.body("uploads/resumed.bin"), data)
            head = bucket.s3.head_object(Bucket=bucket.bucket, Key="uploads/resumed.bin")
            self.assertEqual(head["Metadata"]["sha256"], hashlib.sha256(data).hexdigest())
            self.assertEqual(bucket.unfinished(), [])
            self.assertEqual(bucket.site.codes(), ["200"])
            # Nothing of it stays on the local volume but the store's record.
            left = [p for p in bucket.site.uploads.rglob("*") if p.is_file() and p.stat().st_size >= half]
            self.assertEqual(left, [])

    def test_the_waited_scan_sees_the_whole_file_first_and_the_mail_attaches_it(self):
        from test_upload_actions import SmtpSink
        tmp = Path(self.files)
        (tmp / "mail").mkdir()
        seen = tmp / "seen"
        scanner = tmp / "scan.sh"
        # Clean unless the file holds VIRUS; what it saw is kept for the test.
        scanner.write_text(f'#!/bin/sh\ncat "$1" >> "{seen}"\ngrep -q VIRUS "$1" && exit 1\nexit 0\n')
        scanner.chmod(0o755)
        sink = SmtpSink(tmp / "mail")
        self.addCleanup(sink.close)
        security = {"VirusScan": f"{scanner} %s", "VirusScanWait": "yes", "SendMail": "yes",
                    "MailHost": "127.0.0.1", "MailPort": str(sink.port), "MailTo": "clerk@site.test",
                    "MailFrom": "quaxel@site.test", "MailUUAttFile": "yes"}
        with BucketSite(self, extra={"Security": security}) as bucket:
            clean, other = os.urandom(3000) + b"\r\n.\r\n", b"another clean file"
            # Held files are placed after the parse, each under its own key.
            response = curl(bucket.site.url("s=!QXL_UPLOAD_STATUS"), "-F", f"f=@{source(tmp, 'other.bin', other)}",
                            "-F", f"g=@{source(tmp, 'clean.bin', clean)}")
            self.assertEqual(response.header("Location"), OK + "?s=200")
            self.assertEqual(seen.read_bytes(), other + clean)
            self.assertEqual(bucket.objects(), ["uploads/clean.bin", "uploads/other.bin"])
            self.assertEqual(bucket.body("uploads/clean.bin"), clean)
            self.assertEqual(bucket.body("uploads/other.bin"), other)
            body = sink.messages(1)[0].replace(b"\r\n", b"\n")
            subprocess.run(["uudecode", "-o", str(tmp / "decoded")], input=body, check=True)
            self.assertEqual((tmp / "decoded").read_bytes(), clean)

            response = curl(bucket.site.url("s=!QXL_UPLOAD_STATUS"), "-F",
                            f"f=@{source(tmp, 'bad.bin', b'a VIRUS inside')}")
            self.assertEqual(response.header("Location"), VIOLATION + "?s=985")
            self.assertEqual(bucket.objects(), ["uploads/clean.bin", "uploads/other.bin"])
            self.assertEqual(bucket.objects(".quaxel-claims/"), [])
            self.assertEqual(bucket.site.stored(), [])

    @unittest.skipUnless(receiver_available(), "node and tests/webhook/node_modules needed")
    def test_the_webhook_names_the_object(self):
        data = b"for the site's backend"
        with Receiver() as receiver, BucketSite(self, extra={"Webhook": {
                "Url": receiver.url, "Secret": SECRET, "Outbox": Path(self.files, "outbox")}}) as bucket:
            response = curl(bucket.site.url("s=!QXL_UPLOAD_STATUS"), "-F", f"f=@{source(self.files, 'hook.txt', data)}")
            self.assertEqual(response.header("Location"), OK + "?s=200")
            deliveries = receiver.wait_for(1)
            self.assertEqual(len(deliveries), 1, deliveries)
            self.assertFalse(deliveries[0].get("bad"), deliveries)
            file = deliveries[0]["payload"]["data"]["files"][0]
            self.assertEqual((file["stored_name"], file["path"], file["sha256"]),
                             ("hook.txt", f"s3://{bucket.bucket}/uploads/hook.txt", hashlib.sha256(data).hexdigest()))


if __name__ == "__main__":
    unittest.main()
