# SPDX-License-Identifier: Apache-2.0
"""The upload and demo end-to-end cases inside Debian's apache2 (event MPM)."""

import unittest

from apache_suites import suites

globals().update(suites("event"))

if __name__ == "__main__":
    unittest.main(verbosity=2)
