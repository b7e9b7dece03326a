#!/usr/bin/env bash
# Installs (a) a package of 10,000 small files over an installation of the same files and (b) a
# package with one 300 MB file, with the updater's installer (backups included) and with the
# floor that keeps no backups: Info-ZIP unzip -o followed by cp -r into the installation, both
# ending with one sync. Alternates the two and prints the README's rows: median time ratio, its range
# over the rounds and the installer's peak memory. Then installs 10,000 and 50,000 small files
# (over the same files) and prints the installer's CPU time for each: a linear installer takes
# about 5 times as long for 50,000.  Usage: bench/install.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target bench_install >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/mivo-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 bench/make_packages.py "$work"
root=$work/appdata/MivoNet/plugins

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
cpu() { awk '/User time/{u=$4} /System time/{s=$4} END {printf "%.2f", u + s}' "$1"; }
# The installation as it stands before the update: the same files, on disk.
fresh() {
    rm -rf "$work/appdata" "$work/tmp" && mkdir -p "$root" "$work/tmp"
    cp -r "$work/pristine/." "$root/" && sync
}
# Installs package $1 over the same files, once a round; with "floor" as $2 the baseline runs
# first in each round and the ratio is printed, else the installer's CPU time. Leaves ratios,
# times and peak (KiB) for the caller.
rounds_of() {
    local package=$1 with_floor=$2 r start floor out ours kib ratio
    rm -rf "$work/pristine" && mkdir -p "$work/pristine"
    unzip -q -o "$work/$package.zip" -d "$work/pristine" -x pkg.xml
    ratios=() times=() peak=0
    for r in $(seq "$rounds"); do
        if [ "$with_floor" = floor ]; then
            rm -rf "$work/x" && fresh
            start=$(date +%s.%N)
            unzip -q -o "$work/$package.zip" -d "$work/x" && cp -r "$work/x/." "$root/" && sync
            floor=$(echo "$(date +%s.%N) - $start" | bc)
        fi
        fresh
        out=$(/usr/bin/time -v build/bench/bench_install "$work/$package.zip" "$work/appdata" \
              "$work/tmp" 2> "$work/time.txt") || { cat "$work/time.txt"; exit 1; }
        ours=${out%% *}
        kib=$(awk '/Maximum resident/{print $6}' "$work/time.txt")
        [ "$kib" -gt "$peak" ] && peak=$kib
        times+=("$(cpu "$work/time.txt")")
        if [ "$with_floor" = floor ]; then
            diff -rq -x pkg.xml "$work/x" "$root" >/dev/null || { echo "installation differs"; exit 1; }
            ratio=$(echo "scale=3; $ours / $floor" | bc)
            echo "$package round $r: unzip+cp ${floor}s, installer ${ours}s, ratio $ratio, peak $((kib / 1024)) MiB"
            ratios+=("$ratio")
        else
            echo "$package round $r: installer CPU ${times[-1]}s, peak $((kib / 1024)) MiB"
        fi
    done
}

rows=()
for package in many big; do
    rounds_of "$package" floor
    case $package in
        many) what="10,000 files of 1–8 KiB in 100 folders over the same files" ;;
        big) what="one 300 MB file" ;;
    esac
    rows+=("$(python3 bench/row.py "\`bench/install.sh $rounds\`, $what" \
        "\`unzip -o\` + \`cp -r\` + \`sync\` (keeps no backups)" "the baseline's time" \
        "$peak" "${ratios[@]}")")
done

# CPU time against the number of files.
for package in scale10k scale50k; do
    rounds_of "$package" cpu
    eval "cpu_$package=$(median "${times[@]}")"
    eval "peak_$package=$((peak / 1024))"
done
echo "README rows:"
printf '%s\n' "${rows[@]}"
echo "CPU time of the installer (median of $rounds): 10,000 files ${cpu_scale10k} s (peak ${peak_scale10k} MiB), 50,000 files ${cpu_scale50k} s (peak ${peak_scale50k} MiB), $(echo "scale=2; $cpu_scale50k / $cpu_scale10k" | bc) × (linear: 5 ×)"
