#!/usr/bin/env python3
"""Checks that the generated files in data/ are what their scripts write.

    check-generated.py <source folder>

scripts/make-patches.py writes the patches of data/patches/ (and shell/), and
scripts/make-notation.py the graphics data/*.svg. Both are run into a
temporary folder; every file they write must equal the committed one byte for
byte, and every committed file of those kinds must be written by them. On a
difference it names the file and its first differing line, and says how to
bring data/ up to date.
"""

import difflib
import os
import subprocess
import sys
import tempfile


def files_under(folder, suffix):
    found = set()
    for root, _dirs, names in os.walk(folder):
        for name in names:
            if name.endswith(suffix):
                found.add(os.path.relpath(os.path.join(root, name), folder))
    return found


def compare(script, committed, written, suffix, recursive):
    """Returns the list of problems between the committed and the written
    files of one script."""
    if recursive:
        mine = files_under(committed, suffix)
        theirs = files_under(written, suffix)
    else:
        mine = {n for n in os.listdir(committed) if n.endswith(suffix)}
        theirs = {n for n in os.listdir(written) if n.endswith(suffix)}
    problems = []
    for name in sorted(theirs - mine):
        problems.append("%s writes %s, which is not committed" % (script, name))
    for name in sorted(mine - theirs):
        problems.append("%s no longer writes the committed %s" % (script, name))
    for name in sorted(mine & theirs):
        with open(os.path.join(committed, name), "rb") as f:
            old = f.read()
        with open(os.path.join(written, name), "rb") as f:
            new = f.read()
        if old == new:
            continue
        old_lines = old.decode("utf-8", "replace").splitlines()
        new_lines = new.decode("utf-8", "replace").splitlines()
        diff = list(difflib.unified_diff(old_lines, new_lines, "committed", "written", n=0, lineterm=""))
        problems.append("%s differs from what %s writes:\n  %s" % (name, script, "\n  ".join(diff[2:8])))
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    source = os.path.abspath(sys.argv[1])
    data = os.path.join(source, "data")
    problems = []
    with tempfile.TemporaryDirectory(prefix="meloria-generated-") as tmp:
        for script, committed, suffix, recursive in (
                ("make-patches.py", os.path.join(data, "patches"), ".pd", True),
                ("make-notation.py", data, ".svg", False)):
            out = os.path.join(tmp, script)
            os.makedirs(out)
            run = subprocess.run([sys.executable, os.path.join(source, "scripts", script), out],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                problems.append("%s failed (exit %d): %s" % (script, run.returncode, run.stderr.strip()))
                continue
            problems += compare(script, committed, out, suffix, recursive)
    if problems:
        print("\n".join(problems))
        print("Run the scripts in scripts/ and commit what they write to data/.")
        return 1
    print("data/ holds what make-patches.py and make-notation.py write")
    return 0


if __name__ == "__main__":
    sys.exit(main())
