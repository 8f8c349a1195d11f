#!/usr/bin/env python3
"""The facts the documents state that the build can check are true: the size
of quadweb.com (which stays under 10 KB), the web files' weights, the Debian
package's size and installed size, and the formats the metainfo and the man
page list against the ones the program writes (its --help, checked against
the program itself).

    document_figures_test.py --program QUADWEB [--com QUADWEB.COM] [--web BUILD_DIR]
    document_figures_test.py --deb QUADWEB.DEB --video-deb QUADWEB-VIDEO.DEB

A figure that no longer matches fails with the figure the document should
say; a sentence reworded so that its figure is no longer found fails too,
so that no figure goes unchecked."""
import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parents[2]
ARGS = None
COM_LIMIT = 10 * 1024  # quadweb.com stays under 10 KB
WEB_FILES = ["quadweb.html", "web/index.html", "web/quadweb.js", "quadweb.wasm"]

# The release whose compilers made the exact figures of what is compiled
# (another release's g++ makes another quadweb.com); there they are exact,
# elsewhere they may be off by RELEASE_TOLERANCE.
FIGURES_RELEASE = "12"
RELEASE_TOLERANCE = 0.05
BUILT = "built"  # the tolerance of a figure of a compiled file

# (document, pattern, the facts its groups state, how far each may be off):
# 0 for an exact figure, BUILT for one of a compiled file, else a fraction of
# it ("about 200 kB").
FIGURES = [
    ("README.md", r"`quadweb\.com` \(under ([\d,]+) KB", ["com KB limit"], 0),
    ("docs/dos.md", r"`quadweb\.com` is ([\d,]+) bytes as Debian %s builds it" % FIGURES_RELEASE,
     ["com bytes"], BUILT),
    ("README.md", r"weighs about ([\d,]+) kB \(([\d,]+) KiB installed\)",
     ["deb kB", "deb installed KiB"], 0.1),
    ("README.md", r"`quadweb-video` \(about ([\d,]+) kB, ([\d,]+) KiB installed\)",
     ["video deb kB", "video deb installed KiB"], 0.1),
    ("docs/web.md", r"as Debian (\d+) builds them", ["web figures release"], 0),
    *[("docs/web.md", r"\| `build/%s`[^|]*\| ([\d,]+) \| ([\d,]+) \|" % re.escape(name),
       [f"{name} bytes", f"{name} gzip -9 bytes"], BUILT) for name in WEB_FILES],
]

# What a document calls each format the program writes.
FORMAT_WORDS = {"png": "PNG", "gif": "GIF", "mp4": "MP4", "webm": "WebM"}


def number(text):
    return int(text.replace(",", ""))


def this_release():
    with open("/etc/os-release") as f:
        found = re.search(r'^VERSION_ID="?([^"\n]*)', f.read(), re.M)
    return found.group(1) if found else ""


def stale_figures(read, facts, release=FIGURES_RELEASE):
    """The problems of the FIGURES whose facts are in `facts` (name ->
    value), each document's text from read(document), on `release`."""
    problems = []
    for document, pattern, names, tolerance in FIGURES:
        if not all(name in facts for name in names):
            continue
        if tolerance == BUILT:
            tolerance = 0 if release == FIGURES_RELEASE else RELEASE_TOLERANCE
        found = re.findall(pattern, read(document))
        if len(found) != 1:
            problems.append(f"{document}: {len(found)} matches of {pattern!r}, not one")
            continue
        stated = found[0] if isinstance(found[0], tuple) else (found[0],)
        for name, text in zip(names, stated):
            value, said = facts[name], number(text)
            if abs(value - said) > tolerance * said:
                problems.append(f"{document} says {name} {said:,}: it is {value:,}"
                                + (f" (within {tolerance:.0%})" if tolerance else ""))
    return problems


def missing_formats(texts, formats):
    """(where, format) for each text (where -> text) that leaves a format out."""
    return [(where, FORMAT_WORDS[f]) for where, text in texts.items() for f in formats
            if not re.search(r"\b%s\b" % FORMAT_WORDS[f], text)]


def help_formats(program):
    """The extensions --help gives --save and --record: FILE.png, FILE.gif..."""
    text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    entries = re.split(r"\n  (?=--)", text)
    formats = {}
    for option in ("--save", "--record"):
        entry = next(e for e in entries if e.startswith(option + " "))
        formats[option] = sorted(set(re.findall(r"\bFILE\.([a-z0-9]+)\b", entry)))
    return formats


def format_texts():
    """Where the formats are listed: the metainfo's description and its
    release notes, the man page's sentence on the modes that show the same
    picture."""
    metainfo = ET.parse(ROOT / "dist" / "quadweb.metainfo.xml").getroot()
    man = (ROOT / "dist" / "quadweb.6").read_text()
    same = re.search(r"The same seed gives the same picture.*?\n(?=\.)", man, re.S)
    return {
        "metainfo description": " ".join(metainfo.find("description").itertext()),
        "metainfo release notes": " ".join(metainfo.find("releases").itertext()),
        "man page, the same picture in every mode": same.group(0) if same else "",
    }


def needs(what):
    if getattr(ARGS, what, None) is None:
        raise unittest.SkipTest("needs --" + what.replace("_", "-"))


def read_document(document):
    return (ROOT / document).read_text()


class Figures(unittest.TestCase):
    def test_the_check_sees_a_stale_figure_and_a_lost_sentence(self):
        documents = {"README.md": "`quadweb.com` (under 12 KB) and weighs about 150 kB "
                                  "(300 KiB installed).",
                     "docs/dos.md": "`quadweb.com` is 9,548 bytes as Debian 12 builds it."}
        problems = stale_figures(documents.get, {"com bytes": 9329, "com KB limit": 10,
                                                 "deb kB": 160, "deb installed KiB": 449})
        self.assertEqual(problems, [
            "README.md says com KB limit 12: it is 10",
            "docs/dos.md says com bytes 9,548: it is 9,329",
            "README.md says deb installed KiB 300: it is 449 (within 10%)"])
        # Another release's compiler makes another program: close is enough.
        self.assertEqual(stale_figures(documents.get, {"com bytes": 9329}, "13"), [])
        self.assertEqual(stale_figures(documents.get, {"com bytes": 9000}, "13"),
                         ["docs/dos.md says com bytes 9,548: it is 9,000 (within 5%)"])
        documents["docs/dos.md"] = "It is small."
        self.assertEqual(stale_figures(documents.get, {"com bytes": 9329}),
                         ["docs/dos.md: 0 matches of %r, not one" % FIGURES[1][1]])
        self.assertEqual(missing_formats({"notes": "a PNG, a GIF or an MP4"},
                                         ["png", "gif", "mp4", "webm"]), [("notes", "WebM")])

    def test_the_documents_list_every_format_the_program_writes(self):
        needs("program")
        formats = help_formats(ARGS.program)
        self.assertEqual(formats["--save"], ["png"])
        written = formats["--save"] + formats["--record"]
        self.assertEqual(sorted(set(written)), sorted(FORMAT_WORDS))
        # The help is the program's own word: each format it names is
        # written, and the names it does not are refused (status 2).
        with tempfile.TemporaryDirectory() as tmp:
            for option, extensions in formats.items():
                for ext in extensions + ["avi", "jpg"]:
                    with self.subTest(option=option, ext=ext):
                        path = os.path.join(tmp, "x." + ext)
                        done = subprocess.run([ARGS.program, "--headless", "--frames", "0",
                                               option, path], capture_output=True)
                        self.assertEqual(done.returncode, 0 if ext in extensions else 2)
        self.assertEqual(missing_formats(format_texts(), written), [])

    def test_quadweb_com(self):
        needs("com")
        size = os.path.getsize(ARGS.com)
        self.assertLess(size, COM_LIMIT)
        facts = {"com bytes": size, "com KB limit": COM_LIMIT // 1024}
        self.assertEqual(stale_figures(read_document, facts, this_release()), [])

    def test_the_web_files(self):
        needs("web")
        facts = {}
        for name in WEB_FILES:
            path = pathlib.Path(ARGS.web) / name
            facts[f"{name} bytes"] = path.stat().st_size
            facts[f"{name} gzip -9 bytes"] = len(subprocess.run(
                ["gzip", "-9", "-c", path], capture_output=True, check=True).stdout)
        facts["web figures release"] = int(FIGURES_RELEASE)
        self.assertEqual(stale_figures(read_document, facts, this_release()), [])

    def test_the_debian_packages(self):
        needs("deb")
        needs("video_deb")
        facts = {}
        for name, deb in (("deb", ARGS.deb), ("video deb", ARGS.video_deb)):
            installed = subprocess.run(["dpkg-deb", "-f", deb, "Installed-Size"],
                                       capture_output=True, text=True, check=True).stdout
            facts[f"{name} kB"] = round(os.path.getsize(deb) / 1000)
            facts[f"{name} installed KiB"] = int(installed)
        self.assertEqual(stale_figures(read_document, facts), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program")
    parser.add_argument("--com")
    parser.add_argument("--web")
    parser.add_argument("--deb")
    parser.add_argument("--video-deb")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=sys.argv[:1] + rest)
