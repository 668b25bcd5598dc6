#!/usr/bin/env bash
# The library's server (r7net serve) against two reference echo servers,
# one on plain epoll and one on Boost.Asio, driven in one run by one load
# generator, on loopback:
#   bench/compare_servers.sh [BUILD_DIR] [SECONDS_PER_ROW]
# All servers run 4 threads (UDP: 1). With 8 CPUs or more the servers are
# pinned to CPUs 0-3 and the load generator to CPUs 4-7. Prints one table
# row per case with the ratios, then how the library's server takes in
# bursts of connections. Needs a build with -DR7NET_BUILD_BENCH=ON.
set -euo pipefail
build=${1:-build}
seconds=${2:-3}
r7net=$build/tools/r7net
reference=$build/bench/echo/epoll_echo_server
asio=$build/bench/echo/asio_echo_server
load=$build/bench/echo/echo_load
spread=$build/bench/echo/accept_spread
for program in "$r7net" "$reference" "$asio" "$load" "$spread"; do
  [ -x "$program" ] || { echo "missing $program: build with -DR7NET_BUILD_BENCH=ON" >&2; exit 2; }
done

cpus=$(nproc)
server_pin=()
load_pin=()
if [ "$cpus" -ge 8 ] && command -v taskset >/dev/null; then
  server_pin=(taskset -c 0-3)
  load_pin=(taskset -c 4-7)
  pinning="servers on CPUs 0-3, load generator on CPUs 4-7"
else
  pinning="not pinned (fewer than 8 CPUs or no taskset)"
fi

server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -INT "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
trap stop_server EXIT

# Starts a server in the background and sets port from its first line.
# Every server prints "... on port N ..." once it listens.
start_server() {
  local out
  out=$(mktemp)
  "${server_pin[@]}" "$@" >"$out" 2>&1 &
  server_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/.* on port \([0-9][0-9]*\) .*/\1/p' "$out" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  rm -f "$out"
  [ -n "$port" ] || { echo "a server did not start: $*" >&2; exit 1; }
}

# Runs the load generator; prints "rate p50 p99" or "failed ...".
drive() {
  local protocol=$1 connections=$2 size=$3 line
  line=$("${load_pin[@]}" "$load" --protocol "$protocol" --port "$port" --connections "$connections" \
           --size "$size" --seconds "$seconds" --warmup 1 --threads 4) || { echo "failed: $line"; return; }
  echo "$line" | awk '{print $2, $4, $6}'
}

measure() {
  local protocol=$1 connections=$2 size=$3 threads=4 ref as r7
  [ "$protocol" = udp ] && threads=1
  start_server "$reference" --protocol "$protocol" --threads "$threads"
  ref=$(drive "$protocol" "$connections" "$size")
  stop_server
  start_server "$asio" --protocol "$protocol" --threads "$threads"
  as=$(drive "$protocol" "$connections" "$size")
  stop_server
  # The load comes from one address: no per-peer limit, as for the others.
  start_server "$r7net" serve --protocol "$protocol" --port 0 --threads "$threads" --max-connections-per-peer 0
  r7=$(drive "$protocol" "$connections" "$size")
  stop_server
  echo "$ref" "$as" "$r7" | awk -v p="$protocol" -v c="$connections" -v s="$size" '
    function shown(b) { return b >= 1024 ? (b / 1024) " KiB" : b " B" }
    NF == 9 {
      printf "| %s | %d | %s | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f | %.2f |\n",
        p, c, shown(s), $1, $2, $3, $4, $5, $6, $7, $8, $9, $7 / $1, $9 / $3, $7 / $4, $9 / $6; next }
    { printf "| %s | %d | %s | %s |\n", p, c, shown(s), $0 }'
}

echo "CPUs: $cpus; $pinning; $seconds s per row after 1 s of warm-up"
echo
echo "| protocol | connections | payload | epoll req/s | p50 us | p99 us | Asio req/s | p50 us | p99 us | r7net req/s | p50 us | p99 us | req/s / epoll | p99 / epoll | req/s / Asio | p99 / Asio |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for connections in 1 64 512; do
  for size in 64 4096 65536; do
    measure tcp "$connections" "$size"
  done
done
for clients in 1 64; do
  measure udp "$clients" 64
done
echo
"${server_pin[@]}" "$spread"
