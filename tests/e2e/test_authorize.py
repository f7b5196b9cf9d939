# SPDX-License-Identifier: Apache-2.0
"""The site decides who may upload: before the body is stored, quaxel-host's
extension asks [Authorize] Url, signed, with the request's sign-in headers,
and goes on only on {"allow":true}; a refusal is 978, no answer 979 (unless
FailOpen=yes), and nothing is stored either way."""

import json
import socket
import unittest
from pathlib import Path

from authorize_hook import GOOD_COOKIE, SECRET, AuthorizeHook, DemoReceiver
from quaxel_e2e import BOUNDARY, curl, multipart, real_extension
from upload_site import ERROR, OK, VIOLATION, UploadSite


def upload(site, *headers, name=b"report.pdf"):
    body = multipart([(b"f", name, b"%PDF data"), (b"note", None, b"hi")])
    args = ["-H", f"Content-Type: multipart/form-data; boundary={BOUNDARY}"]
    for header in headers:
        args += ["-H", header]
    return curl(site.url("s=!QXL_UPLOAD_STATUS"), *args, data=body)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class AuthorizeTest(unittest.TestCase):
    def site(self, url, **more):
        return UploadSite({"Authorize": {"Url": url, "Secret": SECRET, "Timeout": "1", **more}})

    def test_the_sites_session_cookie_decides(self):
        with AuthorizeHook() as hook, self.site(hook.url) as site:
            allowed = upload(site, f"Cookie: {GOOD_COOKIE}")
            self.assertEqual(allowed.header("location"), OK + "?s=200&note=hi")
            self.assertEqual(site.stored(), ["report.pdf"])
            call = hook.calls[-1]
            self.assertTrue(call["signed"])
            self.assertEqual({k: call[k] for k in ("method", "path", "query", "client_address", "user", "source")},
                             {"method": "POST", "path": "/upload", "query": "s=!QXL_UPLOAD_STATUS",
                              "client_address": "127.0.0.1", "user": None, "source": "form"})
            self.assertEqual(call["headers"], {"Cookie": GOOD_COOKIE})
            self.assertGreater(call["length"], 0)

            refused = upload(site, "Cookie: session=forged", name=b"other.pdf")
            self.assertEqual(refused.header("location"), VIOLATION + "?s=978")
            as_json = upload(site, "Accept: application/json", name=b"other.pdf")
            self.assertEqual(as_json.status, 403)
            answer = json.loads(as_json.body)
            self.assertEqual((answer["code"], answer["message"], answer["site_message"]),
                             ("978", "Refused by the site", "Sign in first"))
            self.assertEqual(site.stored(), ["report.pdf"])
            self.assertEqual(site.codes(), ["200", "978", "978"])
            # The cookie reached the site's call, never a redirect.
            body = multipart([(b"f", b"third.pdf", b"x")])
            echoed = curl(site.url("c=!CREDENTIAL_HTTP_COOKIE&h=!HTTP_COOKIE"), "-H", f"Cookie: {GOOD_COOKIE}",
                          "-H", f"Content-Type: multipart/form-data; boundary={BOUNDARY}", data=body)
            self.assertEqual(echoed.header("location"), OK + "?c=%5BUnavailable%5D&h=%5BUnavailable%5D")
            # A body sent without a length past the read-ahead: the site hears no length.
            body = multipart([(b"f", b"streamed.bin", b"s" * 100_000)])
            streamed = curl(site.url(), "-H", f"Cookie: {GOOD_COOKIE}", "-H", "Transfer-Encoding: chunked",
                            "-H", f"Content-Type: multipart/form-data; boundary={BOUNDARY}", data=body)
            self.assertEqual((streamed.status, hook.calls[-1]["length"]), (302, None))

    def test_a_resumable_upload_is_asked_for_at_creation_and_again_before_it_is_placed(self):
        with AuthorizeHook() as hook, UploadSite({"Authorize": {"Url": hook.url, "Secret": SECRET},
                                                  "Resumable": {"Enable": "yes"}}) as site:
            files = site.url().replace("/upload", "/upload/files")
            tus = ("-H", "Tus-Resumable: 1.0.0")

            def create(cookie):
                return curl(files, "-X", "POST", *tus, "-H", f"Cookie: {cookie}", "-H", "Upload-Length: 4",
                            "-H", "Upload-Metadata: filename cGllY2UudHh0")

            def patch(location, cookie):
                return curl(site.host.url(location), "-X", "PATCH", *tus, "-H", f"Cookie: {cookie}",
                            "-H", "Upload-Offset: 0", "-H", "Content-Type: application/offset+octet-stream",
                            "--data-binary", "data")

            refused = create("session=guessed")
            self.assertEqual(refused.status, 403, refused.text())
            self.assertIn("Refused by the site", refused.text())
            call = hook.calls[-1]
            self.assertEqual((call["source"], call["file_name"], call["length"]), ("resumable", "piece.txt", 4))

            created = create(GOOD_COOKIE)
            self.assertEqual(created.status, 201)
            # The session ended before the last byte: nothing is placed.
            ended = patch(created.header("location"), "session=logged-out")
            self.assertEqual(ended.status, 403, ended.text())
            stored = lambda: [name for name in site.stored() if name != ".resumable"]
            self.assertEqual(stored(), [])

            again = create(GOOD_COOKIE)
            self.assertEqual(patch(again.header("location"), GOOD_COOKIE).status, 204)
            self.assertEqual(stored(), ["piece.txt"])
            self.assertEqual([c for c in site.codes() if c != "200"], ["978", "978"])

    def test_no_answer_refuses_unless_the_site_fails_open(self):
        cases = [("an error status", "status500"), ("not the JSON asked for", "garbage"),
                 ("too slow", "slow"), ("nobody listening", None)]
        for name, mode in cases:
            with self.subTest(name):
                if mode is None:
                    hook, url = None, f"http://127.0.0.1:{closed_port()}/authorize"
                else:
                    hook = AuthorizeHook(mode).__enter__()
                    url = hook.url
                try:
                    with self.site(url) as site:
                        self.assertEqual(upload(site).header("location"), ERROR + "?s=979")
                        as_json = upload(site, "Accept: application/json")
                        self.assertEqual((as_json.status, json.loads(as_json.body)["code"]), (503, "979"))
                        self.assertEqual(site.stored(), [])
                    with self.site(url, FailOpen="yes") as site:
                        self.assertEqual(upload(site).header("location"), OK + "?s=200&note=hi")
                        self.assertEqual(site.stored(), ["report.pdf"])
                finally:
                    if hook:
                        hook.__exit__(None, None, None)


def demo_receiver_available():
    import shutil
    from quaxel_e2e import source_dir
    return shutil.which("node") and Path(source_dir(), "tests", "webhook", "node_modules", "standardwebhooks").is_dir()


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
@unittest.skipUnless(demo_receiver_available(), "node and tests/webhook/node_modules needed")
class ApacheAuthorizeTest(unittest.TestCase):
    """Inside Apache, with the README's own receiver: the site's cookie
    decides."""

    def test_the_readme_receiver_lets_only_signed_in_users_upload(self):
        from apache_server import available
        from apache_suites import apache_for
        if available():
            self.skipTest(available())
        with DemoReceiver() as receiver, UploadSite({"Authorize": {"Url": receiver.url, "Secret": SECRET}},
                                                    server=apache_for("event")) as site:
            self.assertEqual(upload(site, f"Cookie: {GOOD_COOKIE}").header("location"), OK + "?s=200&note=hi")
            self.assertEqual(upload(site, "Cookie: session=guess", name=b"x.pdf").header("location"),
                             VIOLATION + "?s=978")
            answer = json.loads(upload(site, "Accept: application/json", name=b"y.pdf").body)
            self.assertEqual(answer["site_message"], "Sign in first")
            self.assertEqual(site.stored(), ["report.pdf"])


if __name__ == "__main__":
    unittest.main()
