# SPDX-License-Identifier: Apache-2.0
"""scripts/format-check.py on a repository of its own: a new file is held
to .clang-format whole, a file on the pending list only in the lines changed
since the list's base commit, and --record writes the list."""

import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from quaxel_e2e import source_dir

FORMATTED = "int Sum(int a, int b) { return a + b; }\n"
UNFORMATTED = "int  Sum( int a,int b ){return a+b;}\n"


def git(repo, *args):
    subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@example.org", *args],
                   cwd=repo, check=True, capture_output=True, text=True)


@unittest.skipUnless(shutil.which("clang-format"), "clang-format is not installed")
class FormatCheck(unittest.TestCase):
    def setUp(self):
        self.repo = Path(tempfile.mkdtemp(prefix="format-check-"))
        self.addCleanup(shutil.rmtree, self.repo)
        (self.repo / "scripts").mkdir()
        shutil.copy(source_dir() / "scripts" / "format-check.py", self.repo / "scripts")
        shutil.copy(source_dir() / ".clang-format", self.repo)
        # Written before the check: every line but the first out of shape.
        (self.repo / "old.cpp").write_text(FORMATTED + UNFORMATTED.replace("Sum", "Old") +
                                           UNFORMATTED.replace("Sum", "Other"))
        (self.repo / "tidy.cpp").write_text(FORMATTED)
        git(self.repo, "init", "-q")
        git(self.repo, "add", ".")
        git(self.repo, "commit", "-qm", "start")
        self.record()

    def record(self):
        out = self.run_check("--record")
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        git(self.repo, "add", ".")
        git(self.repo, "commit", "-qm", "list")

    def run_check(self, *args):
        return subprocess.run(["python3", "scripts/format-check.py", *args, str(self.repo)],
                              cwd=self.repo, capture_output=True, text=True, timeout=120)

    def test_what_is_held_to_the_format(self):
        self.assertEqual((self.repo / "scripts" / "format-pending.txt").read_text().splitlines()[3:],
                         ["old.cpp"])
        old = (self.repo / "old.cpp").read_text()
        cases = [
            # (what the change does, files it writes, exit status, text the output holds)
            ("nothing", {}, 0, "every new file and every changed line"),
            ("a new file in shape", {"new.cpp": FORMATTED}, 0, "every new file"),
            ("a new file out of shape", {"new.cpp": UNFORMATTED}, 1, "new.cpp:1: not as .clang-format"),
            ("a listed file, a line added in shape", {"old.cpp": old + FORMATTED.replace("Sum", "More")}, 0, ""),
            ("a listed file, a line added out of shape",
             {"old.cpp": old + UNFORMATTED.replace("Sum", "More")}, 1, "old.cpp:4: a changed line"),
            ("a file in shape, broken", {"tidy.cpp": UNFORMATTED}, 1, "tidy.cpp:1: not as .clang-format"),
        ]
        originals = {name: (self.repo / name).read_text() for name in ("old.cpp", "tidy.cpp")}
        for what, files, status, said in cases:
            with self.subTest(what):
                for name, text in files.items():
                    (self.repo / name).write_text(text)
                out = self.run_check()
                self.assertEqual(out.returncode, status, out.stdout)
                self.assertIn(said, out.stdout)
                for name in files:
                    if name in originals:
                        (self.repo / name).write_text(originals[name])
                    else:
                        (self.repo / name).unlink()

    def test_a_listed_file_in_shape_is_named_to_be_dropped(self):
        (self.repo / "old.cpp").write_text(FORMATTED + FORMATTED.replace("Sum", "Old") +
                                           FORMATTED.replace("Sum", "Other"))
        out = self.run_check()
        self.assertEqual(out.returncode, 0, out.stdout)
        self.assertIn("old.cpp: conforms now", out.stdout)
        self.record()
        self.assertEqual((self.repo / "scripts" / "format-pending.txt").read_text().splitlines()[3:], [])


if __name__ == "__main__":
    unittest.main()
