# SPDX-License-Identifier: Apache-2.0
"""The host's end-to-end cases (uploads, the demo site) run again against
Debian's apache2 with mod_quaxel, under one MPM: test_apache_<mpm>.py."""

import unittest

import test_host_quaxel
import test_upload_e2e
from apache_server import Apache, available, deploy_conf, give_to_workers, module_path, server_banner
from quaxel_e2e import real_extension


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
            defines = {"QUAXEL_MODULE": module_path(), "QUAXEL_EXTENSION": real_extension(),
                       "QUAXEL_CONFIG": run / "config", "QUAXEL_PROGRESS": run / "progress",
                       "QUAXEL_SITE": cls.site}
            return Apache(mpm=mpm, include=deploy_conf(), defines=defines).start()

    prefix = mpm.capitalize()
    classes = {}
    for name, cls in ((f"{prefix}UploadTest", Upload), (f"{prefix}DemoTest", Demo)):
        cls.__name__ = cls.__qualname__ = name
        classes[name] = skip(cls)
    return classes
