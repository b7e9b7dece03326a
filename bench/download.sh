#!/usr/bin/env bash
# Downloads a large package from nginx on 127.0.0.1 with the updater's engine and with curl,
# alternating the two, and prints the README's row: the median time ratio (engine / curl), its
# range over the rounds and the engine's peak memory.  Usage: bench/download.sh [SIZE_MIB] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1024}
rounds=${2:-5}
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target bench_download >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/mivo-bench-XXXXXX")
trap 'kill $(cat "$work/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/www" "$work/nginx"
head -c "${size}M" /dev/urandom > "$work/www/big.zip"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
daemon on;
user root;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
worker_processes 1;
events {}
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/nginx;
    proxy_temp_path $work/nginx;
    fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx;
    scgi_temp_path $work/nginx;
    server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
nginx -c "$work/nginx.conf"
url="http://127.0.0.1:$port/big.zip"

ratios=()
peaks=()
for r in $(seq "$rounds"); do
    rm -rf "$work/run" && mkdir -p "$work/run"
    start=$(date +%s.%N)
    curl -sf -o "$work/run/curl.zip" "$url"
    curl_s=$(echo "$(date +%s.%N) - $start" | bc)
    rm -f "$work/run/curl.zip"
    out=$(/usr/bin/time -v build/bench/bench_download "$url" "$work/run" 2> "$work/time.txt") \
        || { cat "$work/time.txt"; exit 1; }
    engine_s=${out%% *}
    cmp -s "${out#* }" "$work/www/big.zip" || { echo "downloaded file differs"; exit 1; }
    peak=$(awk '/Maximum resident/{print $6}' "$work/time.txt")
    ratio=$(echo "scale=3; $engine_s / $curl_s" | bc)
    echo "round $r: curl ${curl_s}s, engine ${engine_s}s, time ratio $ratio, engine peak $((peak / 1024)) MiB"
    ratios+=("$ratio")
    peaks+=("$peak")
done
peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
echo "README row:"
python3 bench/row.py "\`bench/download.sh $size $rounds\`: one $size MiB package from nginx on 127.0.0.1" \
    "\`curl -s -o\` to the same disk" "curl's time" "$peak" "${ratios[@]}"
