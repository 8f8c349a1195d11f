#!/usr/bin/env python3
"""The build scripts name every option they build with, no ctest they run
passes by finding no tests (scripts/options.sh, HACKING.md), and every
package they install is explained (docs/dependencies.md)."""
import importlib.util
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
OPTION = re.compile(r"^\s*option\(\s*(QUADWEB_\w+)", re.M)
SCRIPTS = sorted(ROOT.glob("scripts/*.sh")) + [ROOT / ".ci" / "run"]


def tree_options():
    """Every QUADWEB_* option() in the tree's CMake files."""
    found = set()
    for cmake in list(ROOT.rglob("CMakeLists.txt")) + list(ROOT.rglob("*.cmake")):
        if not cmake.relative_to(ROOT).parts[0].startswith("build"):
            found.update(OPTION.findall(cmake.read_text()))
    return found


def bash(script, env=None):
    return subprocess.run(["bash", "-c", f". scripts/options.sh; {script}"], cwd=ROOT, env=env,
                          capture_output=True, text=True)


def listed(name):
    return bash(f'printf "%s\\n" "${{{name}[@]}}"').stdout.split()


def commands(path):
    """The script's lines with their continuations joined."""
    return re.sub(r"\\\n", " ", path.read_text()).splitlines()


class Options(unittest.TestCase):
    def test_every_option_of_the_tree_is_a_part_or_a_mode(self):
        parts, modes = listed("quadweb_parts"), listed("quadweb_modes")
        self.assertTrue(parts and modes)
        self.assertEqual(set(parts) & set(modes), set())
        self.assertEqual(set(parts) | set(modes), tree_options())

    def test_configure_names_every_option_once(self):
        # cmake replaced by a stand-in that prints its arguments.
        with tempfile.TemporaryDirectory() as tmp:
            stub = pathlib.Path(tmp) / "cmake"
            stub.write_text('#!/bin/sh\nprintf "%s\\n" "$@" >&2\n')
            stub.chmod(0o755)
            env = dict(os.environ, PATH=f"{tmp}:{os.environ['PATH']}")
            done = bash("quadweb_configure dir Release QUADWEB_DOS=ON -DX=1", env)
            self.assertEqual(done.returncode, 0, done.stderr)
            args = done.stderr.split()
            defines = [a[2:] for a in args if a.startswith("-DQUADWEB_")]
            self.assertEqual(sorted(d.split("=")[0] for d in defines), sorted(tree_options()))
            for define in defines:
                self.assertEqual(define.split("=")[1], "ON" if define.startswith("QUADWEB_DOS=") else "OFF")
            self.assertIn("-DX=1", args)
            self.assertEqual(args[:4], ["-S", ".", "-B", "dir"])

            wrong = bash("quadweb_configure dir Release QUADWEB_NO_SUCH=ON", env)
            self.assertEqual(wrong.returncode, 2)
            self.assertIn("no option QUADWEB_NO_SUCH", wrong.stderr)
            self.assertNotIn("-S", wrong.stderr)

    def test_scripts_configure_only_through_the_helper(self):
        for script in SCRIPTS:
            if script.name == "options.sh":
                continue
            for line in commands(script):
                if re.match(r"^\s*cmake\s", line) and re.search(r"\s-S\s|\s-B\s", line):
                    self.fail(f"{script.relative_to(ROOT)}: configures by itself: {line.strip()}")


class Ctest(unittest.TestCase):
    def test_every_ctest_fails_when_it_finds_no_tests(self):
        seen = 0
        for script in SCRIPTS:
            for line in commands(script):
                if re.search(r"(^|\s)ctest\s", line) and not line.lstrip().startswith("#"):
                    seen += 1
                    self.assertIn("--no-tests=error", line, f"{script.relative_to(ROOT)}: {line.strip()}")
        self.assertGreater(seen, 0)


class Dependencies(unittest.TestCase):
    def test_every_package_installed_is_explained(self):
        # docs/dependencies.md says why each package scripts/deps.sh installs is
        # there, and names no other.
        deps = (ROOT / "scripts" / "deps.sh").read_text()
        lists = re.findall(r"^\s*\w+_packages=\(([^)]*)\)", deps, re.M)
        installed = {package for found in lists for package in found.split()}
        self.assertTrue(installed)
        table = (ROOT / "docs" / "dependencies.md").read_text()
        rows = [line.split("|")[1] for line in table.splitlines() if line.startswith("| `")]
        explained = {name for row in rows for name in re.findall(r"`([^`]+)`", row)}
        # npm is installed apart from the lists, where nodejs lacks it.
        self.assertEqual(sorted(installed - explained), [])
        self.assertEqual(sorted(explained - installed - {"npm"}), [])


class Releases(unittest.TestCase):
    # Debian 12 and 13 are served alike: each release's packages are its own
    # list's and the shared ones, and a release that is neither is refused.
    def deps(self, release, what="test"):
        return subprocess.run(["bash", str(ROOT / "scripts" / "deps.sh"), "--list", what],
                              env={**os.environ, "QUADWEB_RELEASE": release},
                              capture_output=True, text=True)

    def test_each_release_gets_its_own_names(self):
        deps = (ROOT / "scripts" / "deps.sh").read_text()
        own = {release: re.search(rf"^{release}_packages=\(([^)]*)\)", deps, re.M).group(1).split()
               for release in ("bookworm", "trixie")}
        for release, other in (("bookworm", "trixie"), ("trixie", "bookworm")):
            with self.subTest(release):
                listed_here = self.deps(release)
                self.assertEqual(listed_here.returncode, 0, listed_here.stderr)
                names = listed_here.stdout.split()
                self.assertTrue(set(own[release]) <= set(names))
                self.assertFalse(set(own[other]) & set(names))
                # One formatter for both, so the format check means the same.
                self.assertEqual([n for n in names if n.startswith("clang-format")], ["clang-format-19"])

    def test_another_release_is_refused(self):
        refused = self.deps("sid")
        self.assertEqual(refused.returncode, 2)
        self.assertEqual(refused.stdout, "")
        self.assertEqual(len(refused.stderr.splitlines()), 1, refused.stderr)


class AptSources(unittest.TestCase):
    # win/build_libraries.sh fetches its sources from the Debian mirrors the
    # system's apt names, in the deb822 form an installed system has and the
    # one-line form an upgraded one keeps; other archives are left out.
    KEY = "/usr/share/keyrings/debian-archive-keyring.gpg"
    DEB822 = {"sources.list.d/debian.sources":
              "Types: deb\nURIs: http://deb.debian.org/debian\nSuites: {r} {r}-updates\n"
              "Components: main\nSigned-By: " + KEY + "\n\n"
              "# security\nTypes: deb deb-src\nURIs: http://security.debian.org/debian-security\n"
              "Suites: {r}-security\nComponents: main\nSigned-By: " + KEY + "\n",
              "sources.list.d/nodesource.sources":
              "Types: deb\nURIs: https://deb.nodesource.com/node_20.x\nSuites: nodistro\n"
              "Components: main\nSigned-By: /usr/share/keyrings/nodesource.gpg\n"}
    ONE_LINE = {"sources.list":
                "deb http://deb.debian.org/debian {r} main\n"
                "# deb http://deb.debian.org/debian {r}-backports main\n"
                "deb [arch=amd64 signed-by=" + KEY + "] http://deb.debian.org/debian {r}-updates main\n"
                "deb http://security.debian.org/debian-security {r}-security main\n",
                "sources.list.d/nodesource.list":
                "deb [signed-by=/usr/share/keyrings/nodesource.gpg] https://deb.nodesource.com/node_20.x "
                "nodistro main\n"}

    def sources(self, files, release):
        with tempfile.TemporaryDirectory() as etc:
            (pathlib.Path(etc) / "sources.list.d").mkdir()
            for name, text in files.items():
                (pathlib.Path(etc) / name).write_text(text.format(r=release))
            (pathlib.Path(etc) / "os-release").write_text(f"ID=debian\nVERSION_CODENAME={release}\n")
            return subprocess.run(["bash", str(ROOT / "win" / "build_libraries.sh"), "--sources"],
                                  env={**os.environ, "QUADWEB_APT_ETC": etc,
                                       "QUADWEB_OS_RELEASE": f"{etc}/os-release"},
                                  capture_output=True, text=True)

    def test_both_forms_on_both_releases(self):
        for form, files in (("deb822", self.DEB822), ("one-line", self.ONE_LINE)):
            for release in ("bookworm", "trixie"):
                with self.subTest(form=form, release=release):
                    found = self.sources(files, release)
                    self.assertEqual(found.returncode, 0, found.stderr)
                    want = sorted(f"deb-src [signed-by={self.KEY}] {uri} {suite} main" for uri, suite in (
                        ("http://deb.debian.org/debian", release),
                        ("http://deb.debian.org/debian", f"{release}-updates"),
                        ("http://security.debian.org/debian-security", f"{release}-security")))
                    self.assertEqual(found.stdout.splitlines(), want)

    def test_another_release_one_line_entries_are_not_taken(self):
        # A one-line entry for another release than the system's (left from an
        # upgrade, or a newer one pinned) is not where its packages come from.
        found = self.sources({"sources.list": "deb http://deb.debian.org/debian bookworm main\n"},
                             "trixie")
        self.assertEqual(found.stdout, "")


def whole_suite():
    found = importlib.util.spec_from_file_location("whole_suite", ROOT / ".ci" / "whole_suite.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class WholeSuite(unittest.TestCase):
    # A build folder and a fresh reference as ctest lists them, and logs of
    # the first ctest: .ci/whole_suite.py passes only on the whole suite.
    BUILD = {"line_tests.A": ["/b/tests/line_tests", "--gtest_filter=A"],
             "line_tests.B  # GetParam() = 1": ["/b/tests/line_tests", "--gtest_filter=B"],
             "layers": ["/usr/bin/python3", "layers_test.py"],
             "dos_entry": ["/usr/bin/python3", "dosbox_tests.py"]}
    REFERENCE = {"line_tests_NOT_BUILT": [], "layers": [], "dos_entry": []}

    @staticmethod
    def log(numbers, total):
        lines = [f"{i + 1}/{total} Test  #{n}: name with  spaces ....   Passed    0.01 sec"
                 for i, n in enumerate(numbers)]
        return "\n".join(["Test project /b", *lines, "",
                          f"100% tests passed, 0 tests failed out of {total}"])

    def test_cases(self):
        module = whole_suite()
        cases = [
            ("the whole suite", self.log([3, 1, 4, 2], 4), self.BUILD, self.REFERENCE, []),
            ("no tests found", "Test project /b\nNo tests were found!!!\n", self.BUILD, self.REFERENCE,
             ["the log holds no ctest summary: the optimised pass ran no tests"]),
            ("one not run", self.log([1, 3, 4], 3), self.BUILD, self.REFERENCE,
             ["line_tests.B: registered in the build but not run"]),
            ("a part left off", self.log([1, 2, 3], 3), dict(list(self.BUILD.items())[:3]),
             self.REFERENCE, ["dos_entry: registered by a fresh configure of every part, missing in the build"]),
            ("a program left off", self.log([1, 2], 2), dict(list(self.BUILD.items())[2:]),
             self.REFERENCE, ["line_tests: no test of this program in the build"]),
        ]
        for what, log, build, reference, want in cases:
            with self.subTest(what):
                ran, total = module.first_pass(log)
                self.assertEqual(module.problems(ran, total, build, reference), want)

    def test_only_the_first_pass_counts(self):
        # The sanitizer pass's log follows; its tests are another folder's.
        module = whole_suite()
        ran, total = module.first_pass(self.log([1, 2], 4) + "\n" + self.log([3, 4], 4))
        self.assertEqual((ran, total), ([1, 2], 4))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
