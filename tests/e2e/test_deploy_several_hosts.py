# SPDX-License-Identifier: Apache-2.0
"""Several hosts, one store: nginx (deploy/nginx/quaxel.conf) balancing
round-robin over three quaxel-host processes that share one folder: the
target directory, the configuration with its counter, the progress pages,
and the unfinished resumable uploads, whose pieces land on any host.

Every case runs twice: on a local folder, and on CephFS with each host in a
mount namespace of its own through its own ceph-fuse client (separate
client caches and lock state, as on separate machines)."""

import base64
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import sys
import tempfile
import time
import unittest
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from ceph_cluster import OwnMounts, ceph_cluster, ceph_unavailable
from cutting_proxy import CuttingProxy
from deployed_site import DeployedSite
from nginx_front import NginxFront, nginx_available
from quaxel_e2e import BOUNDARY, connect, host_binary, multipart, read_response, real_extension
from tus_client import run_tus_client, stored_fingerprints, tus_client_available

HOSTS = 3
CLIENTS = 30
UPLOADS = 300
SAME_NAME = 1000
QUERY = "status=!QXL_UPLOAD_STATUS&stored=!QXL_LOCAL_FILENAME&size=!QXL_LOCAL_FILESIZE&k="


def upload_content(k):
    """Distinct bytes for upload k, of a size from 1 KiB to 96 KiB, laced
    with line ends and dashes."""
    rng = random.Random(k)
    size = rng.randint(1024, 96 * 1024)
    noise = bytearray(rng.randbytes(size))
    for _ in range(size // 512):
        at = rng.randrange(size - 4)
        noise[at:at + 4] = b"\r\n--"
    return f"upload {k}\n".encode() + bytes(noise)


def file_name(k):
    """Half the uploads share one name."""
    return "same.bin" if k % 2 == 0 else f"file-{k}.bin"


class LocalFolder:
    """The hosts share a folder of one machine."""

    # What the file system of the temporary folder lacks (ext4, xfs, btrfs
    # and tmpfs have everything the hosts use).
    fallbacks = []

    def deployed(self, **settings):
        return DeployedSite(hosts=HOSTS, args=["--trust-proxy", "127.0.0.1"], settings=settings)


def holding_a_file(pid, folder, size):
    """Whether the process holds a file of folder open, named or not, with
    more than size bytes in it."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            if (os.readlink(f"/proc/{pid}/fd/{fd}").startswith(f"{folder}/")
                    and os.stat(f"/proc/{pid}/fd/{fd}").st_size > size):
                return True
        except OSError:
            continue
    return False


_share = None


def ceph_share():
    """The test process's own ceph-fuse mount of the test cluster's CephFS."""
    global _share
    if _share is None:
        cluster = ceph_cluster()
        os.chmod(cluster.dir, 0o755)  # nginx workers (nobody) read the progress pages
        _share = cluster.mount(cluster.dir / "mnt" / "share", name="test")
        os.chmod(_share, 0o755)
    return _share


class CephFS:
    """The hosts share one CephFS, each through its own client."""

    # What ceph-fuse (Ceph 16) answers EOPNOTSUPP and EINVAL to.
    fallbacks = ["O_TMPFILE", "renameat2(RENAME_NOREPLACE)"]

    @classmethod
    def setUpClass(cls):
        if ceph_unavailable():
            raise unittest.SkipTest(ceph_unavailable())

    def deployed(self, **settings):
        share = ceph_share()
        store = Path(tempfile.mkdtemp(prefix="site-", dir=share))
        self.addCleanup(shutil.rmtree, store, ignore_errors=True)
        return DeployedSite(hosts=HOSTS, args=["--trust-proxy", "127.0.0.1"], settings=settings,
                            store=store, mounts=OwnMounts(ceph_cluster(), share))


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/install-deps.sh test)")
@unittest.skipUnless(host_binary() and real_extension(), "quaxel-host or the extension is not built")
class SeveralHosts:
    def test_three_hosts_share_one_store_without_losing_or_repeating(self):
        with self.deployed() as site, \
                NginxFront(site.ports, site.progress) as front:

            def upload(k):
                body = multipart([(b"file", file_name(k).encode(), upload_content(k))])
                # Each client has its own address and sends its uploads in turn.
                conn = front.connection(source=f"127.0.1.{k % CLIENTS + 1}")
                try:
                    conn.request("POST", f"/upload?{QUERY}{k}", body=body, headers={
                        "Content-Type": f"multipart/form-data; boundary={BOUNDARY}"})
                    response = conn.getresponse()
                    response.read()
                    return k, response.status, response.getheader("Location")
                finally:
                    conn.close()

            started = time.monotonic()
            with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
                results = list(pool.map(upload, range(UPLOADS)))
            elapsed = time.monotonic() - started
            stored = site.stored()

            sent = {k: upload_content(k) for k in range(UPLOADS)}
            numbers = []
            for k, status, location in results:
                with self.subTest(upload=k):
                    self.assertEqual(status, 302)
                    url = urlsplit(location)
                    self.assertEqual(url.path, "/ok.html")
                    fields = parse_qs(url.query)
                    # The redirect is this upload's: its own query value,
                    # its size, and a file that holds exactly its bytes.
                    self.assertEqual((fields["k"], fields["status"], fields["size"]),
                                     ([str(k)], ["200"], [str(len(sent[k]))]))
                    path = Path(fields["stored"][0])
                    self.assertEqual(path.parent, site.uploads)
                    match = re.fullmatch(r"upl(\d+)-(.+)", path.name)
                    self.assertEqual(match.group(2), file_name(k))
                    numbers.append(int(match.group(1)))
                    self.assertEqual(path.read_bytes(), sent[k])

            # No number twice, none skipped, and the counter kept every step.
            self.assertEqual(sorted(numbers), list(range(1, UPLOADS + 1)))
            self.assertEqual(site.setting("Counter"), str(UPLOADS))
            # Nothing else in the folder: no spool left, no stray file.
            self.assertEqual(len(stored), UPLOADS, [n for n in stored if not n.startswith("upl")])
            digests = {hashlib.sha256(data).digest() for data in sent.values()}
            self.assertEqual({hashlib.sha256((site.uploads / n).read_bytes()).digest() for n in stored},
                             digests)
            self.assertEqual(site.access_codes(), ["200"] * UPLOADS)
            # Round-robin: every host took its share.
            per_host = [len(re.findall(r'"POST /upload\?', host.log())) for host in site.hosts]
            self.assertEqual(sum(per_host), UPLOADS)
            self.assertTrue(all(count > 0 for count in per_host), per_host)
            print(f"\n{UPLOADS} uploads from {CLIENTS} clients over {HOSTS} hosts in {elapsed:.1f} s; "
                  f"per host {per_host}; {sum(map(len, sent.values()))} bytes", file=sys.stderr)
            # The stand-ins the file system needed: each named once per host.
            for host in site.hosts:
                notes = [line for line in host.stderr().splitlines() if line.startswith("quaxel: ")]
                taken = sorted(re.search(r": no ([^:]+):", line).group(1) for line in notes)
                self.assertEqual(taken, self.fallbacks, notes)
            print("\n".join(notes), file=sys.stderr)

    def test_uploads_of_one_name_on_every_host_store_it_once(self):
        """Names as sent, without numbers: the hosts race for one name.
        Exactly one upload is stored, whole; every other gets 940 and leaves
        nothing behind."""
        with self.deployed(PrefixFiles="no") as site, NginxFront(site.ports, site.progress) as front:
            def content(k):
                return f"upload {k}\n".encode() + random.Random(k).randbytes(20_000)

            def upload(k):
                conn = front.connection(source=f"127.0.1.{k % CLIENTS + 1}")
                try:
                    conn.request("POST", f"/upload?status=!QXL_UPLOAD_STATUS&k={k}",
                                 body=multipart([(b"file", b"same.bin", content(k))]),
                                 headers={"Content-Type": f"multipart/form-data; boundary={BOUNDARY}"})
                    response = conn.getresponse()
                    response.read()
                    return k, response.status, parse_qs(urlsplit(response.getheader("Location") or "").query)
                finally:
                    conn.close()

            with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
                results = list(pool.map(upload, range(SAME_NAME)))
            codes = sorted(fields.get("status", ["?"])[0] for _, _, fields in results)
            self.assertEqual(codes, ["200"] + ["940"] * (SAME_NAME - 1))
            [winner] = [k for k, _, fields in results if fields["status"] == ["200"]]
            self.assertEqual({status for _, status, _ in results}, {302})
            self.assertEqual(site.stored(), ["same.bin"])
            self.assertEqual((site.uploads / "same.bin").read_bytes(), content(winner))
            self.assertEqual(sorted(site.access_codes()), ["200"] + ["940"] * (SAME_NAME - 1))
            per_host = [len(re.findall(r'"POST /upload\?', host.log())) for host in site.hosts]
            self.assertTrue(all(count > 0 for count in per_host), per_host)

    def test_a_host_killed_mid_upload_leaves_nothing_that_looks_stored(self):
        """kill -9 of a host while a body comes in: no stored name; where the
        file system has unnamed files, nothing at all (the file being written
        has no name), else its spool file, marked and swept once stale by an
        upload on another host, which is stored under the next number."""
        data = os.urandom(32 << 20)
        body = multipart([(b"file", b"big.bin", data)])
        with self.deployed() as site:
            victim = site.hosts[0]
            sock = connect(victim.port)
            sock.sendall(f"POST /upload HTTP/1.1\r\nHost: t\r\n"
                         f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
                         f"Content-Length: {len(body)}\r\n\r\n".encode() + body[:len(body) // 2])
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                spooled = holding_a_file(victim.process.pid, site.uploads.resolve(), 8 << 20)
                if spooled:
                    break
                time.sleep(0.05)
            self.assertTrue(spooled, sorted(site.uploads.iterdir()))
            victim.process.kill()
            victim.process.wait()
            sock.close()
            left = sorted(site.uploads.iterdir())
            self.assertTrue(all(p.name.startswith("~qxl") for p in left), left)
            self.assertEqual(bool(left), "O_TMPFILE" in self.fallbacks, left)
            for path in left:
                self.assertEqual(os.getxattr(path, "user.quaxel.spool"), b"1", path)
                stale = time.time() - 2 * 3600
                os.utime(path, (stale, stale))

            conn = connect(site.hosts[1].port)
            small = multipart([(b"file", b"after.txt", b"after the crash")])
            conn.sendall(f"POST /upload?status=!QXL_UPLOAD_STATUS HTTP/1.1\r\nHost: t\r\n"
                         f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
                         f"Content-Length: {len(small)}\r\nConnection: close\r\n\r\n".encode() + small)
            answer, _ = read_response(conn)
            conn.close()
            self.assertIn("status=200", answer.header("Location"))
            self.assertEqual(site.stored(), ["upl1-after.txt"])
            self.assertEqual(site.setting("Counter"), "1")


RESUMED = 12          # uploads sent in pieces, each piece on a connection of its own
PIECES = 4
CLIENT_MIB = 24       # the tus-js-client upload cut off and resumed, in 1 MiB pieces


def tus_request(front, method, path, headers=None, body=None):
    """One request through nginx on a new connection (so round-robin picks
    the host): (status, headers with lower-case names)."""
    conn = front.connection()
    try:
        conn.request(method, path, body=body, headers={"Tus-Resumable": "1.0.0", **(headers or {})})
        response = conn.getresponse()
        response.read()
        return response.status, {k.lower(): v for k, v in response.getheaders()}
    finally:
        conn.close()


def hosts_of(site, upload_path):
    """Which hosts (by index) answered a PATCH of the upload."""
    return {i for i, host in enumerate(site.hosts) if f'"PATCH {upload_path} ' in host.log()}


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/install-deps.sh test)")
@unittest.skipUnless(host_binary() and real_extension(), "quaxel-host or the extension is not built")
class SeveralHostsResumable:
    def site(self):
        site = self.deployed()
        text = site.config.read_text()
        self.assertIn("\nEnable=no\n", text)
        site.config.write_text(text.replace("\nEnable=no\n", "\nEnable=yes\n"))
        return site

    def test_pieces_of_one_upload_land_on_any_host(self):
        with self.site() as site, NginxFront(site.ports, site.progress) as front:
            def upload(k):
                data = upload_content(k)
                name = base64.b64encode(file_name(k).encode()).decode()
                status, headers = tus_request(front, "POST", f"/upload/files/?k={k}&stored=!QXL_LOCAL_FILENAME",
                                              {"Upload-Length": str(len(data)), "Upload-Metadata": f"filename {name}"})
                self.assertEqual(status, 201)
                path = headers["location"]
                step = -(-len(data) // PIECES)
                for offset in range(0, len(data), step):
                    status, headers = tus_request(front, "PATCH", path, {
                        "Upload-Offset": str(offset), "Content-Type": "application/offset+octet-stream"},
                        data[offset:offset + step])
                    self.assertEqual(status, 204)
                return k, path, headers

            with concurrent.futures.ThreadPoolExecutor(6) as pool:
                results = list(pool.map(upload, range(RESUMED)))
            numbers, spread = [], 0
            for k, path, headers in results:
                with self.subTest(upload=k):
                    self.assertEqual(headers["quaxel-status"], "200")
                    stored = Path(parse_qs(urlsplit(headers["quaxel-result-url"]).query)["stored"][0])
                    self.assertEqual(stored.name, headers["quaxel-stored-name"])
                    self.assertEqual(stored.read_bytes(), upload_content(k))
                    numbers.append(int(re.fullmatch(r"upl(\d+)-.+", stored.name).group(1)))
                    spread += len(hosts_of(site, path)) > 1
            # One number each, none twice; every upload ended once.
            self.assertEqual(sorted(numbers), list(range(1, RESUMED + 1)))
            self.assertEqual(site.access_codes(), ["200"] * RESUMED)
            # Round-robin under parallel clients: most uploads had pieces on
            # several hosts, and every host took pieces.
            self.assertGreaterEqual(spread, RESUMED // 2)
            per_host = [host.log().count('"PATCH /upload/files/') for host in site.hosts]
            self.assertTrue(all(count > 0 for count in per_host), per_host)
            self.assertEqual(list((site.uploads / ".resumable").glob("*.part")), [])

    def test_a_piece_still_held_on_one_host_is_taken_over_from_another(self):
        with self.site() as site:
            first, second = site.hosts[0], site.hosts[1]
            conn = connect(first.port)
            name = base64.b64encode(b"race.bin").decode()
            conn.sendall((f"POST /upload/files/ HTTP/1.1\r\nHost: t\r\nTus-Resumable: 1.0.0\r\n"
                          f"Upload-Length: 600000\r\nUpload-Metadata: filename {name}\r\n"
                          "Content-Length: 0\r\n\r\n").encode())
            created, _ = read_response(conn)
            path = created.header("Location")
            # One host receives a piece that goes silent halfway (larger than
            # a host reads whole before the call, so the extension holds the
            # upload); the client resumes on the other host, whose HEAD ends
            # the first host's request and tells what it kept.
            conn.sendall((f"PATCH {path} HTTP/1.1\r\nHost: t\r\nTus-Resumable: 1.0.0\r\n"
                          "Content-Type: application/offset+octet-stream\r\nUpload-Offset: 0\r\n"
                          "Content-Length: 600000\r\n\r\n").encode() + b"A" * 300000)
            part = site.uploads / ".resumable" / (path.rsplit("/", 1)[1] + ".part")
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and (not part.exists() or part.stat().st_size < 300000):
                time.sleep(0.05)
            other = connect(second.port)
            other.sendall((f"HEAD {path} HTTP/1.1\r\nHost: t\r\nTus-Resumable: 1.0.0\r\n"
                           "Connection: close\r\n\r\n").encode())
            head, _ = read_response(other)
            other.close()
            self.assertEqual((head.status, head.header("Upload-Offset")), (200, "300000"))
            conn.settimeout(20)
            try:
                self.assertEqual(conn.recv(65536), b"")
            except ConnectionResetError:
                pass
            conn.close()
            other = connect(second.port)
            other.sendall((f"PATCH {path} HTTP/1.1\r\nHost: t\r\nTus-Resumable: 1.0.0\r\n"
                           "Content-Type: application/offset+octet-stream\r\nUpload-Offset: 300000\r\n"
                           "Content-Length: 300000\r\nConnection: close\r\n\r\n").encode() + b"B" * 300000)
            finished, _ = read_response(other)
            other.close()
            self.assertEqual((finished.status, finished.header("Quaxel-Status")), (204, "200"))
            self.assertEqual((site.uploads / finished.header("Quaxel-Stored-Name")).read_bytes(),
                             b"A" * 300000 + b"B" * 300000)

    @unittest.skipIf(tus_client_available(), tus_client_available())
    def test_a_cut_upload_resumes_on_other_hosts(self):
        with self.site() as site, NginxFront(site.ports, site.progress) as front, \
                tempfile.TemporaryDirectory(prefix="qxtus-") as tmp:
            source = Path(tmp, "film.bin")
            source.write_bytes(os.urandom(CLIENT_MIB << 20))
            storage = Path(tmp, "tus-urls.json")
            with CuttingProxy(front.port, cut=int((CLIENT_MIB << 20) * 0.6)) as proxy:
                endpoint = f"https://localhost:{proxy.port}/upload/files/"
                cut = run_tus_client(endpoint, source, storage, chunk_size=1 << 20, ca=front.cert, retry=False)
                self.assertEqual(cut.returncode, 1, cut)
                [url] = stored_fingerprints(storage)
                resumed = run_tus_client(endpoint, source, storage, chunk_size=1 << 20, ca=front.cert)
            self.assertEqual(resumed.returncode, 0, resumed)
            self.assertEqual(resumed.last("resumed")["url"], url)
            success = resumed.last("success")
            self.assertEqual(success["headers"]["quaxel-status"], "200")
            stored = site.uploads / success["headers"]["quaxel-stored-name"]
            self.assertEqual(stored.read_bytes(), source.read_bytes())
            self.assertEqual(site.access_codes(), ["200"])
            self.assertEqual(site.setting("Counter"), "1")
            self.assertEqual(hosts_of(site, urlsplit(url).path), {0, 1, 2})


class SeveralHostsOnLocalFolderTest(LocalFolder, SeveralHosts, unittest.TestCase):
    pass


class SeveralHostsOnCephFSTest(CephFS, SeveralHosts, unittest.TestCase):
    pass


class SeveralHostsResumableOnLocalFolderTest(LocalFolder, SeveralHostsResumable, unittest.TestCase):
    pass


class SeveralHostsResumableOnCephFSTest(CephFS, SeveralHostsResumable, unittest.TestCase):
    pass


if __name__ == "__main__":
    unittest.main()
