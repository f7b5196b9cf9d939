# SPDX-License-Identifier: Apache-2.0
"""Resumable Uploads for HTTP (the IETF draft) against quaxel-host: a client
of the test's own, written from the draft's message examples, speaks
interop 7 and 8 on a plain socket (creation with 104, a cut, HEAD, PATCH of
application/partial-upload, the form's redirect at the end); the
differences between interop versions 3 to 8 as a table; the 104 rule
toward a trusted front; digests, 409 with its problem JSON, Upload-Limit,
DELETE; and tus-js-client's IETF mode (interop 5 and 6), cut and resumed,
on the host and behind nginx (whose 1.22 must never see a 104)."""

import base64
import hashlib
import json
import os
import socket
import tempfile
import time
import unittest
from pathlib import Path

from apache_server import available as apache_missing
from apache_suites import apache_for
from nginx_front import NginxFront, nginx_available
from quaxel_e2e import BOUNDARY, Host, Response, curl, multipart, real_extension
from test_resumable_uploads import RESUMABLE, SIZE, ResumableSite, counter, records
from tus_client import tus_client_available
from upload_site import UploadSite

OK_URL = "http://site.test/ok.html"


class Exchange:
    """One connection: sends a request head and body in pieces, reads every
    response on it in order, the informational ones included."""

    def __init__(self, port, bind=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if bind:
            self.sock.bind((bind, 0))
        self.sock.settimeout(15)
        self.sock.connect(("127.0.0.1", port))
        self.buffer = b""

    def send_head(self, method, path, headers):
        lines = [f"{method} {path} HTTP/1.1", "Host: 127.0.0.1"]
        lines += [f"{name}: {value}" for name, value in headers.items()]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))

    def send(self, data):
        self.sock.sendall(data)

    def response(self):
        """The next response: (Response); a 1xx has no body."""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError(f"connection closed before a header: {self.buffer!r}")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        _, status, *reason = lines[0].split(" ", 2)
        headers = [tuple(p.strip() for p in line.split(":", 1)) for line in lines[1:] if ":" in line]
        response = Response(int(status), headers, b"", reason[0] if reason else "")
        length = response.header("Content-Length")
        if response.status >= 200 and length:
            while len(self.buffer) < int(length):
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise AssertionError("connection closed inside a body")
                self.buffer += chunk
            response.body, self.buffer = self.buffer[:int(length)], self.buffer[int(length):]
        return response

    def final(self):
        """Every response up to the final one: (informational list, final)."""
        interim = []
        while True:
            response = self.response()
            if response.status >= 200:
                return interim, response
            interim.append(response)

    def close(self):
        self.sock.close()


def request(port, method, path, headers, body=b""):
    exchange = Exchange(port)
    try:
        if body or method in ("POST", "PATCH", "PUT"):
            headers = {**headers, "Content-Length": str(len(body))}
        exchange.send_head(method, path, headers)
        exchange.send(body)
        return exchange.final()
    finally:
        exchange.close()


def digest(data):
    return "sha-256=:" + base64.b64encode(hashlib.sha256(data).digest()).decode() + ":"


def wait_for_offset(store, least):
    """The offset the store records once the server has seen a cut."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        kept = [int(r["offset"]) for r in records(store).values()]
        if kept and kept[0] >= least:
            return kept[0]
        time.sleep(0.1)
    raise AssertionError(f"no offset of {least} recorded: {records(store)}")


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class IetfClientTest(ResumableSite, unittest.TestCase):

    def test_interop_7_and_8_creation_with_104_cut_head_and_append_end_in_the_forms_redirect(self):
        data = os.urandom(300000)
        for version in ("7", "8"):
            with self.subTest(interop=version), self.site({"Security": {"Maxsize": "1000000"}}) as site:
                port = site.host.port
                # The draft's example A: the whole representation in one
                # request, Upload-Complete: ?1; the connection drops midway.
                post = Exchange(port)
                post.send_head("POST", "/upload?s=!QXL_UPLOAD_STATUS&n=!QXL_REMOTE_FILENAME", {
                    "Upload-Draft-Interop-Version": version, "Upload-Complete": "?1",
                    "Content-Length": str(len(data)), "Upload-Length": str(len(data)),
                    "Content-Disposition": 'attachment; filename="clip.mov"',
                    "Content-Type": "video/quicktime"})
                announced = post.response()
                self.assertEqual(announced.status, 104)
                self.assertEqual(announced.reason, "Upload Resumption Supported")
                self.assertEqual(announced.header("Upload-Draft-Interop-Version"), version)
                self.assertRegex(announced.header("Upload-Limit"), r"^max-size=999999, max-age=86[34][0-9][0-9]$")
                location = announced.header("Location")
                self.assertRegex(location, r"^/upload/files/[0-9a-f]{32}$")
                post.send(data[:120000])
                post.close()
                store = site.uploads / ".resumable"
                self.assertEqual(wait_for_offset(store, 120000), 120000)

                # Offset retrieval.
                _, head = request(port, "HEAD", location, {"Upload-Draft-Interop-Version": version})
                self.assertEqual(head.status, 204)
                self.assertEqual((head.header("Upload-Offset"), head.header("Upload-Complete")), ("120000", "?0"))
                self.assertEqual(head.header("Cache-Control"), "no-store")
                self.assertRegex(head.header("Upload-Limit"), r"^max-size=999999, max-age=86[34][0-9][0-9]$")

                # An append at the wrong offset: 409, the right offset and
                # the problem type, nothing kept.
                append = {"Upload-Draft-Interop-Version": version, "Upload-Complete": "?0",
                          "Content-Type": "application/partial-upload"}
                _, wrong = request(port, "PATCH", location, {**append, "Upload-Offset": "100"}, data[100:200])
                self.assertEqual((wrong.status, wrong.header("Upload-Offset")), (409, "120000"))
                self.assertEqual(wrong.header("Upload-Complete"), "?0")
                self.assertEqual(wrong.header("Content-Type"), "application/problem+json")
                problem = json.loads(wrong.body)
                self.assertEqual(problem["type"],
                                 "https://iana.org/assignments/http-problem-types#mismatching-upload-offset")
                self.assertEqual((problem["expected-offset"], problem["provided-offset"]), (120000, 100))

                # A middle part, then the last, which hears the form's answer.
                _, middle = request(port, "PATCH", location, {**append, "Upload-Offset": "120000"},
                                    data[120000:200000])
                self.assertEqual((middle.status, middle.header("Upload-Complete")), (204, "?0"))
                _, last = request(port, "PATCH", location,
                                  {**append, "Upload-Offset": "200000", "Upload-Complete": "?1"}, data[200000:])
                self.assertEqual(last.status, 303, last.text())
                self.assertEqual(last.header("Upload-Complete"), "?1")
                self.assertEqual(last.header("Location"), OK_URL + "?s=200&n=clip.mov")
                self.assertEqual((site.uploads / "upl42-clip.mov").read_bytes(), data)
                self.assertEqual(site.codes(), ["200"])
                self.assertEqual(counter(site), "42")

                # A client that lost that answer hears it again.
                _, again = request(port, "PATCH", location,
                                   {**append, "Upload-Offset": str(len(data)), "Upload-Complete": "?1"})
                self.assertEqual((again.status, again.header("Location")), (303, OK_URL + "?s=200&n=clip.mov"))
                _, head = request(port, "HEAD", location, {"Upload-Draft-Interop-Version": version})
                self.assertEqual((head.header("Upload-Complete"), head.header("Upload-Offset")), ("?1", "300000"))
                self.assertEqual(site.codes(), ["200"])

    def test_a_form_post_made_resumable_ends_in_the_forms_own_answer(self):
        # A form's multipart body, cut and resumed: parsed once it is whole,
        # its fields and files as a form upload's.
        picture = os.urandom(200000)
        body = multipart([(b"note", None, b"from the phone"), (b"photo", b"cat.jpg", picture)])
        with self.site() as site:
            port = site.host.port
            post = Exchange(port)
            post.send_head("POST", "/upload?s=!QXL_UPLOAD_STATUS&n=!QXL_REMOTE_FILENAME", {
                "Upload-Draft-Interop-Version": "8", "Upload-Complete": "?1", "Content-Length": str(len(body)),
                "Content-Type": "multipart/form-data; boundary=" + BOUNDARY})
            location = post.response().header("Location")
            post.send(body[:90000])
            post.close()
            kept = wait_for_offset(site.uploads / ".resumable", 90000)
            _, last = request(port, "PATCH", location, {
                "Upload-Draft-Interop-Version": "8", "Upload-Complete": "?1", "Upload-Offset": str(kept),
                "Content-Type": "application/partial-upload"}, body[kept:])
            self.assertEqual((last.status, last.header("Upload-Complete")), (303, "?1"), last.text())
            self.assertEqual(last.header("Location"), OK_URL + "?s=200&n=cat.jpg&note=from%20the%20phone")
            self.assertEqual((site.uploads / "upl42-cat.jpg").read_bytes(), picture)
            self.assertEqual(site.codes(), ["200"])
            self.assertFalse(list((site.uploads / ".resumable").glob("*.part")))

    def test_progress_104s_tell_offsets_the_store_already_keeps(self):
        data = os.urandom(10 * 262144)
        # (interop version, with a Content-Digest, progress expected): a
        # digest makes the content count whole or not at all; interop 6 has
        # no progress.
        for version, with_digest, expected in (("8", False, True), ("7", False, True),
                                               ("8", True, False), ("6", False, False)):
            with self.subTest(interop=version, digest=with_digest), self.site() as site:
                store = site.uploads / ".resumable"
                post = Exchange(site.host.port)
                headers = {"Upload-Draft-Interop-Version": version, "Upload-Complete": "?1",
                           "Content-Length": str(len(data)), "Upload-Length": str(len(data)),
                           "Content-Disposition": 'attachment; filename="clip.mov"', "Accept": "application/json"}
                if with_digest:
                    headers["Content-Digest"] = digest(data)
                post.send_head("POST", "/upload", headers)
                self.assertEqual(post.response().status, 104)
                told, final = [], None
                post.sock.settimeout(0.02)
                # The content comes over about 2.5 s; each 104 is checked as it arrives.
                for at in range(0, len(data), 262144):
                    post.send(data[at:at + 262144])
                    time.sleep(0.25)
                    while True:
                        try:
                            answer = post.response()
                        except (socket.timeout, TimeoutError):
                            break
                        if answer.status >= 200:
                            final = answer
                            break
                        self.assertEqual(answer.status, 104, answer)
                        offset = int(answer.header("Upload-Offset"))
                        self.assertLessEqual(offset, at + 262144)
                        self.assertGreaterEqual(int(next(iter(records(store).values()))["offset"]), offset)
                        told.append(offset)
                post.sock.settimeout(15)
                if final is None:
                    interim, final = post.final()
                    told += [int(r.header("Upload-Offset")) for r in interim]
                post.close()
                self.assertEqual(told, sorted(told))
                self.assertEqual(bool(told), expected, told)
                self.assertTrue(all(0 < t < len(data) for t in told), told)
                self.assertEqual((final.status, json.loads(final.body)["code"]), (200, "200"), final)
                self.assertEqual((site.uploads / final.header("Quaxel-Stored-Name")).read_bytes(), data)

    def test_careful_creation_without_a_104_and_a_json_answer(self):
        # A browser cannot see a 1xx: it creates with no content and
        # Upload-Complete: ?0 and learns the resource from the 201.
        with self.site() as site:
            port = site.host.port
            interim, created = request(port, "POST", "/upload", {
                "Upload-Complete": "?0", "Upload-Length": "11", "Accept": "application/json",
                "Content-Disposition": "attachment; filename=notes.txt"})
            self.assertEqual(interim, [])  # no version named: no 104
            # Nor does the offset retrieval name one.
            _, head = request(port, "HEAD", created.header("Location"), {})
            self.assertEqual((head.status, head.header("Upload-Offset")), (204, "0"))
            self.assertEqual((created.status, created.header("Upload-Complete")), (201, "?0"))
            self.assertEqual(created.header("Upload-Offset"), "0")
            location = created.header("Location")
            headers = {"Upload-Complete": "?1", "Upload-Offset": "0", "Accept": "application/json",
                       "Content-Type": "application/partial-upload", "Content-Digest": digest(b"hello world")}
            _, done = request(port, "PATCH", location, headers, b"hello world")
            self.assertEqual((done.status, done.header("Upload-Complete")), (200, "?1"), done.text())
            self.assertEqual(done.header("Content-Type"), "application/json")
            answer = json.loads(done.body)
            self.assertEqual(answer["files"][0]["stored_name"], "upl42-notes.txt", answer)
            self.assertEqual((site.uploads / "upl42-notes.txt").read_bytes(), b"hello world")

    def test_an_upload_whose_data_file_lost_bytes_is_ended_not_moved_back(self):
        # An offset once told never goes back: bytes the store lost (a
        # volume restored from an older copy) end the upload, whichever
        # request finds it.
        for finder in ("HEAD", "PATCH"):
            with self.subTest(finder=finder), self.site() as site:
                port = site.host.port
                common = {"Upload-Draft-Interop-Version": "8"}
                _, created = request(port, "POST", "/upload", {
                    **common, "Upload-Complete": "?0", "Upload-Length": "1000",
                    "Content-Disposition": "attachment; filename=notes.txt"}, b"x" * 600)
                self.assertEqual((created.status, created.header("Upload-Offset")), (201, "600"))
                location = created.header("Location")
                part = site.uploads / ".resumable" / (location.rsplit("/", 1)[1] + ".part")
                os.truncate(part, 400)
                if finder == "HEAD":
                    _, found = request(port, "HEAD", location, common)
                else:
                    _, found = request(port, "PATCH", location, {
                        **common, "Upload-Complete": "?1", "Upload-Offset": "600",
                        "Content-Type": "application/partial-upload"}, b"y" * 400)
                self.assertEqual(found.status, 410, found)
                self.assertEqual(list((site.uploads / ".resumable").glob(location.rsplit("/", 1)[1] + ".*")), [])
                _, after = request(port, "HEAD", location, common)
                self.assertEqual(after.status, 404)
                self.assertFalse((site.uploads / "upl42-notes.txt").exists())

    def test_what_differs_between_interop_versions(self):
        # (version, creation's completeness field, append's content type
        # needed, Upload-Limit on the 201 with an expiry of an hour)
        cases = [
            ("3", ("Upload-Incomplete", "?1"), False, None),
            ("4", ("Upload-Complete", "?0"), False, None),
            ("5", ("Upload-Complete", "?0"), False, None),
            ("6", ("Upload-Complete", "?0"), True, r"^max-size=99, expires=3[56][0-9][0-9]$"),
            ("7", ("Upload-Complete", "?0"), True, r"^max-size=99, max-age=3[56][0-9][0-9]$"),
            ("8", ("Upload-Complete", "?0"), True, r"^max-size=99, max-age=3[56][0-9][0-9]$"),
        ]
        with self.site({"Security": {"Maxsize": "100"}, "Resumable": {"Expiry": "3600"}}) as site:
            port = site.host.port
            for version, (field, incomplete), needs_type, limit in cases:
                with self.subTest(interop=version):
                    creation = {"Upload-Draft-Interop-Version": version, field: incomplete,
                                "Upload-Length": "4", "Content-Disposition": f'attachment; filename="v{version}.txt"'}
                    interim, created = request(port, "POST", "/upload", creation)
                    self.assertEqual([r.status for r in interim], [104])
                    self.assertEqual((created.status, created.header(field)), (201, incomplete), created.text())
                    for answer in (interim[0], created):
                        if limit is None:
                            self.assertIsNone(answer.header("Upload-Limit"))
                        else:
                            self.assertRegex(answer.header("Upload-Limit"), limit)
                    location = created.header("Location")
                    complete = "?0" if field == "Upload-Incomplete" else "?1"
                    append = {"Upload-Draft-Interop-Version": version, field: complete, "Upload-Offset": "0"}
                    if needs_type:
                        _, untyped = request(port, "PATCH", location, append, b"data")
                        self.assertEqual(untyped.status, 415)
                    typed = {**append, "Content-Type": "application/partial-upload"}
                    _, wrong = request(port, "PATCH", location, {**typed, "Upload-Offset": "2"}, b"ta")
                    self.assertEqual(wrong.status, 409)
                    self.assertEqual(wrong.header("Content-Type"),
                                     "application/problem+json" if needs_type else "text/plain; charset=utf-8")
                    _, done = request(port, "PATCH", location,
                                      {**append, "Content-Type": "application/partial-upload"}, b"data")
                    self.assertEqual((done.status, done.header(field)), (303, complete), done.text())
                    self.assertEqual((site.uploads / f"upl{41 + int(version) - 2}-v{version}.txt").read_bytes(), b"data")
            # A version not spoken here gets no 104, the newest details.
            interim, created = request(port, "POST", "/upload", {
                "Upload-Draft-Interop-Version": "99", "Upload-Complete": "?0", "Upload-Length": "4",
                "Content-Disposition": 'attachment; filename="new.txt"'})
            self.assertEqual((interim, created.status, created.header("Upload-Complete")), ([], 201, "?0"))
            _, options = request(port, "OPTIONS", "/upload", {"Upload-Draft-Interop-Version": "8"})
            self.assertEqual(options.header("Upload-Limit"), "max-size=99, max-age=3600")

    def test_refusals_limits_digests_and_cancellation(self):
        with self.site({"Security": {"Maxsize": "1000", "RejectExt": ".EXE"}}) as site:
            port = site.host.port
            v8 = {"Upload-Draft-Interop-Version": "8"}

            def create(name, length=10, **extra):
                return request(port, "POST", "/upload", {**v8, "Upload-Complete": "?0", "Upload-Length": str(length),
                                                         "Content-Disposition": f'attachment; filename="{name}"',
                                                         **extra})

            # (case, answer's status, its Upload-Complete)
            cases = [
                ("past Maxsize", create("big.bin", 1000), 413, "?1"),
                ("refused type", create("a.exe"), 415, "?1"),
                ("no length at all", request(port, "POST", "/upload", {**v8, "Upload-Complete": "?0"}), 411, "?0"),
                ("lengths that disagree", request(port, "POST", "/upload", {
                    **v8, "Upload-Complete": "?1", "Upload-Length": "5"}, b"abc"), 400, "?0"),
            ]
            for name, (interim, response), status, complete in cases:
                with self.subTest(name):
                    self.assertEqual((response.status, response.header("Upload-Complete")), (status, complete),
                                     response.text())
                    self.assertEqual(interim, [])  # refused before any resource exists
            self.assertEqual(create("big.bin", 1000)[1].header("Upload-Limit"), "max-size=999")

            _, created = create("keep.txt")
            location = created.header("Location")
            append = {**v8, "Content-Type": "application/partial-upload", "Upload-Complete": "?0"}
            # A part whose Content-Digest does not match is not kept.
            _, bad = request(port, "PATCH", location, {**append, "Upload-Offset": "0", "Content-Digest": digest(b"other")},
                             b"hello")
            self.assertEqual((bad.status, bad.header("Upload-Offset")), (400, "0"))
            _, good = request(port, "PATCH", location, {**append, "Upload-Offset": "0", "Content-Digest": digest(b"hello")},
                              b"hello")
            self.assertEqual((good.status, good.header("Upload-Offset")), (204, "5"))
            _, other = request(port, "PATCH", location, {**append, "Upload-Offset": "5", "Upload-Length": "11"}, b"x")
            self.assertEqual((other.status, other.header("Content-Type")), (400, "application/problem+json"))
            # Past the length: refused, and the resource is gone.
            _, past = request(port, "PATCH", location, {**append, "Upload-Offset": "5"}, b"x" * 6)
            self.assertEqual(past.status, 400)
            self.assertEqual(request(port, "HEAD", location, v8)[1].status, 404)

            # A Repr-Digest of the whole, checked once the last byte is in.
            _, created = create("whole.txt", 4, **{"Repr-Digest": digest(b"abcd")})
            _, wrong = request(port, "PATCH", created.header("Location"),
                               {**append, "Upload-Offset": "0", "Upload-Complete": "?1"}, b"abcx")
            self.assertEqual((wrong.status, wrong.header("Upload-Complete")), (400, "?1"))
            _, created = create("whole.txt", 4, **{"Repr-Digest": digest(b"abcd")})
            _, right = request(port, "PATCH", created.header("Location"),
                               {**append, "Upload-Offset": "0", "Upload-Complete": "?1"}, b"abcd")
            self.assertEqual(right.status, 303)

            _, created = create("gone.txt")
            self.assertEqual(request(port, "DELETE", created.header("Location"), v8)[1].status, 204)
            self.assertEqual(request(port, "HEAD", created.header("Location"), v8)[1].status, 404)
            self.assertEqual([p.name.split("-", 1)[1] for p in site.uploads.iterdir() if p.name != ".resumable"],
                             ["whole.txt"])
            self.assertFalse(list((site.uploads / ".resumable").glob("*.part")))

    def test_a_completion_cut_off_ends_as_an_internal_error(self):
        with self.site() as site:
            port = site.host.port
            _, created = request(port, "POST", "/upload", {
                "Upload-Draft-Interop-Version": "8", "Upload-Complete": "?0", "Upload-Length": "4",
                "Content-Disposition": 'attachment; filename="lost.txt"'})
            location = created.header("Location")
            # As a process that died while placing the file leaves it.
            info = site.uploads / ".resumable" / (location.rsplit("/", 1)[1] + ".info")
            info.write_text(info.read_text().replace("state=open", "state=completing"))
            for method, headers in (("HEAD", {}), ("PATCH", {"Upload-Offset": "4", "Upload-Complete": "?1",
                                                              "Content-Type": "application/partial-upload"})):
                with self.subTest(method):
                    _, answer = request(port, method, location, {"Upload-Draft-Interop-Version": "8", **headers})
                    self.assertEqual((answer.status, answer.header("Upload-Complete")), (500, "?1"))
                    self.assertEqual(answer.header("Quaxel-Status"), "999")
            self.assertEqual(site.codes(), ["999"])
            self.assertFalse(list((site.uploads / ".resumable").glob("*.part")))

    def test_no_104_toward_a_trusted_front_unless_it_passes_them(self):
        for args, expected in ((["--trust-proxy", "127.0.0.2"], []),
                               (["--trust-proxy", "127.0.0.2", "--proxy-passes-interim"], [104])):
            front = lambda run, args=args, **options: Host(args=args, **options)
            with self.subTest(args=args), UploadSite({k: dict(v) for k, v in RESUMABLE.items()}, server=front) as site:
                exchange = Exchange(site.host.port, bind="127.0.0.2")
                exchange.send_head("POST", "/upload", {
                    "Upload-Draft-Interop-Version": "8", "Upload-Complete": "?1", "Content-Length": "3",
                    "Content-Disposition": 'attachment; filename="f.txt"'})
                exchange.send(b"abc")
                interim, final = exchange.final()
                exchange.close()
                self.assertEqual([r.status for r in interim], expected)
                self.assertEqual(final.status, 303)
                # A direct client still hears it.
                direct = Exchange(site.host.port)
                direct.send_head("POST", "/upload", {
                    "Upload-Draft-Interop-Version": "8", "Upload-Complete": "?0", "Upload-Length": "3",
                    "Content-Length": "0", "Content-Disposition": 'attachment; filename="g.txt"'})
                interim, final = direct.final()
                direct.close()
                self.assertEqual(([r.status for r in interim], final.status), ([104], 201))

    def test_switched_off_the_fields_change_nothing(self):
        with UploadSite({"Quaxel": {"PrefixFiles": "yes"}, "Internal": {"Counter": "41"}}) as site:
            interim, response = request(site.host.port, "POST", "/upload", {
                "Upload-Draft-Interop-Version": "8", "Upload-Complete": "?1"}, b"raw")
            self.assertEqual(interim, [])
            self.assertNotEqual(response.status, 104)
            self.assertIsNone(response.header("Upload-Complete"))


@unittest.skipIf(apache_missing(), apache_missing())
@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class ApacheIetfClientTest(ResumableSite, unittest.TestCase):
    """Inside Apache (mod_quaxel), whose proxy passes a 104 on, too."""
    server = staticmethod(apache_for("event"))
    test_interop_7_and_8_creation_with_104_cut_head_and_append_end_in_the_forms_redirect = \
        IetfClientTest.test_interop_7_and_8_creation_with_104_cut_head_and_append_end_in_the_forms_redirect
    test_careful_creation_without_a_104_and_a_json_answer = \
        IetfClientTest.test_careful_creation_without_a_104_and_a_json_answer
    test_progress_104s_tell_offsets_the_store_already_keeps = \
        IetfClientTest.test_progress_104s_tell_offsets_the_store_already_keeps


@unittest.skipIf(tus_client_available(), tus_client_available())
@unittest.skipUnless(SIZE, "QUAXEL_TUS_MIB=0")
@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class TusJsClientIetfTest(ResumableSite, unittest.TestCase):

    def test_ietf_mode_resumes_a_cut_upload(self):
        for protocol in ("ietf-draft-03", "ietf-draft-05"):  # interop 5 and 6
            with self.subTest(protocol), self.site() as site:
                self.resume_cut_upload(site, site.host.port, "http://127.0.0.1:{port}/upload?s=!QXL_UPLOAD_STATUS",
                                       protocol=protocol)


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/install-deps.sh test)")
@unittest.skipIf(tus_client_available(), tus_client_available())
@unittest.skipUnless(SIZE, "QUAXEL_TUS_MIB=0")
@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class TusJsClientIetfBehindNginxTest(ResumableSite, unittest.TestCase):
    # nginx 1.22 desynchronizes on a 104 from its upstream: the host, told
    # nginx is its front, sends it none.
    server = staticmethod(lambda run, **options: Host(args=["--trust-proxy", "127.0.0.1"], **options))

    def test_ietf_mode_resumes_a_cut_upload(self):
        with self.site() as site, NginxFront([site.host.port], site.run / "progress", body_limit=0) as front:
            self.resume_cut_upload(site, front.port, "https://localhost:{port}/upload?s=!QXL_UPLOAD_STATUS",
                                   ca=front.cert, protocol="ietf-draft-05")


if __name__ == "__main__":
    unittest.main()
