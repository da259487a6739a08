#!/usr/bin/env bash
# Soak test of the release build, loopback only, stopping by itself after DURATION:
#   - wrk: 1,000 keep-alive connections on GET /api/status;
#   - at the same time one connection that sends PUT /api/guardrails/tier back to back, taking the
#     three tiers in turn (wrk with a Lua script);
#   - and a client that opens connections, keeps them a moment without sending anything, and drops
#     them (50 at a time).
# Prints the errors and latency of each client, the server's open-file limit, its resident memory
# before and after, and whether it still answers afterwards. Exits non-zero when a goal is missed.
#   bash bench/soak.sh                 (build first: cmake --preset release && cmake --build --preset release)
# Environment: OSTREL_BINARY (default build/release/ostrel-gateway), DURATION (default 30s),
# CONNECTIONS (default 1000).
set -euo pipefail
cd "$(dirname "$0")/.."

binary=${OSTREL_BINARY:-build/release/ostrel-gateway}
duration=${DURATION:-30s}
connections=${CONNECTIONS:-1000}
[[ -x "$binary" ]] || { echo "no $binary: build it with: cmake --preset release && cmake --build --preset release" >&2; exit 1; }

missing=()
command -v wrk >/dev/null 2>&1 || missing+=(wrk)
command -v curl >/dev/null 2>&1 || missing+=(curl)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

home=$(mktemp -d)
server_pid="" tier_pid="" idle_pid=""
cleanup() {
  for pid in "$idle_pid" "$tier_pid" "$server_pid"; do
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$home"
}
trap cleanup EXIT

# The gateway starts with this shell's soft open-file limit and raises its own.
HOME="$home" "$binary" --port 0 --log-level warn >"$home/gateway.out" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 100); do
  port=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$home/gateway.out" 2>/dev/null | head -1 | sed 's/.*://') || true
  [[ -n "$port" ]] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$home/gateway.out" >&2; exit 1; }
  sleep 0.1
done
[[ -n "$port" ]] || { echo "the gateway did not report its port" >&2; cat "$home/gateway.out" >&2; exit 1; }
token=$(cat "$home/.ostrel/gateway-token")
base="http://127.0.0.1:$port"
status_code() { curl -s -o /dev/null -m 5 -w '%{http_code}' -H "Authorization: Bearer $token" "$base/api/status"; }
[[ $(status_code) == 200 ]] || { echo "GET /api/status does not answer 200" >&2; exit 1; }
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$server_pid/status"; }
rss_before=$(rss)
fd_limit=$(awk '/^Max open files/ {print $4}' "/proc/$server_pid/limits")

# The clients need more descriptors than the usual soft limit too.
ulimit -n "$(ulimit -Hn)"

cat >"$home/tier.lua" <<'LUA'
local tiers = {"supervised", "balanced", "autonomous"}
local n = 0
request = function()
  n = n + 1
  return wrk.format("PUT", "/api/guardrails/tier", nil, '{"tier":"' .. tiers[n % 3 + 1] .. '"}')
end
LUA
wrk -t1 -c1 -d"$duration" --latency -s "$home/tier.lua" -H "Authorization: Bearer $token" \
  -H "Content-Type: application/json" "$base" >"$home/tier.report" 2>&1 &
tier_pid=$!

python3 - "$port" "$duration" >"$home/idle.report" 2>&1 <<'PY' &
import socket, sys, time
port, duration = int(sys.argv[1]), sys.argv[2]
seconds = float(duration[:-1]) * {"s": 1, "m": 60}[duration[-1]] if duration[-1] in "sm" else float(duration)
opened = failed = 0
end = time.monotonic() + seconds
while time.monotonic() < end:
    batch = []
    for _ in range(50):
        try:
            batch.append(socket.create_connection(("127.0.0.1", port), timeout=5))
            opened += 1
        except OSError:
            failed += 1
    time.sleep(0.1)  # connected, silent
    for s in batch:
        s.close()
print(opened, failed)
PY
idle_pid=$!

wrk -t2 -c"$connections" -d"$duration" --timeout 10s --latency -H "Authorization: Bearer $token" \
  "$base/api/status" >"$home/status.report" 2>&1
wait "$tier_pid"; tier_pid=""
wait "$idle_pid"; idle_pid=""
sleep 2  # the dropped and finished connections are closed by now
rss_after=$(rss)
answering=$(status_code || true)

summary() {  # req/s, p99, socket errors, non-2xx of one wrk report
  awk '/^Requests\/sec:/ {rps = $2} $1 == "99%" {p99 = $2}
       /Socket errors/ {sub(/^ +/, ""); errors = $0} /Non-2xx/ {sub(/^ +/, ""); non2xx = $0}
       END {printf "%s req/s, p99 %s, %s, %s\n", rps, p99, errors ? errors : "no socket errors",
            non2xx ? non2xx : "no non-2xx answers"}' "$1"
}
read -r idle_opened idle_failed <"$home/idle.report"
echo "soak of $duration on $base, open-file limit of the server: $fd_limit"
echo "GET /api/status, $connections connections:  $(summary "$home/status.report")"
echo "PUT /api/guardrails/tier, 1 connection:   $(summary "$home/tier.report")"
echo "silent connections opened and dropped: $idle_opened ($idle_failed could not connect)"
echo "server RSS: before $rss_before KiB, after $rss_after KiB (goal: within 16384 KiB)"
echo "GET /api/status afterwards: $answering"

failed=0
grep -q 'Socket errors' "$home/status.report" "$home/tier.report" && { echo "goal missed: socket errors"; failed=1; }
grep -q 'Non-2xx' "$home/status.report" "$home/tier.report" && { echo "goal missed: non-2xx answers"; failed=1; }
((idle_failed == 0)) || { echo "goal missed: silent connections refused"; failed=1; }
((rss_after - rss_before <= 16384)) || { echo "goal missed: RSS grew by $((rss_after - rss_before)) KiB"; failed=1; }
[[ "$answering" == 200 ]] || { echo "goal missed: the gateway no longer answers"; failed=1; }
exit "$failed"
