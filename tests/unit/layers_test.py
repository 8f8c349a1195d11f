#!/usr/bin/env python3
"""The tree's layers depend one way only: every #include of a source file
must name a header its layer may use (HACKING.md, "The layers")."""
import pathlib
import re
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)

ANY = None  # any system header
FREESTANDING = ("stdint.h", "stddef.h")  # what a compiler gives without a C library
# The C and C++ standard libraries' headers: what a portable layer may use,
# since every platform's compiler has them, and no operating system's.
STANDARD = frozenset("""
    algorithm array atomic bit cassert cctype cerrno cfloat charconv chrono cinttypes climits
    cmath cstdarg cstddef cstdint cstdio cstdlib cstring ctime cwchar cwctype deque exception
    functional initializer_list iterator limits map memory mutex new numeric optional queue
    random set span sstream stdexcept string string_view system_error thread tuple
    type_traits unordered_map utility variant vector
    stdint.h stddef.h inttypes.h limits.h string.h stdio.h stdlib.h
""".split())
# What every platform's build of the portable layer has: the standard
# libraries, and the PNG and GIF libraries its picture writers use.
PORTABLE = STANDARD | {"png.h", "gif_lib.h"}

# For each layer (the most specific folder first): the project folders it may
# include from, and the system headers it may include.
RULES = [
    ("core/", ("core/",), ("stdint.h",)),
    ("raster/", ("core/", "raster/"), ANY),
    ("program/", ("core/", "raster/", "program/"), PORTABLE),
    ("host/display/", ("core/", "raster/", "host/display/", "program/monotonic_clock.h",
                       "host/process_end.h"), ANY),
    ("host/", ("core/", "raster/", "program/", "host/"), ANY),
    ("dos/", ("core/", "dos/"), FREESTANDING),
    ("web/", ("core/", "raster/", "web/"), FREESTANDING),
    ("app/", ("core/", "raster/", "program/", "host/", "app/"), ANY),
    ("win/", ("core/", "raster/", "program/", "win/"), ANY),
]


def rule_for(path):
    for layer, allowed, system in RULES:
        if path.startswith(layer):
            return layer, allowed, system
    return None


def violations(root):
    found = []
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".cpp", ".h") or "build" in source.relative_to(root).parts[0]:
            continue
        path = source.relative_to(root).as_posix()
        rule = rule_for(path)
        if rule is None:
            continue
        layer, allowed, system = rule
        for kind, name in INCLUDE.findall(source.read_text()):
            if kind == "<":
                if system is not ANY and name not in system:
                    found.append(f"{path}: <{name}> ({layer} may not use it)")
            elif not name.startswith(allowed):
                found.append(f'{path}: "{name}" ({layer} may not use it)')
    return found


def hacking_table():
    """folder -> (project paths, system headers) of HACKING.md's "may use" column."""
    table = {}
    for line in (ROOT / "HACKING.md").read_text().splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 3 or not cells[0].startswith("`"):
            continue
        named = re.findall(r"`([^`]+)`", cells[2])
        table[cells[0].strip("`")] = (
            [name for name in named if not name.startswith("<")],
            [name.strip("<>") for name in named if name.startswith("<")])
    return table


class Layers(unittest.TestCase):
    def test_hacking_says_what_the_check_allows(self):
        # Each layer's row names exactly the folders and headers the check lets
        # it include (besides its own), all of them listed before it.
        table = hacking_table()
        order = list(table)
        for layer, allowed, system in RULES:
            with self.subTest(layer=layer):
                uses, headers = table[layer]
                self.assertEqual(sorted(uses), sorted(a for a in allowed if a != layer))
                if system not in (ANY, FREESTANDING, PORTABLE):
                    self.assertEqual(headers, list(system))
                for used in uses:
                    folder = next(f for f in order if used.startswith(f))
                    self.assertLess(order.index(folder), order.index(layer), f"{layer} uses {used}")

    def test_every_include_points_down(self):
        self.assertEqual(violations(ROOT), [])

    def test_the_check_sees_a_wrong_include(self):
        # A file of the freestanding core that reached into the Linux side
        # and the C library would be caught.
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            (root / "core").mkdir()
            (root / "core" / "bad.cpp").write_text(
                '#include <stdio.h>\n#include "host/run_control.h"\n#include "core/screen.h"\n')
            self.assertEqual(violations(root), [
                "core/bad.cpp: <stdio.h> (core/ may not use it)",
                'core/bad.cpp: "host/run_control.h" (core/ may not use it)',
            ])

    def test_the_portable_layer_uses_no_operating_system(self):
        # A file of the portable layer that reached for POSIX, Win32 or a
        # platform's own files would be caught; the standard libraries and
        # the picture libraries pass.
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            (root / "program").mkdir()
            (root / "program" / "bad.cpp").write_text(
                '#include <unistd.h>\n#include <windows.h>\n#include <string>\n#include <png.h>\n'
                '#include "app/output/output_target.h"\n#include "win/text.h"\n'
                '#include "core/screen.h"\n#include "program/run_end.h"\n')
            self.assertEqual(violations(root), [
                "program/bad.cpp: <unistd.h> (program/ may not use it)",
                "program/bad.cpp: <windows.h> (program/ may not use it)",
                'program/bad.cpp: "app/output/output_target.h" (program/ may not use it)',
                'program/bad.cpp: "win/text.h" (program/ may not use it)',
            ])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
