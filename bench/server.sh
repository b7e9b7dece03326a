#!/usr/bin/env bash
# The answer service under load on loopback: a catalogue of 200 components, queries naming 20
# of them (10 with a newer version), from 10, 100 and 1,000 concurrent clients, QUERIES queries
# each time. Prints queries per second, the median and 99th-percentile latency, and the
# service's peak memory after each load (it must stay flat as the load grows).
#   Usage: bench/server.sh [QUERIES]
set -euo pipefail
cd "$(dirname "$0")/.."
queries=${1:-20000}
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target bench_server mivo-update-server >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/mivo-bench-XXXXXX")
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/catalogue"
for i in $(seq 200); do
    printf "<request project='mivo' name='plugin%d' type='plugin'><version>2.0</version><description>Plug-in %d</description><changelog>%s</changelog><link>http://packages.example/plugin%d-2.0.zip</link><size>1048576</size><sha256>%064d</sha256><signature>%088d</signature></request>\n" \
        "$i" "$i" "$(head -c 600 /dev/zero | tr '\0' 'x')" "$i" 0 0 > "$work/catalogue/plugin$i.xml"
done
{
    printf '<s><update>'
    for i in $(seq 1 20); do
        printf "<component project='mivo' name='plugin%d' type='plugin' version='%s' />" \
            "$((i * 10))" "$([ $((i % 2)) -eq 0 ] && echo 1.0 || echo 2.0)"
    done
    printf '</update></s>'
} > "$work/query"

# Enough descriptors for a thousand clients at once.
ulimit -n 8192
build/tools/mivo-update-server --catalogue "$work/catalogue" --listen 127.0.0.1:0 \
    > "$work/listening" 2> "$work/log" &
server=$!
for _ in $(seq 100); do grep -q listening "$work/listening" && break; sleep 0.1; done
port=$(sed -n 's/.*://p' "$work/listening")
echo "| Concurrent clients | Queries | Queries per second | Median latency | 99th percentile | Service peak memory |"
echo "|---|---|---|---|---|---|"
for clients in 10 100 1000; do
    read -r qps p50 p99 failed < <(build/bench/bench_server "$port" "$clients" "$queries" "$work/query")
    peak=$(awk '/VmHWM/{print int($2 / 1024)}' "/proc/$server/status")
    echo "| $clients | $queries | $qps | $p50 ms | $p99 ms | $peak MiB |"
    [ "$failed" -eq 0 ] || { echo "$failed queries failed"; exit 1; }
done
echo "($(nproc) cores, $(awk '/MemTotal/{printf "%.0f GiB", $2 / 1048576}' /proc/meminfo); log lines: $(wc -l < "$work/log"))"
