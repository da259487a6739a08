#!/usr/bin/env bash
# HTTP load on the release build: GET /api/status over loopback against the least Beast server
# answering the same body (bench/baseline_server.cpp). Both servers run on CPU 0, wrk -t1 -c50 on
# CPU 1; three rounds each, taking turns, so drift on the machine hits both alike. Prints every
# round, the medians and their ratio, the gateway's latency with one connection, and its resident
# memory idle (after start and after the load) and at its peak.
#   bash bench/http_load.sh            (build first: cmake --preset release && cmake --build --preset release)
# Then /api/guardrails and /api/models under the same load, each against the baseline's median.
# Environment: OSTREL_BINARY (default build/release/ostrel-gateway), BASELINE_BINARY (default
# build/release/bench/baseline_server), DURATION (each round, default 10s), ROUNDS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

binary=${OSTREL_BINARY:-build/release/ostrel-gateway}
baseline=${BASELINE_BINARY:-build/release/bench/baseline_server}
duration=${DURATION:-10s}
rounds=${ROUNDS:-3}
for program in "$binary" "$baseline"; do
  [[ -x "$program" ]] || { echo "no $program: build it with: cmake --preset release && cmake --build --preset release" >&2; exit 1; }
done
(($(nproc) >= 2)) || { echo "needs two CPUs: one for the server, one for wrk" >&2; exit 1; }

missing=()
command -v wrk >/dev/null 2>&1 || missing+=(wrk)
command -v curl >/dev/null 2>&1 || missing+=(curl)
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

home=$(mktemp -d)
server_pid="" baseline_pid=""
cleanup() {
  for pid in "$baseline_pid" "$server_pid"; do
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$home"
}
trap cleanup EXIT

# Waits for a started server to print its address; echoes the port.
port_of() {
  local pid=$1 out=$2 port=""
  for _ in $(seq 100); do
    port=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$out" 2>/dev/null | head -1 | sed 's/.*://') || true
    [[ -n "$port" ]] && { echo "$port"; return; }
    kill -0 "$pid" 2>/dev/null || { cat "$out" >&2; exit 1; }
    sleep 0.1
  done
  echo "$out: no address reported" >&2
  cat "$out" >&2
  exit 1
}

HOME="$home" taskset -c 0 "$binary" --port 0 --log-level warn >"$home/gateway.out" 2>&1 &
server_pid=$!
port=$(port_of "$server_pid" "$home/gateway.out")
token=$(cat "$home/.ostrel/gateway-token")
url="http://127.0.0.1:$port/api/status"

# Fails early (and loudly) if the request is not answered 200; keeps the body for the baseline.
code=$(curl -s -o "$home/status.json" -w '%{http_code}' -H "Authorization: Bearer $token" "$url")
[[ "$code" == 200 ]] || { echo "GET /api/status answered $code" >&2; exit 1; }
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$server_pid/status"; }
rss_idle=$(rss)

taskset -c 0 "$baseline" "$home/status.json" >"$home/baseline.out" 2>&1 &
baseline_pid=$!
baseline_url="http://127.0.0.1:$(port_of "$baseline_pid" "$home/baseline.out")/api/status"

# One wrk run on CPU 1; prints "req/s p50 p99 errors".
load() {
  local connections=$1 target=$2 report
  report=$(taskset -c 1 wrk --latency -t1 -c"$connections" -d"$duration" -H "Authorization: Bearer $token" "$target")
  awk '/^Requests\/sec:/ {rps = $2} $1 == "50%" {p50 = $2} $1 == "99%" {p99 = $2}
       /Non-2xx|Socket errors/ {sub(/^ +/, ""); errors = errors " " $0}
       END {printf "%s %s %s%s\n", rps, p50, p99, errors}' <<<"$report"
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "GET /api/status, wrk -t1 -c50 -d$duration --latency on CPU 1, each server on CPU 0 ($binary vs $baseline)"
: >"$home/gateway.rps"
: >"$home/baseline.rps"
for round in $(seq "$rounds"); do
  read -r rps p50 p99 errors < <(load 50 "$url")
  echo "$rps" >>"$home/gateway.rps"
  printf 'round %d  gateway  %10s req/s   p50 %-9s p99 %-9s %s\n' "$round" "$rps" "$p50" "$p99" "$errors"
  read -r rps p50 p99 errors < <(load 50 "$baseline_url")
  echo "$rps" >>"$home/baseline.rps"
  printf 'round %d  baseline %10s req/s   p50 %-9s p99 %-9s %s\n' "$round" "$rps" "$p50" "$p99" "$errors"
done
gateway_rps=$(median <"$home/gateway.rps")
baseline_rps=$(median <"$home/baseline.rps")
printf 'median   gateway %s req/s, baseline %s req/s: ratio %.3f (goal >= 0.85)\n' "$gateway_rps" "$baseline_rps" \
  "$(awk -v g="$gateway_rps" -v b="$baseline_rps" 'BEGIN {print g / b}')"

# The same load on two more routes: a small answer built from kept state (/guardrails) and the
# model catalogue with each provider's key status (/models), against the baseline's median above.
for route in guardrails models; do
  read -r rps p50 p99 errors < <(load 50 "http://127.0.0.1:$port/api/$route")
  printf 'GET /api/%-10s gateway %10s req/s   p50 %-9s p99 %-9s ratio to the baseline %.3f %s\n' "$route" "$rps" "$p50" \
    "$p99" "$(awk -v g="$rps" -v b="$baseline_rps" 'BEGIN {print g / b}')" "$errors"
done

read -r rps p50 p99 errors < <(load 1 "$url")
printf 'gateway with 1 connection: %s req/s   p50 %s   p99 %s %s\n' "$rps" "$p50" "$p99" "$errors"
sleep 1
printf 'gateway RSS: idle after start %d KiB, idle after the load %d KiB (goal <= 10240), peak %s\n' \
  "$rss_idle" "$(rss)" "$(awk '/^VmHWM:/ {print $2, $3}' "/proc/$server_pid/status")"
