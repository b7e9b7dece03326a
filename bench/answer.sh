#!/usr/bin/env bash
# Reads update server answers of growing size, in one piece and in 2,000 reads, then asks a
# server on 127.0.0.1 that sends each answer as fast as loopback goes, as the updater asks its
# update server, and prints the time and the peak memory of each.  Usage: bench/answer.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target bench_answer >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/mivo-bench-XXXXXX")
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
for requests in 10000 20000 40000 62000; do
    for segments in 1 2000; do
        build/bench/bench_answer "$requests" "$segments"
    done
    # A server that reads the query up to its end and sends the whole answer at once.
    build/bench/bench_answer "$requests" --write "$work/answer.xml"
    python3 - "$work/answer.xml" "$work/port" <<'PY' &
import socket, sys
answer = open(sys.argv[1], "rb").read()
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(60)
open(sys.argv[2] + ".tmp", "w").write(str(listener.getsockname()[1]))
__import__("os").rename(sys.argv[2] + ".tmp", sys.argv[2])
client, _ = listener.accept()
query = b""
while not query.endswith(b"</s>"):
    query += client.recv(4096)
client.sendall(answer)
client.shutdown(socket.SHUT_WR)
client.recv(1)
PY
    server=$!
    while [ ! -s "$work/port" ]; do kill -0 "$server" || exit 1; sleep 0.05; done
    build/bench/bench_answer "$requests" --query "127.0.0.1:$(cat "$work/port")"
    wait "$server"
    server=
    rm -f "$work/port"
done
