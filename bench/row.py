#!/usr/bin/env python3
"""Prints one benchmark's result as the row the README's performance table shows.

    row.py BENCHMARK BASELINE UNIT PEAK_KIB RATIO [RATIO ...]

RATIO is ours / baseline for each round (time ratios: below 1 is faster than the baseline).
"""
import os
import statistics
import sys


def machine():
    with open("/proc/meminfo") as f:
        kib = int(next(line for line in f if line.startswith("MemTotal:")).split()[1])
    return f"{os.cpu_count()} cores, {kib / 1024 / 1024:.0f} GiB"


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    benchmark, baseline, unit, peak_kib = sys.argv[1:5]
    ratios = [float(r) for r in sys.argv[5:]]
    print(f"| {benchmark} | {baseline} | {statistics.median(ratios):.2f} × {unit} "
          f"(range {min(ratios):.2f} to {max(ratios):.2f}, {len(ratios)} rounds) "
          f"| {int(peak_kib) // 1024} MiB | {machine()} |")


main()
