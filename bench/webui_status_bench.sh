#!/usr/bin/env bash
# /api/status throughput and latency with wrk (8 connections, loopback): alone, while LAN scans
# of 127.0.0.1-254 run back to back, and beside 200 sockets that send one header byte a second;
# also with a new connection for every request.
# Usage: bench/webui_status_bench.sh <build dir>
set -euo pipefail
build="${1:-build/linux}"
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'kill "$server" "${scanner:-}" "${slow:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
"$build/bench/webui_serve" 127.0.0.1:0 "$tmp/config.json" >"$tmp/port" &
server=$!
for _ in $(seq 50); do [ -s "$tmp/port" ] && break; sleep 0.1; done
port="$(cat "$tmp/port")"
url="http://127.0.0.1:$port/api/status"
run() { wrk -t 2 -c 8 -d 10s --timeout 10s --latency "$@" "$url" | grep -E 'Requests/sec|Latency|50%|99%|timeout'; }

echo "== /api/status alone"
run

echo "== /api/status, a new connection for every request (the user look-up runs each time)"
run -H "Connection: close"

echo "== /api/status while LAN scans run"
( while true; do curl -s -o /dev/null -X POST "http://127.0.0.1:$port/api/scan-lan?port=9"; done ) &
scanner=$!
run
kill "$scanner"; wait "$scanner" 2>/dev/null || true; scanner=

echo "== /api/status beside 200 slow sockets"
python3 "$here/slow_clients.py" "$port" 200 &
slow=$!
sleep 3
run
echo "server RSS: $(ps -o rss= -p "$server") KiB"
