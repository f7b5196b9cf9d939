# SPDX-License-Identifier: Apache-2.0
"""Server variables and the control block's texts as an extension sees them,
the caller's buffer size, credentials that no variable carries, and the
client address and signed-in user behind a trusted proxy."""

import re
import tempfile
import unittest

from quaxel_e2e import Host, curl, echo_extension, server_software


def parse_vars(text):
    values, absent = {}, set()
    for line in text.splitlines():
        if line.endswith("!") and "=" not in line:
            absent.add(line[:-1])
        elif "=" in line:
            name, value = line.split("=", 1)
            values[name] = value
    return values, absent


class VariablesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.config = tempfile.TemporaryDirectory(prefix="qxconf-")
        cls.root = tempfile.TemporaryDirectory(prefix="qxroot-")
        cls.host = Host(extensions={"/echo": echo_extension(), "/echo/deeper": echo_extension()},
                        root=cls.root.name, config_dir=cls.config.name,
                        args=["--trust-proxy", "127.0.0.2"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        cls.config.cleanup()
        cls.root.cleanup()

    def test_request_id_joins_the_extension_with_the_access_log(self):
        ids = []
        for _ in range(2):
            values, _ = self.vars("/echo/vars", ["REQUEST_ID", "HTTP_X_REQUEST_ID"], "-H", "X-Request-Id: mine")
            self.assertEqual(values["HTTP_X_REQUEST_ID"], "mine")
            self.assertRegex(values["REQUEST_ID"], r"^[0-9a-f]{8}-\d+$")
            ids.append(values["REQUEST_ID"])
            self.host.wait_for_log(r'"GET /echo/vars\?REQUEST_ID&HTTP_X_REQUEST_ID HTTP/1.1" 200 \d+ "-" '
                                   r'"[^"]*" \d+ms ' + re.escape(ids[-1]) + ' ')
        self.assertNotEqual(ids[0], ids[1])

    def vars(self, path, names, *args, data=None):
        response = curl(self.host.url(f"{path}?{'&'.join(names)}"), *args, data=data)
        self.assertEqual(response.status, 200)
        return parse_vars(response.text())

    def test_request_variables(self):
        names = ["SCRIPT_NAME", "PATH_INFO", "QUERY_STRING", "REQUEST_METHOD", "CONTENT_LENGTH",
                 "CONTENT_TYPE", "REMOTE_ADDR", "REMOTE_HOST", "SERVER_NAME", "SERVER_PORT",
                 "SERVER_PROTOCOL", "SERVER_SOFTWARE", "URL", "HTTP_X_TEST", "http_x_test",
                 "HTTP_HOST", "PATH_TRANSLATED", "NO_SUCH_VARIABLE"]
        values, absent = self.vars("/echo/v%61rs", names, "-H", "X-Test: hello there",
                                   "-H", "Content-Type: text/x-test", data=b"12345")
        query = "&".join(names)
        self.assertEqual(values["SCRIPT_NAME"], "/echo")
        self.assertEqual(values["PATH_INFO"], "/vars")  # decoded
        self.assertEqual(values["QUERY_STRING"], query)
        self.assertEqual(values["REQUEST_METHOD"], "POST")
        self.assertEqual(values["CONTENT_LENGTH"], "5")
        self.assertEqual(values["CONTENT_TYPE"], "text/x-test")
        self.assertEqual(values["REMOTE_ADDR"], "127.0.0.1")
        self.assertEqual(values["REMOTE_HOST"], "127.0.0.1")  # numeric, names the progress file
        self.assertEqual(values["SERVER_NAME"], "127.0.0.1")
        self.assertEqual(values["SERVER_PORT"], str(self.host.port))
        self.assertEqual(values["SERVER_PROTOCOL"], "HTTP/1.1")
        self.assertEqual(values["SERVER_SOFTWARE"], server_software())
        self.assertEqual(values["URL"], "/echo/vars")
        self.assertEqual(values["HTTP_X_TEST"], "hello there")
        self.assertEqual(values["http_x_test"], "hello there")
        self.assertEqual(values["HTTP_HOST"], f"127.0.0.1:{self.host.port}")
        self.assertEqual(values["PATH_TRANSLATED"], self.root.name + "/vars")
        self.assertEqual(absent, {"NO_SUCH_VARIABLE"})
        self.assertEqual(values["ecb.method"], "[POST]")
        self.assertEqual(values["ecb.query"], f"[{query}]")
        self.assertEqual(values["ecb.path_info"], "[/vars]")
        self.assertEqual(values["ecb.content_type"], "[text/x-test]")
        self.assertEqual(values["ecb.version"], str(0x20000))
        self.assertEqual(values["ecb.size_ok"], "1")

    def test_mount_path_itself_reaches_the_extension_without_path_info(self):
        for path, info in [("/echo", "(null)"), ("/echo/", "[/]"), ("/echo/deeper/x", "[/x]"),
                           ("/echo/x/../deeper", "(null)"), ("/echox", None)]:
            with self.subTest(path=path):
                response = curl(self.host.url(path))
                if info is None:
                    self.assertEqual(response.status, 404)  # not under the mount
                else:
                    self.assertEqual(response.status, 200)
                    self.assertIn(f"path_info={info}", response.text())

    def test_credentials_are_in_no_variable(self):
        secret = "c2VjcmV0OnBhc3N3b3Jk"
        values, absent = self.vars(
            "/echo/vars", ["HTTP_AUTHORIZATION", "HTTP_PROXY_AUTHORIZATION", "HTTP_COOKIE", "ALL_HTTP",
                           "HTTP_X_UNDER_SCORE", "HTTP_X_KEPT", "HTTP_X_QUAXEL_PROXY_SECRET"],
            "-H", f"Authorization: Basic {secret}", "-H", f"Proxy-Authorization: Basic {secret}",
            "-H", f"Cookie: session={secret}", "-H", f"X_Under_Score: {secret}", "-H", "X-Kept: yes",
            "-H", f"X-Quaxel-Proxy-Secret: {secret}")
        self.assertEqual(absent, {"HTTP_AUTHORIZATION", "HTTP_PROXY_AUTHORIZATION", "HTTP_COOKIE",
                                  "HTTP_X_UNDER_SCORE", "HTTP_X_QUAXEL_PROXY_SECRET"})
        self.assertEqual(values["HTTP_X_KEPT"], "yes")
        # The front's proof to the host is the host's alone, from whomever it comes.
        all_http = curl(self.host.url("/echo/vars?ALL_HTTP"), "-H", f"Authorization: Basic {secret}",
                        "-H", f"Cookie: s={secret}", "-H", "X-Kept: yes",
                        "-H", f"X-Quaxel-Proxy-Secret: {secret}").text()
        self.assertIn("HTTP_X_KEPT:yes\n", all_http)
        self.assertNotIn(secret, all_http)

    def test_get_server_variable_honours_the_buffer_size(self):
        software = server_software()
        cases = [(len(software) + 1, f"ok=1 size={len(software) + 1} errno=0 value={software} untouched=1"),
                 (len(software), f"ok=0 size={len(software) + 1} errno=105 untouched=1"),  # ENOBUFS
                 (0, f"ok=0 size={len(software) + 1} errno=105 untouched=1")]
        for size, expected in cases:
            with self.subTest(size=size):
                text = curl(self.host.url(f"/echo/varsize?name=SERVER_SOFTWARE&size={size}")).text()
                self.assertEqual(text.strip(), expected)
        text = curl(self.host.url("/echo/varsize?name=NOPE&size=100")).text()
        self.assertTrue(text.startswith("ok=0 "), text)

    def test_config_dir_is_set_before_the_extension_loads(self):
        text = curl(self.host.url("/echo/env")).text()
        self.assertEqual(text, f"config_dir_at_load={self.config.name}/\n")

    def test_forwarded_address_only_from_a_trusted_proxy(self):
        forwarded = ["-H", "X-Forwarded-For: 203.0.113.9, 10.1.2.3"]
        cases = [("127.0.0.2", forwarded, "10.1.2.3"),                       # trusted: last entry
                 ("127.0.0.1", forwarded, "127.0.0.1"),                      # not trusted
                 ("127.0.0.2", ["-H", "X-Forwarded-For: 10.1.2.3, junk"], "127.0.0.2"),
                 ("127.0.0.2", [], "127.0.0.2")]
        for source, headers, expected in cases:
            with self.subTest(source=source, headers=headers):
                values, _ = self.vars("/echo/vars", ["REMOTE_HOST", "REMOTE_ADDR"],
                                      "--interface", source, *headers)
                self.assertEqual((values["REMOTE_HOST"], values["REMOTE_ADDR"]), (expected, expected))

    def test_signed_in_user_only_from_a_trusted_proxy(self):
        names = ["REMOTE_USER", "AUTH_USER", "HTTP_X_REMOTE_USER", "ALL_HTTP"]
        cases = [("127.0.0.2", ["-H", "X-Remote-User: anna"], "anna", "anna"),
                 ("127.0.0.2", [], "", "-"),
                 # A client's own claim: dropped, from every variable.
                 ("127.0.0.1", ["-H", "X-Remote-User: mallory"], "", "-"),
                 # Credentials the host never checked name nobody.
                 ("127.0.0.1", ["-u", "mallory:x"], "", "-")]
        for source, headers, user, logged in cases:
            with self.subTest(source=source, headers=headers):
                response = curl(self.host.url("/echo/vars?" + "&".join(names)), "--interface", source, *headers)
                values, absent = parse_vars(response.text())
                self.assertEqual((values["REMOTE_USER"], values["AUTH_USER"]), (user, user))
                self.assertIn("HTTP_X_REMOTE_USER", absent)
                self.assertNotIn("HTTP_X_REMOTE_USER:", response.text())  # nor in ALL_HTTP
                self.host.wait_for_log(re.escape(source) + " - " + re.escape(logged) +
                                       r' \[[^]]+\] "GET /echo/vars\?REMOTE_USER')


if __name__ == "__main__":
    unittest.main()
