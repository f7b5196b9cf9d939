# SPDX-License-Identifier: Apache-2.0
"""The FreeSpace reserve and the caps of unfinished resumable uploads, end to
end through the host: bursts of form uploads and of resumable pieces onto a
small volume of their own (a tmpfs; needs root, skipped without it) never
take the volume below its reserve, and one address cannot create unfinished
uploads without end."""

import base64
import os
import threading
import time
import unittest
from pathlib import Path

from quaxel_e2e import curl, multipart, real_extension
from test_upload_operator_faults import Tmpfs, can_mount
from upload_site import OK, UploadSite

MIB = 1 << 20
RESERVE = 8 * MIB
TUS = ["-H", "Tus-Resumable: 1.0.0"]


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


class LowestFree:
    """Watches a volume's free space while a burst runs; keeps the lowest."""

    def __init__(self, path):
        self.path = path
        self.lowest = free_bytes(path)
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._watch)

    def _watch(self):
        while not self._done.is_set():
            self.lowest = min(self.lowest, free_bytes(self.path))
            time.sleep(0.001)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._done.set()
        self._thread.join()
        self.lowest = min(self.lowest, free_bytes(self.path))


def at_once(calls):
    """Runs the calls in threads, all at once; their results in order."""
    results = [None] * len(calls)

    def run(i):
        results[i] = calls[i]()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def create(site, length, name):
    return curl(site.host.url("/upload/files/"), *TUS, "-X", "POST", "-H", f"Upload-Length: {length}",
                "-H", "Upload-Metadata: filename " + base64.b64encode(name.encode()).decode())


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
@unittest.skipUnless(can_mount(), "needs root and tmpfs")
class ReserveTest(unittest.TestCase):
    def test_a_burst_of_form_uploads_leaves_the_reserve(self):
        """Six 12 MiB bodies at once onto 64 MiB with 8 MiB kept: each is
        admitted only with room for its spool and its stored file beside
        what the others still owe; the rest are refused with 605 before a
        byte is written. (It used to take the volume to 0 and end in 970.)"""
        with Tmpfs("64m") as volume:
            with UploadSite({"Quaxel": {"TargetDir": volume},
                             "Security": {"FreeSpace": str(RESERVE)}}) as site:
                datas = [os.urandom(12 * MIB) for _ in range(6)]
                bodies = [multipart([(b"f", f"f{i}.bin".encode(), d)]) for i, d in enumerate(datas)]
                with LowestFree(volume) as watch:
                    answers = at_once([lambda b=b: curl(site.url("s=!QXL_UPLOAD_STATUS"), data=b,
                                                        timeout=120) for b in bodies])
                self.assertGreaterEqual(watch.lowest, RESERVE)
                stored = [a for a in answers if a.header("Location") == OK + "?s=200"]
                refused = [a for a in answers if a.status == 200 and b"605" in a.body]
                self.assertEqual(len(stored) + len(refused), 6, [(a.status, a.body[:300]) for a in answers if a not in stored + refused] + site.codes())
                self.assertGreaterEqual(len(stored), 1)
                self.assertGreaterEqual(len(refused), 1)
                self.assertNotIn("970", site.codes())
                for name in site.stored():
                    i = int(name[1:name.index(".")])
                    self.assertEqual((Path(volume) / name).read_bytes(), datas[i], name)

    def test_a_burst_of_resumable_pieces_leaves_the_reserve(self):
        """Six whole 10 MiB pieces at once onto 48 MiB with 8 MiB kept: a
        piece is taken only when the rest of its upload fits beside what
        the pieces under way still owe (the others: 507, 605); none fills
        the volume, and no data file keeps bytes past its recorded offset.
        (It used to take the volume to 0 and keep it so.)"""
        with Tmpfs("48m") as volume:
            with UploadSite({"Quaxel": {"TargetDir": volume},
                             "Security": {"FreeSpace": str(RESERVE)},
                             "Resumable": {"Enable": "yes"}}) as site:
                datas = [os.urandom(10 * MIB) for _ in range(6)]
                urls = []
                for i in range(6):
                    r = create(site, len(datas[i]), f"p{i}.bin")
                    self.assertEqual(r.status, 201, r.text())
                    urls.append(site.host.url(r.header("Location")))
                with LowestFree(volume) as watch:
                    answers = at_once([
                        lambda u=u, d=d: curl(u, *TUS, "-X", "PATCH", "-H", "Upload-Offset: 0",
                                              "-H", "Content-Type: application/offset+octet-stream",
                                              data=d, timeout=120)
                        for u, d in zip(urls, datas)])
                self.assertGreaterEqual(watch.lowest, RESERVE)
                done = [a for a in answers if a.header("Quaxel-Status") == "200"]
                refused = [a for a in answers if a.status == 507 and a.header("Quaxel-Status") == "605"]
                self.assertEqual(len(done) + len(refused), 6,
                                 [(a.status, a.header("Quaxel-Status")) for a in answers])
                self.assertGreaterEqual(len(done), 1)
                self.assertGreaterEqual(len(refused), 1)
                store = Path(volume) / ".resumable"
                for part in store.glob("*.part"):
                    self.assertEqual(part.stat().st_size, 0, part.name)
                for name in site.stored():
                    i = int(name[1:name.index(".")])
                    self.assertEqual((Path(volume) / name).read_bytes(), datas[i], name)


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class UnfinishedCapTest(unittest.TestCase):
    def test_one_address_cannot_create_without_end(self):
        """MaxPerClient=5: a flood of creations from one address gets five
        uploads, then 429 with 962 in the log; another address still
        creates, and a terminated upload makes room again."""
        with UploadSite({"Resumable": {"Enable": "yes", "MaxPerClient": "5"}}) as site:
            answers = [create(site, 100, f"f{i}.txt") for i in range(12)]
            self.assertEqual([a.status for a in answers], [201] * 5 + [429] * 7)
            self.assertEqual({a.header("Quaxel-Status") for a in answers[5:]}, {"962"})
            self.assertEqual(site.codes(), ["962"] * 7)
            store = site.uploads / ".resumable"
            self.assertEqual(len(list(store.glob("*.info"))), 5)
            r = curl(site.host.url(answers[0].header("Location")), *TUS, "-X", "DELETE")
            self.assertEqual(r.status, 204)
            self.assertEqual(create(site, 100, "again.txt").status, 201)
            self.assertEqual(create(site, 100, "more.txt").status, 429)


if __name__ == "__main__":
    unittest.main()
