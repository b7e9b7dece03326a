#!/usr/bin/env bash
# Builds everything and runs every test on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

build() { # dir, extra cmake arguments...
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVO_WERROR=$werror "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
}

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 0700 "$XDG_RUNTIME_DIR"

echo "== Build and test"
build build
ctest --test-dir build --output-on-failure --timeout 300

# The power-cut test drives the updater of the build above through a few dozen cut-off runs on
# real file systems; under the sanitizers it would only take twice as long to find the same.
echo "== The same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DMIVO_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure --timeout 600 --exclude-regex '^power_cut$'

# Under CI, or when asked, each fuzz target also gets a short run on a copy of its seeds.
fuzz_seconds=${MIVO_FUZZ_SECONDS:-}
[ -z "$fuzz_seconds" ] && [ "${CI:-}" = "true" ] && fuzz_seconds=60
if [ -n "$fuzz_seconds" ]; then
    echo "== Fuzz targets, ${fuzz_seconds} s each"
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DMIVO_BUILD_FUZZERS=ON -DMIVO_BUILD_TESTS=OFF -DMIVO_WERROR=$werror >/dev/null
    cmake --build build-fuzz --parallel "$(nproc)"
    runs=$(mktemp -d)
    trap 'rm -rf "$runs"' EXIT
    for target in fuzz_payload fuzz_answer fuzz_archive fuzz_manifest; do
        mkdir -p "$runs/$target/corpus" "$runs/$target/artifacts"
        cp fuzz/corpus/$target/* "$runs/$target/corpus/"
        (cd "$runs/$target" && "$OLDPWD/build-fuzz/fuzz/$target" -max_total_time="$fuzz_seconds" \
            -rss_limit_mb=2048 -artifact_prefix="$runs/$target/artifacts/" corpus \
            > log.txt 2>&1) || { tail -50 "$runs/$target/log.txt"; echo "$target found a fault"; exit 1; }
        echo "$target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$runs/$target/log.txt")"
    done
fi
echo "All tests passed."
