# SPDX-License-Identifier: Apache-2.0
"""Webhooks end to end: quaxel-host queues an event for every upload result
in its outbox before the client hears the answer, and its deliverer posts it
to a real receiver that verifies every delivery with the Standard Webhooks
reference library; refused deliveries are retried, a crash loses nothing,
events whose retries ran out are kept and can be sent again."""

import hashlib
import re
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from quaxel_e2e import Host, curl, multipart, real_extension
from test_upload_e2e import post
from upload_site import ERROR, OK, VIOLATION, UploadSite
from webhook_receiver import SECRET, Receiver, receiver_available

WEBHOOK_TOOL = Path(real_extension() or ".").parent / "webhook" / "quaxel-webhook"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def with_metrics(run, **options):
    return Host(args=("--metrics", "/metrics"), **options)


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
@unittest.skipUnless(receiver_available(), "node and tests/webhook/node_modules needed")
class WebhookTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="qxoutbox-")
        self.outbox = Path(self.work.name, "outbox")
        self.addCleanup(self.work.cleanup)

    def site(self, url, server=None, **webhook):
        sections = {"Webhook": {"Url": url, "Secret": SECRET, "Outbox": self.outbox, **webhook},
                    "Security": {"RejectExt": ".EXE", "Maxsize": "100000"}}
        return UploadSite(sections, **({"server": server} if server else {}))

    def pending(self):
        """The events not delivered: records of the segments not noted as
        done, and event files of their own."""
        if not self.outbox.exists():
            return []
        ids = [p.stem for p in self.outbox.glob("*.event")]
        for segment in self.outbox.glob("*.events"):
            done_file = segment.with_name(segment.name + ".done")
            done = set(done_file.read_text().split()) if done_file.exists() else set()
            ids += [i for i in re.findall(r"^id (msg_\w+)$", segment.read_text(), flags=re.M) if i not in done]
        return sorted(ids)

    def test_every_result_is_posted_signed_with_what_the_site_needs(self):
        with Receiver() as receiver, self.site(receiver.url) as site:
            body = b"invoice bytes\x00\xff" * 100
            stored = post(site.url("s=!QXL_UPLOAD_STATUS"),
                          multipart([(b"f", b"invoice.pdf", body), (b"comment", None, b"for March")]))
            self.assertEqual(stored.header("location"), OK + "?s=200&comment=for%20March")
            refused = post(site.url("s=!QXL_UPLOAD_STATUS"), multipart([(b"f", b"setup.exe", b"MZ")]))
            self.assertEqual(refused.header("location"), VIOLATION + "?s=975")
            # Refused on its announced length, before the body is read.
            too_large = post(site.url(), multipart([(b"f", b"big.bin", b"x" * 200000)]))
            self.assertIn(b"Maxsize limit reached", too_large.body)

            deliveries = receiver.wait_for(3)
            self.assertEqual(len(deliveries), 3, deliveries)
            self.assertFalse(any(d.get("bad") for d in deliveries), deliveries)
            self.assertEqual(len({d["id"] for d in deliveries}), 3)
            for d in deliveries:
                self.assertRegex(d["id"], r"^msg_[0-9a-f]{32}$")
                self.assertEqual(d["payload"]["type"], "upload.finished")
                self.assertRegex(d["payload"]["timestamp"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            by_code = {d["payload"]["data"]["code"]: d["payload"]["data"] for d in deliveries}
            self.assertEqual(sorted(by_code), ["200", "600", "975"])
            ok = by_code["200"]
            self.assertEqual(ok["message"], "Successful upload")
            self.assertEqual(ok["files"], [{
                "field": "f", "client_name": "invoice.pdf", "stored_name": "invoice.pdf", "size": len(body),
                "sha256": hashlib.sha256(body).hexdigest(), "path": "invoice.pdf", "code": "200",
                "message": "Successful upload"}])
            self.assertEqual(ok["fields"], [{"name": "comment", "value": "for March"}])
            self.assertEqual((ok["user"], ok["client_address"], ok["mount"], ok["source"]),
                             (None, "127.0.0.1", "/upload", "form"))
            ids = {line.split(" - ")[0] for line in site.access_lines()}
            self.assertIn(ok["upload_id"], ids)
            self.assertEqual(by_code["975"]["files"][0]["stored_name"], None)
            self.assertEqual(self.pending(), [])

    def test_a_receiver_that_refuses_hears_each_event_again_until_it_takes_it(self):
        with Receiver(fail=3) as receiver, self.site(receiver.url, server=with_metrics) as site:
            for name in (b"a.txt", b"b.txt"):
                post(site.url(), multipart([(b"f", name, b"data")]))
            deliveries = receiver.wait_for(2, timeout=60)
            self.assertEqual(len(deliveries), 2, deliveries)
            self.assertEqual(len({d["id"] for d in deliveries}), 2)
            self.assertGreater(max(d["attempt"] for d in deliveries), 1)
            log = site.host.log()
            self.assertEqual(len(re.findall(r"webhook: event msg_\w+ to \S+: attempt \d failed \(HTTP 503\); "
                                            r"next in \d+ s", log)), 3, log)
            # The gauges are those of the deliverer's last pass over the outbox.
            deadline = time.monotonic() + 10
            while True:
                metrics = curl(site.host.url("/metrics")).text()
                if "quaxel_webhook_pending_events 0" in metrics or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            self.assertIn('quaxel_webhook_events_total{result="delivered"} 2', metrics)
            self.assertIn('quaxel_webhook_events_total{result="retried"} 3', metrics)
            self.assertIn("quaxel_webhook_pending_events 0", metrics)

    def test_an_event_answered_before_a_crash_is_delivered_after_the_restart(self):
        port = free_port()
        with self.site(f"http://127.0.0.1:{port}/hooks") as site:
            answered = 0
            for i in range(5):
                response = post(site.url(), multipart([(b"f", f"f{i}.txt".encode(), b"data")]))
                answered += response.header("location") == OK
            self.assertEqual(answered, 5)
            site.host.stop(signal.SIGKILL)
            self.assertEqual(len(self.pending()), 5)
            with Receiver(port=port) as receiver:
                site.host.start()
                deliveries = receiver.wait_for(5, timeout=60)
                self.assertEqual(sorted(d["payload"]["data"]["files"][0]["stored_name"] for d in deliveries),
                                 [f"f{i}.txt" for i in range(5)])
                self.assertEqual(self.pending(), [])

    def test_an_event_whose_retries_ran_out_is_kept_and_can_be_sent_again(self):
        port = free_port()
        with self.site(f"http://127.0.0.1:{port}/hooks", RetryFor="1") as site:
            post(site.url(), multipart([(b"f", b"late.txt", b"data")]))
            config = site.run / "config" / "upload.ini"
            deadline = time.monotonic() + 20
            while not list((self.outbox / "failed").glob("*.event")) and time.monotonic() < deadline:
                time.sleep(0.1)
            listing = subprocess.run([str(WEBHOOK_TOOL), str(config), "list"], capture_output=True, text=True)
            self.assertEqual(listing.returncode, 0, listing.stderr)
            self.assertIn("pending: 0", listing.stdout)
            self.assertIn("failed: 1", listing.stdout)
            self.assertIn("Couldn't connect to server", listing.stdout)
            self.assertIn("kept as failed", site.host.log())
            with Receiver(port=port) as receiver:
                resent = subprocess.run([str(WEBHOOK_TOOL), str(config), "resend", "--all-failed"],
                                        capture_output=True, text=True)
                self.assertEqual(resent.returncode, 0, resent.stderr)
                deliveries = receiver.wait_for(1, timeout=30)
                self.assertEqual([d["payload"]["data"]["files"][0]["stored_name"] for d in deliveries], ["late.txt"])

    def test_a_finished_resumable_upload_is_posted_as_resumable(self):
        with Receiver() as receiver, self.site(receiver.url, server=None) as site:
            config = site.run / "config" / "upload.ini"
            config.write_text(config.read_text() + "[Resumable]\nEnable=yes\n")
            tus = ("-H", "Tus-Resumable: 1.0.0")
            created = curl(site.url().replace("/upload", "/upload/files"), "-X", "POST", *tus,
                           "-H", "Upload-Length: 4", "-H", "Upload-Metadata: filename cGllY2UudHh0")
            self.assertEqual(created.status, 201, created.text())
            location = created.header("location")
            if location.startswith("/"):
                location = site.host.url(location)
            patched = curl(location, "-X", "PATCH", *tus, "-H", "Upload-Offset: 0",
                           "-H", "Content-Type: application/offset+octet-stream", "--data-binary", "data")
            self.assertEqual(patched.status, 204, patched.text())
            deliveries = receiver.wait_for(1)
            self.assertEqual(len(deliveries), 1, deliveries)
            data = deliveries[0]["payload"]["data"]
            self.assertEqual((data["code"], data["source"], data["files"][0]["stored_name"], data["files"][0]["size"]),
                             ("200", "resumable", "piece.txt", 4))
            self.assertEqual(data["files"][0]["sha256"], hashlib.sha256(b"data").hexdigest())

    def test_an_upload_whose_event_cannot_be_queued_is_not_answered_stored(self):
        # A file where the outbox folder should be: no event can be written.
        blocker = Path(self.work.name, "not-a-folder")
        blocker.write_text("")
        self.outbox = blocker / "outbox"
        with self.site("http://127.0.0.1:9/hooks") as site:
            response = post(site.url("s=!QXL_UPLOAD_STATUS"), multipart([(b"f", b"kept.txt", b"data")]))
            self.assertEqual(response.header("location"), ERROR + "?s=994")
            self.assertEqual(site.stored(), [])
            self.assertIn("994", site.codes())


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
@unittest.skipUnless(receiver_available(), "node and tests/webhook/node_modules needed")
class ApacheWebhookTest(unittest.TestCase):
    """Inside Apache, under prefork (many children, one of them delivers)
    and event: the same events reach the receiver, each once."""

    def test_each_upload_is_delivered_once_from_apache(self):
        from apache_server import available, give_to_workers
        from apache_suites import apache_for
        if available():
            self.skipTest(available())
        for mpm in ("prefork", "event"):
            with self.subTest(mpm), tempfile.TemporaryDirectory(prefix="qxoutbox-") as work:
                outbox = Path(work, "outbox")
                outbox.mkdir()
                give_to_workers(work)
                with Receiver() as receiver, UploadSite(
                        {"Webhook": {"Url": receiver.url, "Secret": SECRET, "Outbox": outbox}},
                        server=apache_for(mpm)) as site:
                    for i in range(6):
                        response = post(site.url(), multipart([(b"f", f"a{i}.txt".encode(), b"data")]))
                        self.assertEqual(response.header("location"), OK)
                    deliveries = receiver.wait_for(6, timeout=60)
                    time.sleep(1)  # a second delivery of one event would come now
                    deliveries = receiver.deliveries()
                    self.assertFalse(any(d.get("bad") for d in deliveries), deliveries)
                    self.assertEqual(sorted(d["payload"]["data"]["files"][0]["stored_name"] for d in deliveries),
                                     [f"a{i}.txt" for i in range(6)])
                    self.assertEqual(len({d["id"] for d in deliveries}), 6)


if __name__ == "__main__":
    unittest.main()
