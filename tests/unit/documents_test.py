#!/usr/bin/env python3
"""The documents point at what is there: every relative link of README.md,
HACKING.md and docs/*.md leads to a file of the tree, and every path of the
tree they name in backticks (`host/run_control.cpp`, `tests/e2e/xvfb.py`)
exists, so a file renamed or split is not left behind in the documents."""
import pathlib
import re
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
LINK = re.compile(r"\]\(([^)#\s]+)(?:#[^)]*)?\)")
PATH = re.compile(r"`([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)+/?)`")
# Names of things that are not in the tree: what a build writes, where a
# package installs, web addresses.
NOT_THE_TREE = ("build", "/", "~", "http", "obj-")


def documents():
    return [ROOT / "README.md", ROOT / "HACKING.md", *sorted((ROOT / "docs").glob("*.md"))]


def exists(path):
    """A file or folder of the tree, or a module named without its extension
    (`core/key_buffer` for key_buffer.h and .cpp)."""
    target = ROOT / path
    return target.exists() or any(target.parent.glob(target.name + ".*"))


def missing(document):
    text = document.read_text()
    found = []
    for link in LINK.findall(text):
        if not link.startswith("http") and not (document.parent / link).exists():
            found.append(f"link {link}")
    for path in PATH.findall(text):
        if not path.startswith(NOT_THE_TREE) and not exists(path):
            found.append(f"path {path}")
    return found


class Documents(unittest.TestCase):
    def test_links_and_paths_lead_to_the_tree(self):
        for document in documents():
            with self.subTest(document=document.relative_to(ROOT).as_posix()):
                self.assertEqual(missing(document), [])

    def test_the_check_sees_what_is_gone(self):
        with tempfile.TemporaryDirectory() as tmp:
            document = pathlib.Path(tmp) / "notes.md"
            document.write_text("See [it](no-such.md) and `host/no_such_file.cpp`, not "
                                "`build/quadweb` or `/usr/games/quadweb`; `core/key_buffer` is there.\n")
            self.assertEqual(missing(document), ["link no-such.md", "path host/no_such_file.cpp"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
