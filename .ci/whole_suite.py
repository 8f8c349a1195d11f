#!/usr/bin/env python3
"""Checks that the optimised pass of scripts/test.sh ran the whole suite.

    .ci/whole_suite.py LOG BUILD REFERENCE

LOG is what scripts/test.sh printed, BUILD the folder its optimised pass ran
in (build/), REFERENCE a folder freshly configured with every part on
(quadweb_all_parts) and not built. Passes when the first ctest in LOG ran
every test BUILD holds, and BUILD holds every test REFERENCE registers: each
test script by name, and for each GoogleTest program (which a fresh folder
shows as one NAME_NOT_BUILT entry until it is built) at least one of its
tests. So neither what an earlier command left in BUILD's cache nor a part
that the test build leaves off can shrink the suite unseen."""
import json
import os
import re
import subprocess
import sys

# ctest's line for a finished test: "  12/187 Test  #40: name ....   Passed",
# where 40 is the test's place in the folder's list (a name may hold spaces).
FINISHED = re.compile(r"^\s*\d+/\d+ Test\s+#(\d+): ")
SUMMARY = re.compile(r"tests passed, \d+ tests? failed out of (\d+)")
NOT_BUILT = "_NOT_BUILT"


def first_pass(log):
    """The numbers of the tests the first ctest in LOG finished, and its total."""
    ran = []
    for line in log.splitlines():
        found = FINISHED.match(line)
        if found:
            ran.append(int(found.group(1)))
            continue
        total = SUMMARY.search(line)
        if total:
            return ran, int(total.group(1))
    return ran, None


def registered(folder):
    """name -> command of every test ctest finds in FOLDER, in its order."""
    shown = subprocess.run(["ctest", "--test-dir", folder, "--show-only=json-v1"], check=True,
                           capture_output=True, text=True).stdout
    return {test["name"]: test.get("command") or [] for test in json.loads(shown)["tests"]}


def problems(ran, total, build, reference):
    found = []
    if total is None:
        return ["the log holds no ctest summary: the optimised pass ran no tests"]
    if len(ran) != total or len(set(ran)) != total:
        found.append(f"the summary says {total} tests but {len(ran)} finished lines were read")
    for number, name in enumerate(build, start=1):
        if number not in ran:
            found.append(f"{name.split('  # ')[0]}: registered in the build but not run")
    programs = {}
    for name, command in build.items():
        if command:
            programs.setdefault(os.path.basename(command[0]), []).append(name)
    for name in sorted(reference):
        if name.endswith(NOT_BUILT):
            program = name[:-len(NOT_BUILT)]
            if not programs.get(program):
                found.append(f"{program}: no test of this program in the build")
        elif name not in build:
            found.append(f"{name}: registered by a fresh configure of every part, missing in the build")
    return found


def main(log_path, build_dir, reference_dir):
    with open(log_path, errors="replace") as log:
        ran, total = first_pass(log.read())
    build = registered(build_dir)
    reference = registered(reference_dir)
    found = problems(ran, total, build, reference)
    if found:
        print("whole suite: FAILED", *found, sep="\n  ", file=sys.stderr)
        return 1
    scripts = sum(1 for name in reference if not name.endswith(NOT_BUILT))
    print(f"whole suite: {total} tests ran in {build_dir}: every test of {len(reference) - scripts} "
          f"GoogleTest programs and {scripts} other tests a fresh configure of every part registers")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("\n\n")[1])
    sys.exit(main(*sys.argv[1:]))
