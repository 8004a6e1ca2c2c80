#!/usr/bin/env bash
# Load test of the catalog sync server on loopback: fills a catalogue, starts the server and
# runs wrk against /ping, /manifest and /thumb/{id} at 8 connections for a bounded time each.
# Prints requests/s, p50/p99 latency, errors, and the server's resident memory over each run:
# all of it, and its anonymous part alone (the database file is mapped into memory, so its
# pages count as resident once read; a leak shows in the anonymous part).
#
#   bench/sync_bench.sh [--idle N] [BUILD_DIR] [SECONDS_PER_ENDPOINT] [ASSETS]
# --idle N holds N connections that send nothing for the whole run, opening a new one whenever
# the server closes one, as a hostile peer would; the authorised client must still see zero errors.
# Targets: p99 <= 50 ms, zero errors, memory flat over a 60 s run (pass 60 as SECONDS).
set -euo pipefail
cd "$(dirname "$0")/.."
idle=0
if [ "${1:-}" = "--idle" ]; then idle=${2:?--idle needs a count}; shift 2; fi
build=${1:-build}
seconds=${2:-10}
assets=${3:-5000}
server_bin="$build/bench/bench_sync_server"
[ -x "$server_bin" ] || { echo "build $server_bin first (ninja -C $build bench_sync_server)"; exit 2; }
command -v wrk >/dev/null || { echo "wrk is not installed"; exit 2; }

work=$(mktemp -d)
coproc SERVER { exec "$server_bin" --assets "$assets" --dir "$work/data" 2>"$work/server.log"; }
server_pid=$SERVER_PID
holder_pid=
trap 'exec {SERVER[1]}>&- 2>/dev/null || true; [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null; kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
read -r line <&"${SERVER[0]}"
[[ "$line" =~ port=([0-9]+)\ token=([0-9a-f]{64})\ assets=([0-9]+) ]] || { echo "bad server line: $line"; exit 1; }
port=${BASH_REMATCH[1]} token=${BASH_REMATCH[2]}
base="http://127.0.0.1:$port"

cat >"$work/sync.lua" <<LUA
wrk.headers["x-catalog-token"] = "$token"
local path = os.getenv("BENCH_PATH")
local assets = tonumber(os.getenv("BENCH_ASSETS"))
request = function()
  if path == "/thumb/" then
    return wrk.format("GET", "/thumb/" .. math.random(1, assets))
  end
  return wrk.format("GET", path)
end
LUA

if [ "$idle" -gt 0 ]; then
  # Writes how many silent sockets the server let go so far to idle.count, once a second.
  python3 - "$port" "$idle" "$work/idle.count" <<'PY' &
import select, socket, sys, time
port, count, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
socks, reopened, last = [], 0, 0.0
def connect():
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex(("127.0.0.1", port))
    return s
while True:
    while len(socks) < count:
        socks.append(connect())
    readable, _, _ = select.select(socks, [], [], 0.05)
    for s in readable:
        socks.remove(s)
        s.close()
        reopened += 1
    if time.time() - last > 1:
        with open(out, "w") as f:
            f.write(str(reopened))
        last = time.time()
PY
  holder_pid=$!
  sleep 1
  echo "holding $idle idle connections"
fi

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$server_pid/status"; }
anon_kb() { awk '/^RssAnon:/ {print $2}' "/proc/$server_pid/status"; }

printf '%-12s %10s %9s %9s %7s %s\n' endpoint "req/s" p50 p99 errors "rss KB (start → max → end), anon KB (start → end)"
for path in /ping /manifest /thumb/; do
  rss_start=$(rss_kb)
  anon_start=$(anon_kb)
  : >"$work/rss"
  ( while kill -0 "$server_pid" 2>/dev/null; do rss_kb >>"$work/rss"; sleep 1; done ) &
  sampler=$!
  BENCH_PATH=$path BENCH_ASSETS=$assets wrk -t2 -c8 -d"${seconds}s" --timeout 5s --latency \
    -s "$work/sync.lua" "$base" >"$work/out" 2>&1 || true
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  rss_end=$(rss_kb)
  anon_end=$(anon_kb)
  rss_max=$(sort -n "$work/rss" | tail -1)
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/out")
  p50=$(awk '$1 == "50%" {print $2}' "$work/out")
  p99=$(awk '$1 == "99%" {print $2}' "$work/out")
  sock=$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8 + $10}' "$work/out")
  non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $5}' "$work/out")
  errors=$(( ${sock:-0} + ${non2xx:-0} ))
  printf '%-12s %10s %9s %9s %7s %s → %s → %s, %s → %s\n' "$path" "${rps:-?}" "${p50:-?}" "${p99:-?}" \
    "$errors" "$rss_start" "${rss_max:-$rss_end}" "$rss_end" "$anon_start" "$anon_end"
done
if [ "$idle" -gt 0 ]; then
  echo "idle connections the server let go: $(cat "$work/idle.count" 2>/dev/null || echo 0)"
fi
