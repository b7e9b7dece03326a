#!/usr/bin/env bash
# The answer service under load on loopback: a catalogue of 200 plug-ins and a core with a
# 64 KiB change log, queries naming 20 of the plug-ins (10 with a newer version), from 10, 100
# and 1,000 concurrent clients, QUERIES queries each time. The baseline is the same service on
# one event loop (--threads 1), as it served before it had one per core; the two alternate,
# ROUNDS rounds. Prints queries per second, the median and 99th-percentile latency, each
# service's peak memory after each load (it must grow with the clients connected, not with the
# queries served) and the CPU time per query of the service and of the load generator (which
# runs on the same cores), then the ratio of the throughputs.
# Then the abusive loads, each against a fresh service: 10,000 idle connections, 100 clients
# that ask for everything and never read, 10 that name the core 16,000 times in one query and
# never read. Prints the service's peak memory and how many of 20 honest queries, asked one
# after the other meanwhile, were answered.
#   Usage: bench/server.sh [QUERIES] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
queries=${1:-20000}
rounds=${2:-3}
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target bench_server mivo-update-server >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/mivo-bench-XXXXXX")
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
mkdir -p "$work/catalogue"
for i in $(seq 200); do
    printf "<request project='mivo' name='plugin%d' type='plugin'><version>2.0</version><description>Plug-in %d</description><changelog>%s</changelog><link>http://packages.example/plugin%d-2.0.zip</link><size>1048576</size><sha256>%064d</sha256><signature>%088d</signature></request>\n" \
        "$i" "$i" "$(head -c 600 /dev/zero | tr '\0' 'x')" "$i" 0 0 > "$work/catalogue/plugin$i.xml"
done
printf "<request project='mivo' name='core' type='app'><version>7.1</version><changelog>%s</changelog><link>http://packages.example/core-7.1.zip</link></request>\n" \
    "$(head -c 65536 /dev/zero | tr '\0' 'x')" > "$work/catalogue/core.xml"
{
    printf '<s><update>'
    for i in $(seq 1 20); do
        printf "<component project='mivo' name='plugin%d' type='plugin' version='%s' />" \
            "$((i * 10))" "$([ $((i % 2)) -eq 0 ] && echo 1.0 || echo 2.0)"
    done
    printf '</update></s>'
} > "$work/query"
{
    printf '<s><update>'
    for i in $(seq 200); do
        printf "<component project='mivo' name='plugin%d' type='plugin' version='1.0' />" "$i"
    done
    printf "<component project='mivo' name='core' type='app' version='7.0' />"
    printf '</update></s>'
} > "$work/everything"
{
    printf '<s><update>'
    for _ in $(seq 16000); do
        printf "<component project='mivo' name='core' type='app' version='7.0' />"
    done
    printf '</update></s>'
} > "$work/repeated"

# Enough descriptors for 10,000 connections on each side (each side is one process).
ulimit -n "$(ulimit -Hn)"

# start NAME THREADS: a service in the background; sets $port and $pid.
start() {
    build/tools/mivo-update-server --catalogue "$work/catalogue" --listen 127.0.0.1:0 \
        --threads "$2" > "$work/$1.listening" 2> "$work/$1.log" &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 100); do grep -q listening "$work/$1.listening" && break; sleep 0.1; done
    port=$(sed -n 's/.*://p' "$work/$1.listening")
}
peak() { awk '/VmHWM/{print int($2 / 1024)}' "/proc/$1/status"; }
# CPU time of a process so far (user and system, all threads), in clock ticks.
ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
hz=$(getconf CLK_TCK)
# measure PID PORT CLIENTS: one load; prints "QPS P50 P99 FAILED GENERATOR_US SERVICE_US", the
# last two the CPU time per query of the load generator and of the service.
measure() {
    local before out after
    before=$(ticks "$1")
    out=$(build/bench/bench_server "$2" "$3" "$queries" "$work/query" | tr '\n' ' ') || true
    after=$(ticks "$1")
    echo "$out $(awk -v t=$((after - before)) -v hz="$hz" -v q="$queries" 'BEGIN{printf "%.0f", t / hz * 1e6 / q}')"
}
median() { printf '%s\n' "$@" | sort -n | awk '{r[NR] = $1} END {print r[int((NR + 1) / 2)]}'; }

cores=$(nproc)
# Other work on the machine takes cores from the service and the load alike.
load=$(cut -d' ' -f1-3 /proc/loadavg)
start baseline 1
base_port=$port base_pid=$pid
start ours "$cores"
ours_port=$port ours_pid=$pid

echo "| Concurrent clients | Service | Queries per second | Median latency | 99th percentile | Service peak memory | CPU per query: service | CPU per query: load generator |"
echo "|---|---|---|---|---|---|---|---|"
summary=()
generator=() base_cpu=() ours_cpu=()
for clients in 10 100 1000; do
    ratios=()
    for round in $(seq "$rounds"); do
        read -r bqps bp50 bp99 bfailed bgen bsvc < <(measure "$base_pid" "$base_port" "$clients")
        read -r qps p50 p99 failed gen svc < <(measure "$ours_pid" "$ours_port" "$clients")
        [ "${bfailed:-x}" = 0 ] && [ "${failed:-x}" = 0 ] || { echo "queries failed: $bfailed, $failed"; exit 1; }
        ratios+=("$(awk -v a="$qps" -v b="$bqps" 'BEGIN{printf "%.2f", a / b}')")
        generator+=("$bgen" "$gen") base_cpu+=("$bsvc") ours_cpu+=("$svc")
        if [ "$round" -eq "$rounds" ]; then
            echo "| $clients | one event loop (baseline) | $bqps | $bp50 ms | $bp99 ms | $(peak "$base_pid") MiB | $bsvc µs | $bgen µs |"
            echo "| $clients | $cores event loops | $qps | $p50 ms | $p99 ms | $(peak "$ours_pid") MiB | $svc µs | $gen µs |"
        fi
    done
    summary+=("$(printf '%s\n' "${ratios[@]}" | sort -n | awk -v c="$clients" -v n="$rounds" '
        {r[NR] = $1} END {printf "%s clients: %.2f × (range %.2f to %.2f, %d rounds)", c, r[int((NR + 1) / 2)], r[1], r[NR], n}')")
done
echo
echo "Queries per second, $cores event loops against one:"
printf '  %s\n' "${summary[@]}"
# The load generator shares the machine's cores with the service: what it takes is not the
# service's.
echo "CPU time per query, median of all loads: the service $(median "${base_cpu[@]}") µs on one event loop and $(median "${ours_cpu[@]}") µs on $cores; the load generator $(median "${generator[@]}") µs"
kill "$base_pid" "$ours_pid"

echo
echo "| Abusive load | Service peak memory | Honest queries answered | Median | Slowest |"
echo "|---|---|---|---|---|"
abuse() {
    start abuse "$cores"
    read -r answered p50 max connected < <(build/bench/bench_server abuse "$port" "$2" "$3" "$4" "$work/query")
    echo "| $1 | $(peak "$pid") MiB | $answered of 20 | $p50 ms | $max ms |"
    kill "$pid"
}
abuse "10,000 idle connections" idle 10000 /dev/null
abuse "100 clients that ask for everything (0.3 MB) and never read" unread 100 "$work/everything"
abuse "10 clients naming the core 16,000 times in one query and never reading" unread 10 "$work/repeated"
echo "($cores cores, $(awk '/MemTotal/{printf "%.0f GiB", $2 / 1048576}' /proc/meminfo); load average before the loads: $load, after: $(cut -d' ' -f1-3 /proc/loadavg))"
