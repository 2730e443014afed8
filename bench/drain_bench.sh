#!/usr/bin/env bash
# Drain of queued jobs through the substitute store: the headless agent printing to the
# preview output, against the bare poll-and-ack loop (bench/drain_loop: the same requests
# over the same HTTP client, nothing printed) as the ceiling. Then the agent's resident
# memory after the drain and its CPU use while idle (polling every 5 s). Loopback only.
#
# Usage: bench/drain_bench.sh [build dir]   (needs a build configured with -DKV_BENCH=ON)
# Environment: KV_DRAIN_JOBS (2000), KV_DRAIN_RUNS (5), KV_IDLE_SECONDS (60); KV_DRAIN_CORE=N
# runs the agent and the bare loop each on core N alone (taskset -c N): a shop's PC with one
# core to spare; the store keeps the other cores.
# The two drains alternate run by run so that load from elsewhere on the machine hits both;
# medians are compared. Each drain is timed by the store, from the first poll to the last ack
# it received, so that neither program's start-up nor the wait for the agent's log counts.
set -euo pipefail
build="$(cd "${1:-build/linux}" && pwd)"
jobs="${KV_DRAIN_JOBS:-2000}"
runs="${KV_DRAIN_RUNS:-5}"
idle="${KV_IDLE_SECONDS:-60}"
agent_bin="$build/src/app/kestrovia-agent"
store_bin="$build/tools/store_sim/store_sim"
loop_bin="$build/bench/drain_loop"
for b in "$agent_bin" "$store_bin" "$loop_bin"; do
  [ -x "$b" ] || { echo "missing $b (build kestrovia-agent store_sim drain_loop)" >&2; exit 1; }
done

pin=()
[ -n "${KV_DRAIN_CORE:-}" ] && pin=(taskset -c "$KV_DRAIN_CORE")
tmp="$(mktemp -d)"
store="" agent=""
trap 'kill $store $agent 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT
token="drain-bench-$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')"

# A receipt-sized job: about 600 bytes of ESC/POS and its preview lines.
python3 - "$jobs" >"$tmp/jobs.json" <<'EOF'
import base64, json, sys
n = int(sys.argv[1])
lines = ["KESTROVIA DEMO SHOP", "Order #{}", "-" * 32] + [f"{i} x Item number {i:<10} 9.99" for i in range(1, 13)] + ["-" * 32, "TOTAL 119.88", "[--- CUT ---]"]
out = []
for k in range(1, n + 1):
    text = "\n".join(lines).format(k).encode("cp858")
    payload = b"\x1b@\x1bt\x13" + text + b"\n\x1dV\x00"
    out.append({"job_token": f"bench-{k}", "order_number": str(100000 + k), "locale": "en",
                "codepage": "cp858", "paper_size": "80mm", "escpos_base64": base64.b64encode(payload).decode(),
                "preview_lines": [l.format(k) for l in lines]})
json.dump(out, sys.stdout)
EOF

start_store() {
  rm -f "$tmp/store.port"
  "$store_bin" --host 127.0.0.1 --token "$token" --interval 5 --port-file "$tmp/store.port" \
    >/dev/null 2>"$tmp/store.err" &
  store=$!
  for _ in $(seq 100); do [ -s "$tmp/store.port" ] && break; sleep 0.05; done
  url="http://127.0.0.1:$(cat "$tmp/store.port")"
}
queue_jobs() {
  curl -sf -X POST -d "{}" "$url/admin/reset" >/dev/null
  curl -sf -X POST -H 'Content-Type: application/json' --data-binary @"$tmp/jobs.json" \
    "$url/admin/jobs" >/dev/null
}
pending() { curl -sf "$url/admin/jobs" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))'; }
# Jobs per second between the first poll and the last ack the store received.
rate() {
  python3 - "$url" "$jobs" <<'EOF'
import json, sys, urllib.request
url, jobs = sys.argv[1], int(sys.argv[2])
polls = json.load(urllib.request.urlopen(url + "/admin/polls"))
acks = json.load(urllib.request.urlopen(url + "/admin/acks"))
span = max(a["elapsed_sec"] for a in acks) - min(p["elapsed_sec"] for p in polls)
print(f"{jobs / span:.1f}")
EOF
}

start_store
echo "== drain of $jobs jobs ($runs runs each${KV_DRAIN_CORE:+, on core $KV_DRAIN_CORE alone})"
loop_rates="" agent_rates=""
for r in $(seq "$runs"); do
  queue_jobs
  "${pin[@]}" "$loop_bin" "$url" "$token" >/dev/null
  [ "$(pending)" = 0 ] || { echo "bare loop left jobs pending" >&2; exit 1; }
  loop_rate=$(rate)

  queue_jobs
  cfgdir="$tmp/agent-$r"
  mkdir -p "$cfgdir"
  printf '{"store_url":"%s","auth_token":"%s","output_mode":"preview_only","poll_interval_sec":5}' \
    "$url" "$token" >"$cfgdir/config.json"
  HOME="$cfgdir" XDG_CONFIG_HOME="$cfgdir" XDG_DATA_HOME="$cfgdir" XDG_CACHE_HOME="$cfgdir" \
    "${pin[@]}" "$agent_bin" -headless -config "$cfgdir/config.json" -addr 127.0.0.1:0 2>/dev/null &
  agent=$!
  until [ -f "$cfgdir/agent.log" ] && [ "$(grep -c '\[INFO\] Printed Order #' "$cfgdir/agent.log")" -ge "$jobs" ]; do
    kill -0 "$agent" 2>/dev/null || { echo "agent exited" >&2; exit 1; }
    sleep 0.25  # the store times the drain: checking often would only load the machine
  done
  [ "$(pending)" = 0 ] || { echo "agent left jobs pending" >&2; exit 1; }
  agent_rate=$(rate)
  echo "run $r: bare loop $loop_rate jobs/s, agent $agent_rate jobs/s"
  loop_rates="$loop_rates $loop_rate" agent_rates="$agent_rates $agent_rate"
  if [ "$r" -lt "$runs" ]; then kill "$agent"; wait "$agent" 2>/dev/null || true; agent=""; fi
done
python3 - $loop_rates -- $agent_rates <<'EOF'
import statistics, sys
a = sys.argv[1:]
loop, agent = [float(x) for x in a[:a.index("--")]], [float(x) for x in a[a.index("--") + 1:]]
ml, ma = statistics.median(loop), statistics.median(agent)
print(f"median: bare loop {ml:.1f} jobs/s, agent {ma:.1f} jobs/s, {100 * ma / ml:.0f}% of the ceiling")
EOF

echo "== agent after the drain"
echo "resident memory: $(awk '/VmRSS/ {print $2, $3}' /proc/$agent/status)" \
  "(peak $(awk '/VmHWM/ {print $2, $3}' /proc/$agent/status))"
ticks() { awk '{print $14 + $15}' "/proc/$agent/stat"; }
polls() { curl -sf "$url/admin/polls" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))'; }
hz=$(getconf CLK_TCK)
c0=$(ticks) p0=$(polls)
sleep "$idle"
c1=$(ticks) p1=$(polls)
python3 -c "t = ($c1 - $c0) / $hz; print(f'CPU over {$idle} idle seconds: {t:.2f} s ({100 * t / $idle:.3f}% of one core)')"
echo "polls while idle: $((p1 - p0))"
