# SPDX-License-Identifier: Apache-2.0
"""Signed redirects: with [Redirection] SignKey set, every redirect that ends
an upload carries qxl_sig=<unix seconds>.<hex HMAC-SHA256>, checked here with
Python's own hmac, as a site's Ok page would check it."""

import hashlib
import hmac
import time
import unittest
from pathlib import Path

from quaxel_e2e import multipart, real_extension
from test_upload_e2e import post
from upload_site import OK, VIOLATION, UploadSite

KEY = "correct horse battery staple"


def verify(location, key=KEY, window=300):
    """The Ok page's check: the signature is the last parameter, fresh, and
    the HMAC of "<seconds>." and everything before its "?" or "&"."""
    at = location.rfind("qxl_sig=")
    if at <= 0 or location[at - 1] not in "?&":
        return False
    seconds, _, mac = location[at + len("qxl_sig="):].partition(".")
    if abs(time.time() - int(seconds)) > window:
        return False
    expected = hmac.new(key.encode(), f"{seconds}.{location[:at - 1]}".encode(), hashlib.sha256).hexdigest()
    return hmac.compare_digest(expected, mac)


@unittest.skipUnless(real_extension() and Path(real_extension()).exists(), "extension not built")
class SignedRedirectTest(unittest.TestCase):
    def test_every_result_redirect_is_signed_and_a_changed_one_fails(self):
        with UploadSite({"Redirection": {"SignKey": KEY}, "Security": {"RejectExt": ".EXE"}}) as site:
            cases = [
                ("stored, with a query", "s=!QXL_UPLOAD_STATUS&f=!QXL_REMOTE_FILENAME", "a.txt", OK + "?s=200&f=a.txt&"),
                ("refused", "s=!QXL_UPLOAD_STATUS", "b.exe", VIOLATION + "?s=975&"),
                ("no query", "", "c.txt", OK + "?"),
            ]
            for name, query, filename, starts in cases:
                with self.subTest(name):
                    response = post(site.url(query), multipart([(b"f", filename.encode(), b"data")]))
                    location = response.header("location")
                    self.assertTrue(location.startswith(starts + "qxl_sig="), location)
                    self.assertTrue(verify(location), location)
                    # Anyone can type an Ok URL: a changed one, or one signed
                    # with another key, does not verify.
                    self.assertFalse(verify(location.replace(OK, OK + "x").replace(VIOLATION, OK)))
                    self.assertFalse(verify(location, key="another key"))

    def test_without_a_key_nothing_is_added(self):
        with UploadSite() as site:
            response = post(site.url("s=!QXL_UPLOAD_STATUS"), multipart([(b"f", b"a.txt", b"data")]))
            self.assertEqual(response.header("location"), OK + "?s=200")


if __name__ == "__main__":
    unittest.main()
