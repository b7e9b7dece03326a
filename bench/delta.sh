#!/usr/bin/env bash
# Delta packages against full packages, on a corpus of two releases: (a) this project's own
# installation (the updater and its libraries, stripped) built at HEAD~COMMITS and at HEAD, and
# (b) a synthetic point release of a 200 MB installation of real libraries
# (bench/make_point_release.py). Each release is made with "mivo-package release" (the full
# package and the delta from the earlier version). For each it prints the sizes and their ratio;
# the time to apply the delta's patches with the updater's own code (reading each stored patch
# out of the package, checking the installed file's size and digest, patching, checking the
# result) against extracting the same files from the full package, alternating, ROUNDS times;
# and the peak memory of applying against the largest patched file. Then it installs the
# synthetic release over its 200 MB installation with the updater's installer, from the delta
# (the installed files it patches hashed first) and from the full package, alternating, and
# prints the ratio of their times.
#   Usage: bench/delta.sh [ROUNDS] [COMMITS]      (defaults: 5 rounds, 10 commits back)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
commits=${2:-10}
scripts/install-deps.sh >/dev/null
quietly() { local log; log=$(mktemp); "$@" > "$log" 2>&1 || { cat "$log"; rm -f "$log"; return 1; }; rm -f "$log"; }
quietly cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
quietly cmake --build build --target mivo-package bench_delta bench_install
tools=build/tools

work=$(mktemp -d "${TMPDIR:-/tmp}/mivo-delta-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$tools/mivo-package" keygen "$work/key" >/dev/null
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {printf "%.2f", NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
range() { printf '%s\n' "$@" | sort -g | awk 'NR==1{lo=$1} {hi=$1} END {printf "%.2f to %.2f", lo, hi}'; }
mib() { awk -v b="$1" 'BEGIN {printf "%.2f", b / 1048576}'; }
divide() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a / b}'; }
percent() { awk -v r="$1" 'BEGIN {printf "%.1f", 100 * r}'; }

# (a) The project's installation at two commits. Both are built from the same source and build
# folder, one after the other, so that ccache and ninja reuse what did not change (paths relative
# to the scratch folder, so that a second run of the script hits the cache too).
export CCACHE_BASEDIR=$work CCACHE_NOHASHDIR=1
old_rev=$(git rev-parse --short "HEAD~$commits") new_rev=$(git rev-parse --short HEAD)
for side in old new; do
    rev=$old_rev; [ $side = new ] && rev=$new_rev
    rm -rf "$work/src" && mkdir -p "$work/src"
    git archive "$rev" | tar -x -C "$work/src"
    # The files carry the commit's time, older than the last build's objects: ninja would take
    # them for built. Touched, they are all rebuilt, from ccache where nothing changed.
    find "$work/src" -type f -exec touch {} +
    echo "Building the installation at $rev..."
    quietly cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DMIVO_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache
    quietly cmake --build "$work/build" --target updater mivo_gui_events mivo_data mivo_plugin
    quietly cmake --install "$work/build" --component updater --strip --prefix "$work/prefix-$side"
    mkdir -p "$work/project"
    mv "$work/prefix-$side/lib/mivonet" "$work/project/$side"
    # A package holds no links: the library's SONAME link becomes a copy, as an installer
    # without links would lay it out.
    find "$work/project/$side" -type l | while read -r link; do
        cp --remove-destination "$(readlink -f "$link")" "$link"
    done
done
rm -rf "$work/src" "$work/build"

# (b) The synthetic point release, below pkg/ as a plug-in's files, for the installer.
echo "Laying out the synthetic point release..."
python3 bench/make_point_release.py "$work/point/old" "$work/point/new" 200 | sed 's/^/  /'

# name, folder, component of each release of the corpus
releases=("project $work/project core app" "point $work/point pkg plugin")
rows=() ratios=()
for r in "${releases[@]}"; do
    read -r name dir component type <<< "$r"
    quietly "$tools/mivo-package" release --project mivo --name "$component" --type "$type" \
        --key "$work/key" --version 2 --new "$dir/new" --previous "1=$dir/old" \
        --link-prefix http://bench.invalid/ --timestamp 1 --output "$dir/out"
    full=$dir/out/packages/$component-2-full.zip delta=$dir/out/packages/$component-2-from-1.zip
    full_size=$(stat -c %s "$full") delta_size=$(stat -c %s "$delta")
    size_ratio=$(divide "$delta_size" "$full_size")
    ratios+=("$size_ratio")
    times=() checks=()
    for round in $(seq "$rounds"); do
        out=$(build/bench/bench_delta compare "$delta" "$full" "$dir/old" "$work/apply")
        read -r patch_s extract_s patched largest check_s <<< "$out"
        times+=("$(divide "$patch_s" "$extract_s")")
        checks+=("$(divide "$check_s" "$extract_s")")
        echo "  $name round $round: patches ${patch_s}s, extraction ${extract_s}s, the digests alone ${check_s}s ($patched files)"
    done
    /usr/bin/time -v build/bench/bench_delta patch "$delta" "$dir/old" "$work/apply" \
        > /dev/null 2> "$work/time.txt" || { cat "$work/time.txt"; exit 1; }
    peak_kib=$(awk '/Maximum resident/{print $6}' "$work/time.txt")
    rows+=("| $name | $(mib "$full_size") MiB | $(mib "$delta_size") MiB | $(percent "$size_ratio") % | $(median "${times[@]}") × (range $(range "${times[@]}"), $rounds rounds); the two SHA-256 checks alone $(median "${checks[@]}") × | $(mib $((peak_kib * 1024))) MiB, largest patched file $(mib "$largest") MiB |")
done

machine=$(python3 -c 'import os; kib = int(next(l for l in open("/proc/meminfo") if l.startswith("MemTotal:")).split()[1]); print(f"{os.cpu_count()} cores, {kib / 1024 / 1024:.0f} GiB")')
echo
echo "Corpus: (project) the updater's installation at $old_rev and $new_rev; (point) a synthetic point release of 200 MB of real libraries. $machine."
echo
echo "| Release | Full package | Delta | Delta / full | Applying the patches / extracting the same files from the full package (median) | Peak memory of applying |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "Goals: delta ≤ 15 % of the full package (median over the corpus: $(percent "$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{a[NR]=$1} END {print NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')") %); applying ≤ 1.0 × extracting; peak ≤ 64 MiB + the largest patched file."

# Item: the run's check of the installed files a delta patches (size and SHA-256 of each) against
# a full-package run of the same release, over the same 200 MB installation.
root=$work/appdata/MivoNet/plugins
run_times=()
for round in $(seq "$rounds"); do
    for kind in full delta; do
        rm -rf "$work/appdata" "$work/tmp" && mkdir -p "$root" "$work/tmp"
        cp -r "$work/point/old/." "$root/" && sync
        package=$work/point/out/packages/pkg-2-full.zip base=
        [ $kind = delta ] && package=$work/point/out/packages/pkg-2-from-1.zip base=1
        out=$(build/bench/bench_install "$package" "$work/appdata" "$work/tmp" 2 $base)
        eval "${kind}_s=${out%% *}"
        diff -r "$work/point/new" "$root" > /dev/null || { echo "installation differs from the release"; exit 1; }
    done
    run_times+=("$(divide "$delta_s" "$full_s")")
    echo "  install round $round: full package ${full_s}s, delta ${delta_s}s"
done
echo
echo "| \`bench/delta.sh $rounds\`: installing the point release over its 200 MB installation from the delta (each patched file's size and SHA-256 checked first) | the same release from the full package | $(median "${run_times[@]}") × the full package's time (range $(range "${run_times[@]}"), $rounds rounds) | $machine |"
