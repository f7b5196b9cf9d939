# SPDX-License-Identifier: Apache-2.0
"""A resumable upload whose request hangs (the client went silent in the
middle of its body, the connection still open) is taken over by the next
request for it: a HEAD, PATCH or DELETE ends the hung request's connection
at once instead of waiting for its timeout (423 meanwhile), the hung request
keeps the bytes that reached the file, and the upload ends byte-identical.
For tus and the IETF protocol (interop 8, the hung request its creation
with a 104), on quaxel-host and inside Apache."""

import base64
import os
import socket
import time
import unittest
from pathlib import Path

from apache_server import available as apache_missing
from apache_suites import apache_for
from quaxel_e2e import real_extension
from test_ietf_resumable import Exchange, request
from test_resumable_uploads import ResumableSite

SIZE = 600000
SENT = 250000  # what the hung request delivers before it goes silent


def wait_for_part(store, least):
    """The data file once the server has written `least` bytes of it."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        parts = list(Path(store).glob("*.part"))
        if parts and parts[0].stat().st_size >= least:
            return parts[0]
        time.sleep(0.05)
    raise AssertionError(f"no data file of {least} bytes in {store}")


def ended(sock):
    """Whether the server ends the connection (reads until it does, at most
    a while): its answer, if any got out, is no longer owed."""
    sock.settimeout(20)
    try:
        while sock.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


class Protocol:
    """What differs between the protocols for these cases."""

    def __init__(self, name):
        self.name = name
        self.tus = name == "tus"
        self.common = {"Tus-Resumable": "1.0.0"} if self.tus else {"Upload-Draft-Interop-Version": "8"}

    def hang(self, port, data):
        """An upload whose request has sent SENT bytes and goes silent:
        (the open Exchange, the upload's path)."""
        if self.tus:
            name = base64.b64encode(b"clip.mov").decode()
            _, created = request(port, "POST", "/upload/files/", {
                **self.common, "Upload-Length": str(len(data)), "Upload-Metadata": f"filename {name}"})
            assert created.status == 201, created
            path = created.header("Location")
            hung = Exchange(port)
            hung.send_head("PATCH", path, {**self.common, "Upload-Offset": "0", "Content-Length": str(len(data)),
                                           "Content-Type": "application/offset+octet-stream"})
        else:
            hung = Exchange(port)
            hung.send_head("POST", "/upload", {
                **self.common, "Upload-Complete": "?1", "Content-Length": str(len(data)),
                "Upload-Length": str(len(data)), "Content-Disposition": 'attachment; filename="clip.mov"'})
            announced = hung.response()
            assert announced.status == 104, announced
            path = announced.header("Location")
        hung.send(data[:SENT])
        return hung, path

    def offset(self, port, path):
        _, head = request(port, "HEAD", path, self.common)
        return head

    def append_rest(self, port, path, data, offset):
        if self.tus:
            headers = {"Content-Type": "application/offset+octet-stream"}
        else:
            headers = {"Content-Type": "application/partial-upload", "Upload-Complete": "?1",
                       "Accept": "application/json"}
        _, final = request(port, "PATCH", path, {**self.common, **headers, "Upload-Offset": str(offset)},
                           data[offset:])
        return final


PROTOCOLS = [Protocol("tus"), Protocol("ietf")]


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class TakeoverCases(ResumableSite):

    def test_a_head_ends_the_hung_request_and_tells_what_it_kept(self):
        data = os.urandom(SIZE)
        for protocol in PROTOCOLS:
            with self.subTest(protocol=protocol.name), self.site() as site:
                port = site.host.port
                hung, path = protocol.hang(port, data)
                wait_for_part(site.uploads / ".resumable", SENT)
                head = protocol.offset(port, path)
                self.assertIn(head.status, (200, 204), head)
                self.assertEqual(head.header("Upload-Offset"), str(SENT))
                self.assertTrue(ended(hung.sock))
                hung.close()
                final = protocol.append_rest(port, path, data, SENT)
                self.assertEqual(final.header("Quaxel-Status"), "200", final)
                self.assertEqual((site.uploads / final.header("Quaxel-Stored-Name")).read_bytes(), data)
                self.assertEqual(site.codes(), ["200"])

    def test_a_patch_or_delete_ends_the_hung_request(self):
        # (newer request, its status, what the store keeps of the upload)
        cases = [("PATCH at 0", 409, "the hung request's bytes"),
                 ("DELETE", 204, "nothing")]
        data = os.urandom(SIZE)
        for protocol in PROTOCOLS:
            for newer, status, kept in cases:
                with self.subTest(protocol=protocol.name, newer=newer), self.site() as site:
                    port = site.host.port
                    store = site.uploads / ".resumable"
                    hung, path = protocol.hang(port, data)
                    wait_for_part(store, SENT)
                    if newer == "DELETE":
                        _, answer = request(port, "DELETE", path, protocol.common)
                    else:
                        # The offset it names is stale: the hung request's
                        # bytes are the upload's now.
                        answer = protocol.append_rest(port, path, data, 0)
                    self.assertEqual(answer.status, status, answer)
                    self.assertTrue(ended(hung.sock))
                    hung.close()
                    if kept == "nothing":
                        self.assertEqual(list(store.glob(path.rsplit("/", 1)[1] + ".*")), [])
                        continue
                    self.assertEqual(answer.header("Upload-Offset"), str(SENT))
                    final = protocol.append_rest(port, path, data, SENT)
                    self.assertEqual(final.header("Quaxel-Status"), "200", final)
                    self.assertEqual((site.uploads / final.header("Quaxel-Stored-Name")).read_bytes(), data)


class HostTakeoverTest(TakeoverCases, unittest.TestCase):
    pass


@unittest.skipIf(apache_missing(), apache_missing())
class ApacheTakeoverTest(TakeoverCases, unittest.TestCase):
    server = staticmethod(apache_for("event"))


if __name__ == "__main__":
    unittest.main()
