"""Several hosts, one store: nginx (deploy/nginx/quaxel.conf) balancing
round-robin over three quaxel-host processes that share one folder: the
target directory, the configuration with its counter, the progress pages."""

import concurrent.futures
import hashlib
import random
import re
import sys
import time
import unittest
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from deployed_site import DeployedSite
from nginx_front import NginxFront, nginx_available
from quaxel_e2e import BOUNDARY, host_binary, multipart, real_extension

HOSTS = 3
CLIENTS = 30
UPLOADS = 300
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


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/install-deps.sh test)")
@unittest.skipUnless(host_binary() and real_extension(), "quaxel-host or the extension is not built")
class SeveralHostsTest(unittest.TestCase):
    def test_three_hosts_share_one_store_without_losing_or_repeating(self):
        with DeployedSite(hosts=HOSTS, args=["--trust-proxy", "127.0.0.1"]) as site, \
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


if __name__ == "__main__":
    unittest.main()
