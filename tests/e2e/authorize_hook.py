# SPDX-License-Identifier: Apache-2.0
"""The site's authorization endpoint for end-to-end tests: a small HTTP
server on 127.0.0.1 that checks each call's Standard Webhooks signature with
its own HMAC, records the call, and allows the known session cookie."""

import base64
import hashlib
import hmac
import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SECRET = "whsec_MfKQ9r8GKYqrTwjUPD8ILPZIo2LaLaSw"
GOOD_COOKIE = "session=signed-in-anna"


def signature_ok(headers, body, secret=SECRET):
    key = base64.b64decode(secret[len("whsec_"):])
    signed = f"{headers['webhook-id']}.{headers['webhook-timestamp']}.".encode() + body
    expected = "v1," + base64.b64encode(hmac.new(key, signed, hashlib.sha256).digest()).decode()
    fresh = abs(time.time() - int(headers["webhook-timestamp"])) < 300
    return fresh and any(hmac.compare_digest(expected, s) for s in headers.get("webhook-signature", "").split())


class AuthorizeHook:
    """mode: "cookie" (allow GOOD_COOKIE, refuse others with a message),
    "status500", "garbage" or "slow" (answers after 3 s)."""

    def __init__(self, mode="cookie"):
        self.mode = mode
        self.calls = []
        hook = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                call = json.loads(body)
                call["signed"] = signature_ok({k.lower(): v for k, v in self.headers.items()}, body)
                hook.calls.append(call)
                if hook.mode == "slow":
                    time.sleep(3)
                if hook.mode == "status500":
                    self.send_response(500)
                    self.end_headers()
                    return
                if hook.mode == "garbage":
                    answer = b"<html>yes</html>"
                else:
                    allow = call["signed"] and call["headers"].get("Cookie") == GOOD_COOKIE
                    answer = json.dumps({"allow": allow} if allow else
                                        {"allow": False, "message": "Sign in first"}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}/authorize"

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


class DemoReceiver:
    """site/authorize-demo.mjs, the README's receiver, in Node with the
    Standard Webhooks library of tests/webhook."""

    def __init__(self, secret=SECRET):
        import os
        import shutil
        import socket
        import subprocess
        import tempfile
        from pathlib import Path

        from quaxel_e2e import source_dir
        self._subprocess = subprocess
        self.work = tempfile.TemporaryDirectory(prefix="qxauthz-")
        script = Path(self.work.name, "authorize-demo.mjs")
        shutil.copy(Path(source_dir(), "site", "authorize-demo.mjs"), script)
        os.symlink(Path(source_dir(), "tests", "webhook", "node_modules"), Path(self.work.name, "node_modules"))
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        env = dict(os.environ, QUAXEL_AUTHORIZE_SECRET=secret, PORT=str(self.port))
        self.process = subprocess.Popen(["node", str(script)], env=env)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.work.cleanup()
