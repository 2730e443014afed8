#!/usr/bin/env bash
# /api/status throughput and latency with wrk (8 connections, loopback): alone, while LAN scans
# of 127.0.0.1-254 run back to back, and beside 200 sockets that send one header byte a second;
# also with a new connection for every request. First the answer of a fresh agent and one after
# KV_ACTIVITY_ROWS (60) printed jobs, each beside a bare cpp-httplib server (webui_bare) sending
# the same bytes with the same headers, alternating, KV_STATUS_RUNS (3) runs each.
# Usage: bench/webui_status_bench.sh <build dir>
set -euo pipefail
build="${1:-build/linux}"
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'kill "$server" "${bare:-}" "${scanner:-}" "${slow:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
rows="${KV_ACTIVITY_ROWS:-60}"
runs="${KV_STATUS_RUNS:-3}"

# Starts a program that prints its port; sets started (its PID) and port.
start() {
  rm -f "$tmp/port"
  "$@" >"$tmp/port" 2>/dev/null &
  started=$!
  for _ in $(seq 50); do [ -s "$tmp/port" ] && break; sleep 0.1; done
  port="$(cat "$tmp/port")"
}
reqs() { wrk -t 2 -c 8 -d 5s --timeout 10s "$1" | awk '/Requests\/sec/ {print $2}'; }
p99() { wrk -t 2 -c 8 -d 5s --timeout 10s --latency "$1" | awk '$1 == "99%" {print $2}'; }

compare() {  # $1: activity rows
  KV_ACTIVITY_ROWS="$1" start "$build/bench/webui_serve" 127.0.0.1:0 "$tmp/config.json"
  server=$started
  local agent="http://127.0.0.1:$port/api/status"
  curl -s -D "$tmp/headers" -o "$tmp/body" "$agent"
  start "$build/bench/webui_bare" "$tmp/body" "$tmp/headers"
  bare=$started
  local plain="http://127.0.0.1:$port/api/status"
  local a=() b=()
  for _ in $(seq "$runs"); do a+=("$(reqs "$agent")"); b+=("$(reqs "$plain")"); done
  local ma mb
  ma="$(printf '%s\n' "${a[@]}" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')"
  mb="$(printf '%s\n' "${b[@]}" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')"
  echo "== $1 printed jobs: $(wc -c <"$tmp/body") bytes; agent ${a[*]} req/s (p99 $(p99 "$agent")), bare httplib ${b[*]} req/s (p99 $(p99 "$plain")); medians $ma / $mb = $(awk -v a="$ma" -v b="$mb" 'BEGIN {printf "%.2f", a / b}')"
  kill "$server" "$bare"; wait "$server" "$bare" 2>/dev/null || true; bare=
}
compare 0
compare "$rows"

KV_ACTIVITY_ROWS="$rows" start "$build/bench/webui_serve" 127.0.0.1:0 "$tmp/config.json"
server=$started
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
