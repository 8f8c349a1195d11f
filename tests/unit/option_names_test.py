#!/usr/bin/env python3
"""The option names agree everywhere they are written: the program's --help
(made from its option table, so the truth), the man page, the bash completion,
and the options and commands the README and docs/ show.

    option_names_test.py QUADWEB"""
import collections
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PROGRAM = None
COMPLETION_LIBRARY = "/usr/share/bash-completion/bash_completion"
# An option's name where it stands alone: "-root", "--cycle-frames", not a
# hyphenated word.
NAME = re.compile(r"(?<![\w./-])--?[a-z][a-z0-9]*(?:-[a-z0-9]+)*")


def help_options():
    """name -> what --help shows after it ("N", "FILE.png", "N|auto", ""),
    the one-dash spellings it names ("also -root") included."""
    text = subprocess.run([PROGRAM, "--help"], check=True, capture_output=True, text=True).stdout
    options = {}
    for line in text.splitlines():
        entry = re.match(r"^  (--[a-z][a-z0-9-]*)(?: ([A-Z][^ ]*))?", line)
        if entry:
            current = entry.group(1)
            options[current] = entry.group(2) or ""
        for alias in re.findall(r"\(also (-[a-z][a-z0-9-]*)\)", line):
            options[alias] = options[current]
    return options


def man_text():
    return (ROOT / "dist" / "quadweb.6").read_text().replace("\\-", "-")


def man_entries():
    """The option names of each tagged paragraph (.TP) of the man page's OPTIONS."""
    lines = man_text().split(".SH OPTIONS", 1)[1].split("\n.SH ", 1)[0].splitlines()
    return [NAME.findall(re.sub(r"\\f[BIRP]", " ", lines[i + 1]))
            for i, line in enumerate(lines[:-1]) if line.startswith(".TP")]


def split_words(line):
    """COMP_WORDS as readline makes them: spaces and "=" break words."""
    words = []
    for word in line.split(" "):
        parts = word.split("=")
        words.append(parts[0])
        for part in parts[1:]:
            words += ["=", part]
    return words


def complete(line, folder):
    """What the completion offers for LINE, typed in FOLDER."""
    words = split_words(line)
    script = r'''
source "$1"; source "$2"
COMP_LINE=$3; COMP_POINT=${#3}; COMP_WORDS=("${@:4}"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
_quadweb quadweb "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''
    done = subprocess.run(["bash", "-c", script, "bash", COMPLETION_LIBRARY,
                           str(ROOT / "dist" / "quadweb.bash"), line, *words],
                          cwd=folder, check=True, capture_output=True, text=True)
    return sorted(word for word in done.stdout.splitlines() if word)


def commands_shown(text):
    """The option names of the quadweb commands a Markdown text shows."""
    shown = re.findall(r"`quadweb ([^`]*)`", text)
    shown += re.findall(r"^\s*(?:\$ )?quadweb ((?:-|\S+ -).*)$", text, re.M)
    return [name for command in shown for name in NAME.findall(command)]


class ManPage(unittest.TestCase):
    def test_documents_every_option_once(self):
        entries = man_entries()
        documented = collections.Counter(name for entry in entries for name in entry)
        options = help_options()
        for name in options:
            with self.subTest(option=name):
                self.assertEqual(documented[name], 1)
        self.assertEqual(sorted(set(documented) - set(options)), [])

    def test_names_only_real_options(self):
        self.assertEqual(sorted(set(NAME.findall(man_text())) - set(help_options())), [])


@unittest.skipUnless(os.path.exists(COMPLETION_LIBRARY), "needs bash-completion")
class Completion(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        for name in ("web.png", "web.gif", "notes.txt"):
            pathlib.Path(self.folder.name, name).touch()
        pathlib.Path(self.folder.name, "pictures").mkdir()
        self.addCleanup(self.folder.cleanup)

    def offered(self, line):
        return complete(line, self.folder.name)

    def test_offers_every_option(self):
        options = help_options()
        self.assertEqual(self.offered("quadweb -"), sorted(options))
        self.assertEqual(self.offered("quadweb --"), sorted(n for n in options if n.startswith("--")))
        self.assertEqual(self.offered("quadweb --seed 4 --cy"), ["--cycle", "--cycle-frames"])

    def test_offers_what_each_value_may_be(self):
        # From --help: FILE.png takes .png files (and folders to go into),
        # words in lower case are offered as they are (auto), and a value
        # in capitals alone (N, ID, SECONDS) has nothing to offer, not
        # even file names.
        for name, value in help_options().items():
            if not value:
                continue
            extension = re.fullmatch(r"FILE\.(\w+)", value)
            if extension:
                want = sorted(["pictures", f"web.{extension.group(1)}"])
            else:
                want = sorted(word for word in value.split("|") if word.islower())
            spellings = [f"quadweb {name} "] + ([f"quadweb {name}="] if name.startswith("--") else [])
            for line in spellings:
                with self.subTest(line=line):
                    self.assertEqual(self.offered(line), want)
                    for word in want:
                        self.assertEqual(self.offered(line + word[0]),
                                         [w for w in want if w.startswith(word[0])])


class Documents(unittest.TestCase):
    def test_readme_options_table_names_real_options(self):
        readme = (ROOT / "README.md").read_text()
        rows = [line for line in readme.splitlines() if line.startswith("| `-")]
        self.assertTrue(rows)
        named = [name for row in rows for name in NAME.findall(row.split("|")[1])]
        self.assertEqual(sorted(set(named) - set(help_options())), [])

    def test_commands_shown_use_real_options(self):
        options = help_options()
        for document in [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]:
            with self.subTest(document=document.name):
                shown = commands_shown(document.read_text())
                self.assertEqual(sorted(set(shown) - set(options)), [])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.split("\n\n")[1])
    PROGRAM = sys.argv.pop(1)
    unittest.main()
