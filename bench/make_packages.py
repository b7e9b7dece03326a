#!/usr/bin/env python3
"""Builds the install benchmark's packages: many.zip (10,000 files of 1 to 8 KiB in 100 folders),
big.zip (one 300 MB file), and scale10k.zip and scale50k.zip (10,000 and 50,000 files of 100 to
1,000 bytes, 100 to a folder), each with its manifest pkg.xml.  Usage: make_packages.py DIR"""
import os
import random
import sys
import zipfile

out = sys.argv[1]
rng = random.Random(7)


def write(name, files):
    manifest = ["<?xml version='1.0'?><update><package project='mivo' name='pkg' type='plugin'/>"]
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for path, folder, data in files:
            z.writestr(path, data)
            manifest.append("<file path='%s' name='%s' action='add'/>" % (folder, os.path.basename(path)))
        manifest.append("</update>")
        z.writestr("pkg.xml", "".join(manifest))


many = []
for i in range(10000):
    folder = "d%02d" % (i % 100)
    many.append(("%s/f%05d.bin" % (folder, i), folder, rng.randbytes(rng.randint(1024, 8192))))
write("many.zip", many)
write("big.zip", [("big/big.bin", "big", os.urandom(300 * 1000 * 1000))])
for count in (10000, 50000):
    files = []
    for i in range(count):
        folder = "s%03d" % (i // 100)
        files.append(("%s/f%05d.bin" % (folder, i), folder, rng.randbytes(rng.randint(100, 1000))))
    write("scale%dk.zip" % (count // 1000), files)
