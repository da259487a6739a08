#!/usr/bin/env bash
# User-space instructions per request, counted by callgrind: a figure that does not drift with
# the machine's neighbours the way requests per second do. Runs the release gateway (empty home)
# and the least Beast server under valgrind, sends N and then 2N keep-alive requests from one
# client, and prints the difference divided by N, so start-up and shutdown cancel out.
#   bash bench/instructions.sh [N]        (default 500; build first)
# Environment: OSTREL_BINARY, BASELINE_BINARY, ROUTES (default "status guardrails models"; a
# route that does not exist measures the path every request takes, up to its 404).
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${OSTREL_BINARY:-build/release/ostrel-gateway}
baseline=${BASELINE_BINARY:-build/release/bench/baseline_server}
routes=${ROUTES:-status guardrails models}
n=${1:-500}
command -v valgrind >/dev/null 2>&1 || { echo "needs valgrind (apt-get install valgrind)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Starts PROGRAM ARGS... under callgrind with HOME=$work/home; sets pid and port.
pid="" port=""
start() {
  mkdir -p "$work/home"
  HOME="$work/home" valgrind --tool=callgrind --callgrind-out-file="$work/counts" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  port=""
  for _ in $(seq 300); do
    port=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$work/out" 2>/dev/null | head -1 | sed 's/.*://') || true
    [[ -n "$port" ]] && return
    sleep 0.1
  done
  cat "$work/err" >&2
  exit 1
}

# Ends the program started last and waits until callgrind has written its counts.
stop() {
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
}

# Instructions of one run that answers COUNT requests for PATH; PROGRAM ARGS... follow.
count() {
  local path=$1 requests=$2
  shift 2
  start "$@"
  local token=""
  [[ -f "$work/home/.ostrel/gateway-token" ]] && token=$(cat "$work/home/.ostrel/gateway-token")
  python3 - "$port" "$path" "$requests" "$token" <<'PY'
import http.client, sys
port, path, count, token = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
connection = http.client.HTTPConnection("127.0.0.1", port)
for _ in range(count):
    connection.request("GET", "/api/" + path, headers={"Authorization": "Bearer " + token})
    answer = connection.getresponse()
    answer.read()
    assert answer.status in (200, 404), answer.status
PY
  stop
  awk '/^(summary|totals):/ {print $2; exit}' "$work/counts"
  rm -rf "$work/home" "$work/counts"
}

per_request() {
  local path=$1
  shift
  local one two
  one=$(count "$path" "$n" "$@")
  two=$(count "$path" $((2 * n)) "$@")
  echo $(((two - one) / n))
}

status_body() {
  start "$binary" --port 0 --log-level warn
  python3 - "$port" "$(cat "$work/home/.ostrel/gateway-token")" >"$work/status.json" <<'PY'
import http.client, sys
connection = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]))
connection.request("GET", "/api/status", headers={"Authorization": "Bearer " + sys.argv[2]})
sys.stdout.write(connection.getresponse().read().decode())
PY
  stop
  rm -rf "$work/home" "$work/counts"
}

status_body
echo "baseline (the /api/status body): $(per_request status "$baseline" "$work/status.json") instructions per request"
for route in $routes; do
  echo "GET /api/$route: $(per_request "$route" "$binary" --port 0 --log-level warn) instructions per request"
done
