#!/usr/bin/env python3
"""Lays out a synthetic point release of an installation made of real files, for bench/delta.sh:
OLD/ holds real ELF libraries from /usr/lib (largest first, until about SIZE_MB) and Qt's
translations; NEW/ is the next point release of it: four libraries of different sizes changed
the way a rebuilt library with a few fixes changes (a few functions rewritten, one grown by a
block that shifts what follows, and the addresses into the shifted part moved by as much), one
translation with a few messages changed, one library added and one removed.  All files lie
below pkg/ (the plug-in the benchmark's installer installs).

    make_point_release.py OLD NEW [SIZE_MB]"""
import glob
import os
import random
import shutil
import struct
import sys

old, new = sys.argv[1], sys.argv[2]
size_mb = int(sys.argv[3]) if len(sys.argv) > 3 else 200
rng = random.Random(21)

libraries = sorted(
    (p for p in glob.glob("/usr/lib/x86_64-linux-gnu/*.so*")
     if os.path.isfile(p) and not os.path.islink(p) and open(p, "rb").read(4) == b"\x7fELF"),
    key=lambda p: (-os.path.getsize(p), p))
# The largest up to most of the size, then smaller ones of every size, as an installation has.
chosen, total = [], 0
for path in libraries:
    if total >= size_mb * 850 * 1000:
        break
    if os.path.getsize(path) > 40 * 1000 * 1000:   # one file does not make an installation
        continue
    chosen.append(path)
    total += os.path.getsize(path)
smaller = [p for p in libraries if p not in chosen and os.path.getsize(p) < 3_000_000]
for path in smaller[::max(1, len(smaller) // 80)]:
    if total >= size_mb * 1000 * 1000:
        break
    chosen.append(path)
    total += os.path.getsize(path)
translations = sorted(glob.glob("/usr/share/qt6/translations/qtbase_*.qm"),
                      key=lambda p: (not p.endswith("_pl.qm"), p))[:6]
# The library the release adds: one of the next that did not fit.
added = next(p for p in libraries if p not in chosen and 200_000 < os.path.getsize(p) < 2_000_000)


def point_release(data):
    b = bytearray(data)
    n = len(b)
    # A few functions rewritten in place.
    for _ in range(4):
        at, length = rng.randrange(n // 10, n - 4096), rng.randint(64, 512)
        b[at:at + length] = bytes(rng.getrandbits(8) for _ in range(length))
    # One grown by a block, which moves what follows; the references into the moved part follow
    # it: one word in 64 over the next 5 % of the file.
    at, grown = rng.randrange(n // 4, n // 2), rng.randint(1024, 4096)
    b[at:at] = bytes(rng.getrandbits(8) for _ in range(grown))
    for word in range(at + grown, min(len(b) - 4, at + grown + n // 20), 256):
        value = struct.unpack_from("<I", b, word)[0]
        struct.pack_into("<I", b, word, (value + grown) & 0xFFFFFFFF)
    return bytes(b)


def put(root, relative, data):
    path = os.path.join(root, "pkg", relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o644)


# Changed: the largest, one near 5 MB, one near 1 MB and one near 100 KB.
def nearest(size):
    return min(chosen, key=lambda p: abs(os.path.getsize(p) - size))


changed = {chosen[0], nearest(5_000_000), nearest(1_000_000), nearest(100_000)}
removed = next(p for p in reversed(chosen) if p not in changed)
for path in chosen:
    data = open(path, "rb").read()
    relative = "lib/" + os.path.basename(path)
    put(old, relative, data)
    if path == removed:
        continue
    put(new, relative, point_release(data) if path in changed else data)
put(new, "lib/" + os.path.basename(added), open(added, "rb").read())
for i, path in enumerate(translations):
    data = open(path, "rb").read()
    relative = "translations/" + os.path.basename(path)
    put(old, relative, data)
    if i == 0:
        # A few messages reworded: UTF-16 text changed in place at a few spots.
        b = bytearray(data)
        for _ in range(5):
            at = rng.randrange(len(b) // 4, len(b) - 64) & ~1
            b[at:at + 24] = "poprawione tłumaczenie!!".encode("utf-16-le")[:24]
        data = bytes(b)
    put(new, relative, data)
print(f"{len(chosen) + len(translations)} files, {total / 1e6:.0f} MB of libraries; changed: "
      + ", ".join(f"{os.path.basename(p)} ({os.path.getsize(p) / 1e6:.1f} MB)" for p in sorted(changed))
      + f", {os.path.basename(translations[0])}; added {os.path.basename(added)}; "
      f"removed {os.path.basename(removed)}")
