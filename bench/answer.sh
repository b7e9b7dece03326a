#!/usr/bin/env bash
# Reads update server answers of growing size, in one piece and in 2,000 reads, and prints the
# time and the peak memory of each.  Usage: bench/answer.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target bench_answer >/dev/null
for requests in 10000 20000 40000 62000; do
    for segments in 1 2000; do
        build/bench/bench_answer "$requests" "$segments"
    done
done
