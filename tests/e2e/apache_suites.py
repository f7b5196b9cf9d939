# SPDX-License-Identifier: Apache-2.0
"""The host's end-to-end cases (uploads, the demo site) run again against
Debian's apache2 with mod_quaxel, under one MPM: test_apache_<mpm>.py."""

import json
import subprocess
import unittest

import test_host_quaxel
import test_upload_e2e
from apache_server import Apache, available, deploy_conf, give_to_workers, module_path, server_banner
from quaxel_e2e import _from_env, curl, real_extension


def apache_for(mpm, extra=""):
    """A server maker for upload_site.UploadSite; extra: more configuration."""
    def make(run, **options):
        give_to_workers(run)
        return Apache(mpm=mpm, extra=extra, **options)
    return make


def suites(mpm):
    """The test classes for one MPM, by name."""
    skip = unittest.skipIf(available(), available())

    class Upload(test_upload_e2e.UploadTest):
        server = staticmethod(apache_for(mpm))

    class Demo(test_host_quaxel.DemoTest):
        SERVER_SOFTWARE = None if available() else server_banner()

        @classmethod
        def start_server(cls, run):
            # Configured as deployed: deploy/apache/quaxel.conf with this
            # tree's paths.
            give_to_workers(run)
            # The form's limits, as the module's package writes them.
            (run / "limits").mkdir()
            check = _from_env("QUAXEL_CHECK", "check", "quaxel-check")
            (run / "limits" / "limits.json").write_bytes(subprocess.run(
                [check, "--limits", str(run / "config" / "upload.ini")], capture_output=True, check=True).stdout)
            defines = {"QUAXEL_MODULE": module_path(), "QUAXEL_EXTENSION": real_extension(),
                       "QUAXEL_CONFIG": run / "config", "QUAXEL_PROGRESS": run / "progress",
                       "QUAXEL_SITE": cls.site, "QUAXEL_LIMITS": run / "limits"}
            return Apache(mpm=mpm, include=deploy_conf(), defines=defines).start()

        def test_the_site_publishes_the_limits_its_form_shows(self):
            # The form reads them there; the demo's configuration keeps the
            # progress window off, and the page then does not offer it.
            response = curl(self.host.url("/demo/limits.json"))
            self.assertEqual(response.status, 200)
            self.assertEqual(response.header("Cache-Control"), "no-store")
            limits = json.loads(response.body)
            self.assertEqual((limits["maxsize"], limits["progress_page"]), (10000000, False))
            self.assertIn(".exe", limits["reject"])

    prefix = mpm.capitalize()
    classes = {}
    for name, cls in ((f"{prefix}UploadTest", Upload), (f"{prefix}DemoTest", Demo)):
        cls.__name__ = cls.__qualname__ = name
        classes[name] = skip(cls)
    return classes
