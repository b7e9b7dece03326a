#!/usr/bin/env python3
"""Checks the README's table of hostile inputs against the tests: every row names a test
function (and data row) that exists in the built test programs, so the table cannot claim what
no test shows.  Usage: check-hostile-table.py README.md TEST_BINARY_DIR"""
import re
import subprocess
import sys

readme, bindir = sys.argv[1], sys.argv[2]
text = open(readme, encoding="utf-8").read()
section = text.split("## Hostile input", 1)[1].split("\n## ", 1)[0]
refs = re.findall(r"`(tst_\w+)::(\w+)(?:\(([^)`]*)\))?`", section)
if len(refs) < 10:
    sys.exit("the hostile-input table names too few tests: %d" % len(refs))

listings = {}
missing = []
for program, function, tag in refs:
    if program not in listings:
        out = subprocess.run([bindir + "/" + program, "-datatags"], capture_output=True, text=True,
                             env={"QT_QPA_PLATFORM": "offscreen", "PATH": "/usr/bin:/bin"})
        listings[program] = out.stdout
    lines = listings[program].splitlines()
    wanted = [l for l in lines if l.split(" ")[1:2] == [function]]
    if not wanted or (tag and not any(l.split(" ", 2)[2:3] == [tag] for l in wanted)):
        missing.append("%s::%s(%s)" % (program, function, tag))
if missing:
    sys.exit("the README names tests that do not exist:\n  " + "\n  ".join(missing))
print("%d rows of the hostile-input table checked against the tests" % len(refs))
