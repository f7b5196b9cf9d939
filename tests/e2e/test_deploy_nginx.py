# SPDX-License-Identifier: Apache-2.0
"""Debian's nginx with deploy/nginx/quaxel.conf in front of quaxel-host and
the shipped example configuration (its progress page and resumable uploads
turned on), the host run with the packaged unit's proxy options: HTTPS
uploads over HTTP/1.1 and HTTP/2, bodies streamed through (chunked ones
too, so the host's bounds judge them), nginx's body limit meeting Quaxel's
with the same JSON answer for scripts, progress pages served by nginx, one
progress page per client, resumable creations rate-limited per client, and
the forwarded client and user believed from the front alone; with the
file's "Who may upload" lines, uploads of both kinds for signed-in users
only, the form page and its files open to all."""

import base64
import concurrent.futures
import http.client
import json
import os
import re
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from deployed_site import DeployedSite
from nginx_front import NginxFront, ProxySecret, nginx_available
from quaxel_e2e import BOUNDARY, host_binary, multipart, password_file, real_extension

# The host's bound on a body without a length, small enough for a test to
# send many times over.
CHUNKED_LIMIT = 2_000_000

FORM_QUERY = "status=!QXL_UPLOAD_STATUS&stored=!QXL_LOCAL_FILENAME&size=!QXL_LOCAL_FILESIZE"
# The extension's progress pauses, a tenth of their length: the page moves
# within a few seconds, and the pauses still shape it as in production.
PAUSE_SCALE = "0.1"
PERCENT = re.compile(rb"<TD>[^<]*</TD><TD>(\d+)%</TD>")


def progress_of(page):
    """The percentage a progress page shows (100 for "Done!"), None for a
    page caught half written."""
    if b"<TD>Done!</TD>" in page:
        return 100
    match = PERCENT.search(page)
    return int(match.group(1)) if match else None


def slow_post(front, path, body, source, pieces=40, pause=0.1, before_last=None):
    """Posts body over HTTPS from the loopback address source in pieces with
    pauses between them, like a slow line; calls before_last() before the
    last piece goes. Returns (status, headers, body)."""
    conn = front.connection(source, timeout=60)
    try:
        conn.putrequest("POST", path)
        fields = {"Content-Type": f"multipart/form-data; boundary={BOUNDARY}",
                  "Content-Length": str(len(body))}
        for name, value in fields.items():
            conn.putheader(name, value)
        conn.endheaders()
        step = -(-len(body) // pieces)
        for offset in range(0, len(body), step):
            if before_last and offset + step >= len(body):
                before_last()
            conn.send(body[offset:offset + step])
            time.sleep(pause)
        response = conn.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
    finally:
        conn.close()


class ProgressWatcher:
    """Reads a client's progress page through nginx, over and over, from the
    client's own address, until stopped; keeps what each read showed."""

    def __init__(self, front, source):
        self.front, self.source = front, source
        self.seen, self.headers = [], []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def _run(self):
        while not self._stop.is_set():
            status, headers, page = self.front.get(f"/progress/z{self.source}.html", self.source)
            if status == 200:
                self.headers.append(headers)
                percent = progress_of(page)
                if percent is not None:
                    self.seen.append(percent)
            time.sleep(0.03)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


class FrontedSiteTest(unittest.TestCase):
    """A deployed site behind the nginx front, for the whole class: started
    by start_front, stopped after the class; proxy_secret makes the secret
    they share, as the package does."""

    @classmethod
    def proxy_secret(cls):
        cls.secret_dir = tempfile.TemporaryDirectory(prefix="qxsecret-")
        return ProxySecret(cls.secret_dir.name)

    @classmethod
    def start_front(cls, site, front):
        """Starts site, then front(site) (an NginxFront); neither is left
        running when the other fails."""
        cls.site = site.__enter__()
        try:
            cls.front = front(cls.site).__enter__()
        except BaseException:
            cls.site.__exit__()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.front.__exit__()
        finally:
            cls.site.__exit__()
            if hasattr(cls, "secret_dir"):
                cls.secret_dir.cleanup()


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/install-deps.sh test)")
@unittest.skipUnless(host_binary() and real_extension(), "quaxel-host or the extension is not built")
class NginxFrontTest(FrontedSiteTest):
    @classmethod
    def setUpClass(cls):
        # The shipped configuration leaves the progress page to whoever wants
        # the classic window, and resumable uploads off; these tests want both.
        secret = cls.proxy_secret()
        cls.start_front(DeployedSite(args=secret.host_args() + ["--max-chunked-body", str(CHUNKED_LIMIT)],
                                     env={"QUAXEL_PAUSE_SCALE": PAUSE_SCALE},
                                     settings={"UploadStatus": "1", "Enable": "yes"}),
                        lambda site: NginxFront(site.ports, site.progress, proxy_secret=secret))

    def host_log(self):
        return self.site.hosts[0].log()

    def test_https_upload_is_stored_and_redirected_to_the_ok_page(self):
        content = os.urandom(300_000) + b"\r\n--" + BOUNDARY.encode()[:-1] + b"\r\n"
        body = multipart([(b"file", b"report 1.pdf", content), (b"comment", None, b"hi")])
        status, headers, _ = slow_post(self.front, "/upload?" + FORM_QUERY, body, "127.0.0.5",
                                       pieces=2, pause=0)
        self.assertEqual(status, 302)
        location = urlsplit(headers["location"])
        self.assertEqual((location.scheme, location.netloc, location.path), ("", "", "/ok.html"))
        fields = parse_qs(location.query)
        self.assertEqual((fields["status"], fields["size"], fields["comment"]),
                         (["200"], [str(len(content))], ["hi"]))
        stored = Path(fields["stored"][0])
        self.assertEqual(stored.parent, self.site.uploads)
        self.assertRegex(stored.name, r"^upl\d+-report 1\.pdf$")
        self.assertEqual(stored.read_bytes(), content)
        # The relative Ok address resolves to the site behind the same proxy.
        status, _, page = self.front.get(headers["location"].replace(" ", "%20"))
        self.assertEqual(status, 200)
        self.assertIn(b'<script src="result.js">', page)

    def test_chunked_body_reaches_the_extension_whole(self):
        # nginx streams it on chunked; the host hands it on as it comes
        # (within --max-chunked-body), the extension reads it to its end.
        content = os.urandom(200_000)
        body = multipart([(b"file", b"chunked.bin", content)])
        conn = self.front.connection("127.0.0.6")
        try:
            conn.request("POST", "/upload?" + FORM_QUERY,
                         body=(body[i:i + 30_000] for i in range(0, len(body), 30_000)),
                         headers={"Content-Type": f"multipart/form-data; boundary={BOUNDARY}",
                                  "Transfer-Encoding": "chunked"}, encode_chunked=True)
            response = conn.getresponse()
            response.read()
        finally:
            conn.close()
        self.assertEqual(response.status, 302)
        fields = parse_qs(urlsplit(response.getheader("Location")).query)
        self.assertEqual((fields["status"], fields["size"]), (["200"], [str(len(content))]))
        self.assertEqual(Path(fields["stored"][0]).read_bytes(), content)

    def test_body_limit_of_nginx_meets_maxsize(self):
        maxsize = int(self.site.setting("Maxsize"))
        self.assertGreater(maxsize, 0)
        # Content-Length, who answers: the extension's page up to the limit
        # (it refuses Maxsize bytes and more), nginx's 413 above it.
        for length, status, text in [(maxsize, 200, b"Maxsize limit reached!"),
                                     (maxsize + 1, 413, b"413 Request Entity Too Large")]:
            with self.subTest(length=length):
                # A client of its own, so that 127.0.0.1's page stays nginx's.
                conn = self.front.connection("127.0.0.6")
                try:
                    conn.putrequest("POST", "/upload")
                    conn.putheader("Content-Type", f"multipart/form-data; boundary={BOUNDARY}")
                    conn.putheader("Content-Length", str(length))
                    conn.endheaders()
                    if status == 200:  # the host reads ahead before it calls the extension
                        conn.send(b"\0" * 65536)
                    response = conn.getresponse()
                    self.assertEqual(response.status, status)
                    self.assertIn(text, response.read())
                finally:
                    conn.close()

    def test_http2_upload_over_tls_reaches_the_extension(self):
        content = os.urandom(150_000)
        sent = self.site.dir / "over h2.bin"
        sent.write_bytes(content)
        answer = self.site.dir / "h2-answer.json"
        result = subprocess.run(
            # From a client address of its own, so that 127.0.0.1 names no progress page.
            ["curl", "-sS", "--http2", "--interface", "127.0.0.8", "--cacert", str(self.front.cert),
             "--max-time", "30",
             "-H", "Accept: application/json", "-F", f"file=@{sent}", "-o", str(answer),
             "-w", "%{http_version} %{http_code}",
             f"https://localhost:{self.front.port}/upload?sum=!QXL_FILE_SHA256"],
            capture_output=True, text=True, timeout=40)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "2 200", "HTTP/2 negotiated, the upload stored")
        files = json.loads(answer.read_bytes())["files"]
        self.assertEqual([(f["client_name"], f["size"]) for f in files], [("over h2.bin", len(content))])
        self.assertEqual((self.site.uploads / files[0]["stored_name"]).read_bytes(), content)

    def test_json_client_over_the_limit_gets_quaxels_json_refusal_from_nginx_too(self):
        maxsize = int(self.site.setting("Maxsize"))

        def refuse(length, accept):
            """(status, content type, body) for a body of length bytes."""
            conn = self.front.connection("127.0.0.6")
            try:
                conn.putrequest("POST", "/upload")
                conn.putheader("Content-Type", f"multipart/form-data; boundary={BOUNDARY}")
                conn.putheader("Content-Length", str(length))
                if accept:
                    conn.putheader("Accept", accept)
                conn.endheaders()
                if length <= maxsize:  # the host reads ahead before it calls the extension
                    conn.send(b"\0" * 65536)
                response = conn.getresponse()
                return response.status, response.getheader("Content-Type", ""), response.read()
            finally:
                conn.close()

        # Quaxel answers at the limit, nginx above it: the same judgement of
        # the Accept header, and for JSON the same answer.
        refusal = {"code": "600", "message": "Maxsize limit reached!", "upload_id": None,
                   "files": [], "fields": []}
        for accept, wants_json in [("application/json", True), ("application/json, */*", True),
                                   ("text/html;q=0.5, application/json", True),
                                   ("text/html,application/xhtml+xml,*/*;q=0.8", False),
                                   ("text/html, application/json", False),
                                   ("text/html, application/json;q=0.9", False),
                                   ("*/*", False), (None, False)]:
            with self.subTest(accept=accept):
                quaxel_status, quaxel_kind, quaxel_body = refuse(maxsize, accept)
                status, kind, body = refuse(maxsize + 1, accept)
                self.assertEqual(status, 413)
                if wants_json:
                    self.assertEqual((quaxel_status, quaxel_kind.split(";")[0], json.loads(quaxel_body)),
                                     (413, "application/json", refusal))
                    self.assertEqual((kind, json.loads(body)), ("application/json", refusal))
                else:
                    self.assertIn(b"Maxsize limit reached!", quaxel_body)
                    self.assertNotIn("json", quaxel_kind)
                    self.assertEqual(kind, "text/html")
                    self.assertIn(b"413 Request Entity Too Large", body)

    def test_progress_page_moves_during_a_slow_upload(self):
        source = "127.0.0.4"
        status, _, page = self.front.get("/upload/initstatus", source)
        self.assertEqual(status, 200)
        self.assertIn(f"URL=/progress/z{source}.html".encode(), page)
        body = multipart([(b"file", b"big.bin", os.urandom(2_000_000))])
        while_sending = []
        with ProgressWatcher(self.front, source) as watcher:
            status, _, _ = slow_post(self.front, "/upload", body, source,
                                     before_last=lambda: while_sending.extend(watcher.seen))
            deadline = time.monotonic() + 10
            while (not watcher.seen or watcher.seen[-1] != 100) and time.monotonic() < deadline:
                time.sleep(0.05)
        self.assertEqual(status, 302)
        seen = watcher.seen
        self.assertEqual(seen[-1], 100, seen)
        self.assertEqual(seen, sorted(seen), "the page went backwards")
        # It moved in steps while the bytes were still on their way, not
        # only once a proxy had passed on the whole body.
        between = sorted(set(p for p in while_sending if 0 < p < 100))
        self.assertGreaterEqual(len(between), 5, f"seen while sending: {while_sending}")
        final = (self.site.progress / f"z{source}.html").read_bytes()
        self.assertIn(f"<TD>{len(body)} bytes received.</TD>".encode(), final)
        # nginx serves the pages itself, never cached; the host never sees them.
        self.assertTrue(all(h.get("cache-control") == "no-store" for h in watcher.headers))
        self.assertNotIn("/progress/", self.host_log())

    def test_two_clients_behind_the_proxy_get_their_own_progress_pages(self):
        clients = {"127.0.0.2": 700_000, "127.0.0.3": 1_100_000}
        bodies = {source: multipart([(b"file", f"{source}.bin".encode(), os.urandom(size))])
                  for source, size in clients.items()}
        for source in clients:
            status, _, page = self.front.get("/upload/initstatus", source)
            self.assertEqual(status, 200)
            self.assertIn(f"URL=/progress/z{source}.html".encode(), page)
        watchers = {source: ProgressWatcher(self.front, source) for source in clients}
        for watcher in watchers.values():
            watcher.__enter__()
        try:
            with concurrent.futures.ThreadPoolExecutor(len(clients)) as pool:
                results = pool.map(lambda s: slow_post(self.front, "/upload", bodies[s], s, pieces=30),
                                   clients)
                self.assertEqual([status for status, _, _ in results], [302, 302])
            time.sleep(0.5)
        finally:
            for watcher in watchers.values():
                watcher.__exit__()
        for source in clients:
            with self.subTest(client=source):
                page = (self.site.progress / f"z{source}.html").read_bytes()
                self.assertIn(f"<TD>{len(bodies[source])} bytes received.</TD>".encode(), page)
                seen = watchers[source].seen
                self.assertTrue(any(0 < p < 100 for p in seen), seen)
        # nginx's own address never names a page: the host took the client's.
        self.assertFalse((self.site.progress / "z127.0.0.1.html").exists())

    def test_chunked_piece_for_no_upload_is_refused_without_nginx_holding_it(self):
        # One anonymous chunked PATCH for an upload that does not exist, four
        # times the host's bound: nginx passes it on as it comes, keeping
        # nothing in its temporary folder, and the extension, which has the
        # head at once, refuses it after its read-ahead; nginx never takes
        # the whole body first.
        conn = self.front.connection("127.0.0.12")
        spooled = []
        try:
            conn.putrequest("PATCH", "/upload/files/" + "0" * 32)
            conn.putheader("Transfer-Encoding", "chunked")
            conn.putheader("Tus-Resumable", "1.0.0")
            conn.putheader("Upload-Offset", "0")
            conn.putheader("Content-Type", "application/offset+octet-stream")
            conn.endheaders()
            piece = b"\0" * 65536
            try:
                for _ in range(4 * CHUNKED_LIMIT // len(piece)):
                    conn.send(b"%x\r\n%s\r\n" % (len(piece), piece))
                    spooled.append(tree_size(self.front.dir / "body"))
                conn.send(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass  # refused while the body was still coming
            response = conn.getresponse()
            self.assertEqual(response.status, 404)
            response.read()
        finally:
            conn.close()
        self.assertLess(max(spooled), 1 << 20, "nginx kept the body in its temporary folder")
        self.assertNotIn("a client request body is buffered to a temporary file", self.front.error_log())

    def test_resumable_creations_of_one_client_are_rate_limited(self):
        clients = 30
        with concurrent.futures.ThreadPoolExecutor(clients) as pool:
            statuses = list(pool.map(lambda _: tus_request(self.front, "POST", "/upload/files/", "127.0.0.20",
                                                           creation("burst.txt", 5))[0], range(clients)))
        self.assertLessEqual(set(statuses), {201, 429}, statuses)
        self.assertIn(429, statuses)
        # nginx refused them: the host saw only the others.
        created = statuses.count(201)
        log = self.site.hosts[0].wait_for_log(
            rf'(?s)(127\.0\.0\.20 [^\n]*"POST /upload/files/ HTTP/1\.1" 201 .*){{{created}}}')
        self.assertEqual(len(re.findall(r'127\.0\.0\.20 [^\n]*"POST /upload/files/ ', log)), created)
        # Another client creates at once; the limited one still reaches its
        # uploads (only creations count).
        self.assertEqual(tus_request(self.front, "POST", "/upload/files/", "127.0.0.21", creation("other.txt", 5))[0],
                         201)
        for _ in range(clients):
            self.assertEqual(tus_request(self.front, "HEAD", "/upload/files/" + "0" * 32, "127.0.0.20")[0], 404)

    def test_only_the_front_names_a_client_or_a_user(self):
        # A local program that connects to the host itself, from the front's
        # own address, naming a client and a user: neither is believed.
        host = self.site.hosts[0]
        conn = http.client.HTTPConnection("127.0.0.1", host.port, timeout=10)
        try:
            conn.request("GET", "/upload/about?direct",
                         headers={"X-Forwarded-For": "203.0.113.77", "X-Remote-User": "admin"})
            response = conn.getresponse()
            response.read()
            self.assertEqual(response.status, 200)
        finally:
            conn.close()
        log = host.wait_for_log(r'"GET /upload/about\?direct ')
        self.assertRegex(log, r'(?m)^127\.0\.0\.1 - - \[[^]]+\] "GET /upload/about\?direct ')
        self.assertNotIn("203.0.113.77", log)
        self.assertNotRegex(log, r" - admin \[")
        self.assertIn("forwards a client without the proxy secret (X-Quaxel-Proxy-Secret)", log)
        # Through the front, the client is the one nginx saw.
        status, _, _ = self.front.get("/upload/about?fronted", "127.0.0.13")
        self.assertEqual(status, 200)
        log = host.wait_for_log(r'"GET /upload/about\?fronted ')
        self.assertRegex(log, r'(?m)^127\.0\.0\.13 - - \[[^]]+\] "GET /upload/about\?fronted ')


def tree_size(folder):
    """The bytes of every file under folder (0 when it does not exist)."""
    return sum(os.path.getsize(os.path.join(root, name)) for root, _, names in os.walk(folder) for name in names)


def creation(name, length):
    """The fields of a tus creation for a file of that name and length."""
    return {"Upload-Length": str(length), "Upload-Metadata": "filename " + base64.b64encode(name.encode()).decode()}


def tus_request(front, method, path, source, headers=None, body=None):
    """One tus request over HTTPS from source: (status, headers dict with
    lower-case names)."""
    conn = front.connection(source)
    try:
        conn.request(method, path, body=body, headers={"Tus-Resumable": "1.0.0", **(headers or {})})
        response = conn.getresponse()
        response.read()
        return response.status, {k.lower(): v for k, v in response.getheaders()}
    finally:
        conn.close()


def post(front, path, body, source, headers=None):
    """A multipart POST over HTTPS from source: (status, headers, body)."""
    conn = front.connection(source)
    try:
        conn.request("POST", path, body=body,
                     headers={"Content-Type": f"multipart/form-data; boundary={BOUNDARY}", **(headers or {})})
        response = conn.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
    finally:
        conn.close()


def basic(user, password):
    return {"Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/install-deps.sh test)")
@unittest.skipUnless(host_binary() and real_extension(), "quaxel-host or the extension is not built")
class NginxLoginTest(FrontedSiteTest):
    """The commented "Who may upload" lines, uncommented as deploy/README.md
    says and nothing else, with a password file made by openssl as their
    comment says; resumable uploads on."""

    @classmethod
    def setUpClass(cls):
        secret = cls.proxy_secret()

        def front(site):
            cls.passwords = password_file(site.dir / "quaxel.htpasswd", "anna", "s3cret")
            return NginxFront(site.ports, site.progress, login_file=cls.passwords, proxy_secret=secret)

        cls.start_front(DeployedSite(args=secret.host_args(), settings={"Enable": "yes"}), front)

    def test_visitors_load_the_form_page_and_its_files_without_a_password(self):
        page = self.front.get("/")[2].decode()
        files = set(re.findall(r'(?:src|href)="/?([\w.-]+\.(?:js|css|html))"', page))
        self.assertTrue({"upload.js", "limits.js", "style.css"} <= files, files)
        for path in ["/", "/index.html", *(f"/{name}" for name in sorted(files)), "/resumable.js"]:
            with self.subTest(path=path):
                status, headers, _ = self.front.get(path, "127.0.0.14")
                self.assertEqual(status, 200)
                self.assertNotIn("www-authenticate", headers)
        for path in ["/upload", "/upload/", "/upload/about", "/upload/initstatus", "/upload/files/",
                     "/upload/files/" + "0" * 32, "/%75pload", "/upload/x/../about"]:
            with self.subTest(path=path):
                status, headers, _ = self.front.get(path, "127.0.0.14")
                self.assertEqual(status, 401)
                self.assertIn("basic", headers.get("www-authenticate", "").lower())
        # Beside the mount is the site's: no password asked, the host answers.
        for path in ["/uploadX", "/uploads/"]:
            with self.subTest(path=path):
                self.assertEqual(self.front.get(path, "127.0.0.14")[0], 404)

    def test_signed_in_users_only_for_resumable_uploads_too(self):
        fields = creation("piece by piece.txt", 9)
        for name, login in [("no credentials", {}), ("wrong password", basic("anna", "guess")),
                            ("a user named by the client", {"X-Remote-User": "anna"})]:
            with self.subTest(name):
                status, headers = tus_request(self.front, "POST", "/upload/files/", "127.0.0.15",
                                              {**fields, **login})
                self.assertEqual(status, 401)
                # Nor a piece for an upload that may exist.
                status, _ = tus_request(self.front, "PATCH", "/upload/files/" + "0" * 32, "127.0.0.15",
                                        {"Upload-Offset": "0", "Content-Type": "application/offset+octet-stream",
                                         **login}, body=b"anonymous")
                self.assertEqual(status, 401)
        self.assertNotIn("/upload/files/", self.site.hosts[0].access_log())

        status, headers = tus_request(self.front, "POST", "/upload/files/", "127.0.0.15",
                                      {**fields, **basic("anna", "s3cret")})
        self.assertEqual(status, 201)
        upload = urlsplit(headers["location"]).path
        status, headers = tus_request(self.front, "PATCH", upload, "127.0.0.15",
                                      {"Upload-Offset": "0", "Content-Type": "application/offset+octet-stream",
                                       **basic("anna", "s3cret")}, body=b"signed in")
        self.assertEqual((status, headers.get("upload-offset")), (204, "9"))
        stored = [n for n in self.site.stored() if n.endswith("piece by piece.txt")]
        self.assertEqual([(self.site.uploads / n).read_bytes() for n in stored], [b"signed in"])
        self.site.hosts[0].wait_for_log(r'127\.0\.0\.15 - anna \[[^]]+\] "PATCH /upload/files/')

    def test_only_signed_in_users_upload_and_are_named(self):
        body = multipart([(b"file", b"minutes.txt", b"signed in\n")])
        path = "/upload?user=!REMOTE_USER&status=!QXL_UPLOAD_STATUS"
        for name, headers in [("no credentials", {}), ("wrong password", basic("anna", "guess")),
                              ("unknown user", basic("mallory", "s3cret")),
                              ("a user named by the client", {"X-Remote-User": "anna"})]:
            with self.subTest(name):
                status, response_headers, _ = post(self.front, path, body, "127.0.0.9", headers)
                self.assertEqual(status, 401)
                self.assertIn("basic", response_headers.get("www-authenticate", "").lower())
        self.assertEqual(self.site.stored(), [])
        self.assertNotIn("/upload", self.site.hosts[0].access_log())
        # Resumable uploads ask for the password too.
        conn = self.front.connection("127.0.0.9")
        try:
            conn.request("POST", "/upload/files/", headers={"Tus-Resumable": "1.0.0", "Upload-Length": "5"})
            response = conn.getresponse()
            response.read()
            self.assertEqual(response.status, 401)
        finally:
            conn.close()

        status, headers, _ = post(self.front, path, body, "127.0.0.9", basic("anna", "s3cret"))
        self.assertEqual(status, 302)
        fields = parse_qs(urlsplit(headers["location"]).query)
        self.assertEqual((fields["user"], fields["status"]), (["anna"], ["200"]))
        self.assertEqual([(self.site.uploads / n).read_bytes() for n in self.site.stored()], [b"signed in\n"])
        self.site.hosts[0].wait_for_log(r'127\.0\.0\.9 - anna \[[^]]+\] "POST /upload\?user=')

    def test_outside_the_location_nobody_is_signed_in(self):
        # A client's own X-Remote-User, or credentials nginx did not check,
        # never name a user.
        conn = self.front.connection("127.0.0.10")
        try:
            conn.request("GET", "/upload/about?who", headers={"X-Remote-User": "mallory", **basic("anna", "s3cret")})
            response = conn.getresponse()
            response.read()
            self.assertEqual(response.status, 200)
            conn.request("GET", "/index.html?who", headers={"X-Remote-User": "mallory", **basic("mallory", "x")})
            response = conn.getresponse()
            response.read()
            self.assertEqual(response.status, 200)
        finally:
            conn.close()
        log = self.site.hosts[0].wait_for_log(r'"GET /index\.html\?who HTTP/1\.1"')
        self.assertRegex(log, r'127\.0\.0\.10 - - \[[^]]+\] "GET /index\.html\?who ')
        self.assertRegex(log, r'127\.0\.0\.10 - anna \[[^]]+\] "GET /upload/about\?who ')
        self.assertNotIn("mallory", log)


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/install-deps.sh test)")
@unittest.skipUnless(host_binary() and real_extension(), "quaxel-host or the extension is not built")
class NginxAuthorizeTest(FrontedSiteTest):
    """The site's own sign-in decides through the front: the browser's
    session cookie passes nginx and reaches the authorization call, with the
    client's own address."""

    @classmethod
    def setUpClass(cls):
        from authorize_hook import SECRET, AuthorizeHook
        cls.hook = AuthorizeHook().__enter__()
        secret = cls.proxy_secret()
        site = DeployedSite(args=secret.host_args())
        site.config.write_text(site.config.read_text() + f"\n[Authorize]\nUrl={cls.hook.url}\nSecret={SECRET}\n")
        try:
            cls.start_front(site, lambda s: NginxFront(s.ports, s.progress, proxy_secret=secret))
        except BaseException:
            cls.hook.__exit__(None, None, None)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.hook.__exit__(None, None, None)

    def post(self, cookie, name):
        body = multipart([(b"file", name, b"contract text")])
        conn = self.front.connection("127.0.0.21")
        try:
            conn.request("POST", "/upload?status=!QXL_UPLOAD_STATUS", body,
                         {"Content-Type": f"multipart/form-data; boundary={BOUNDARY}", "Cookie": cookie})
            response = conn.getresponse()
            response.read()
            return parse_qs(urlsplit(response.getheader("location")).query)["status"][0]
        finally:
            conn.close()

    def test_the_session_cookie_reaches_the_site_through_nginx(self):
        from authorize_hook import GOOD_COOKIE
        self.assertEqual(self.post(GOOD_COOKIE, b"signed.txt"), "200")
        call = self.hook.calls[-1]
        self.assertTrue(call["signed"])
        self.assertEqual(call["headers"].get("Cookie"), GOOD_COOKIE)
        self.assertEqual(call["client_address"], "127.0.0.21")
        self.assertEqual(self.post("session=guessed", b"guessed.txt"), "978")
        self.assertEqual(self.site.stored(), ["upl1-signed.txt"])


if __name__ == "__main__":
    unittest.main()
