#!/usr/bin/env bash
# The library's server (r7net serve) against two reference echo servers,
# one on plain epoll and one on Boost.Asio, driven in one run by one load
# generator, on loopback:
#   bench/compare_servers.sh [BUILD_DIR] [SECONDS_PER_ROW] [RUNS]
# All servers run 4 threads (UDP: 1). With 8 CPUs or more the servers are
# pinned to CPUs 0-3 and the load generator to CPUs 4-7. Each row is the
# median of RUNS runs (default 3; 1 for a quick look), the servers taking
# turns within each run; the 4,000-connection rows make a full run take
# about ten minutes. Prints one table row per case with the ratios, then a
# burst of 4,000 clients connecting at once to each server, then how the
# library's server spreads bursts of connections over its threads. Needs
# a build with -DR7NET_BUILD_BENCH=ON.
set -euo pipefail
build=${1:-build}
seconds=${2:-3}
runs=${3:-3}
r7net=$build/tools/r7net
reference=$build/bench/echo/epoll_echo_server
asio=$build/bench/echo/asio_echo_server
load=$build/bench/echo/echo_load
spread=$build/bench/echo/accept_spread
burst=$build/bench/echo/connect_burst
for program in "$r7net" "$reference" "$asio" "$load" "$spread" "$burst"; do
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
# 4,000 connections get 2 s of warm-up: every server needs part of one
# just to accept them all.
drive() {
  local protocol=$1 connections=$2 size=$3 line warmup=1
  [ "$connections" -ge 4000 ] && warmup=2
  line=$("${load_pin[@]}" "$load" --protocol "$protocol" --port "$port" --connections "$connections" \
           --size "$size" --seconds "$seconds" --warmup "$warmup" --threads 4) || { echo "failed: $line"; return; }
  echo "$line" | awk '{print $2, $4, $6}'
}

# Sets command to the named server's command line; the library's takes
# serve's defaults but for the per-peer limit (the load comes from one
# address, as for the others).
command=()
server_command() {
  local name=$1 protocol=$2 threads=$3
  case $name in
    epoll) command=("$reference" --protocol "$protocol" --threads "$threads") ;;
    asio) command=("$asio" --protocol "$protocol" --threads "$threads") ;;
    r7net) command=("$r7net" serve --protocol "$protocol" --port 0 --threads "$threads" --max-connections-per-peer 0) ;;
  esac
}

# The median of each column of "rate p50 p99" lines; "failed" when any run failed.
median_of() {
  awk '$1 == "failed:" { failed = 1 } NF == 3 { n++; for (i = 1; i <= 3; i++) v[i, n] = $i }
    END {
      if (failed || n == 0) { print "failed"; exit }
      for (i = 1; i <= 3; i++) {
        for (a = 1; a <= n; a++) for (b = a + 1; b <= n; b++)
          if (v[i, b] < v[i, a]) { t = v[i, a]; v[i, a] = v[i, b]; v[i, b] = t }
        printf "%s%s", v[i, int((n + 1) / 2)], i < 3 ? " " : "\n"
      }
    }'
}

measure() {
  local protocol=$1 connections=$2 size=$3 threads=4 name run
  [ "$protocol" = udp ] && threads=1
  declare -A lines=()
  for run in $(seq "$runs"); do
    for name in epoll asio r7net; do
      server_command "$name" "$protocol" "$threads"
      start_server "${command[@]}"
      lines[$name]+="$(drive "$protocol" "$connections" "$size")"$'\n'
      stop_server
    done
  done
  for name in epoll asio r7net; do printf '%s' "${lines[$name]}" | median_of; done | paste -sd ' ' |
    awk -v p="$protocol" -v c="$connections" -v s="$size" '
    function shown(b) { return b >= 1024 ? (b / 1024) " KiB" : b " B" }
    NF == 9 {
      printf "| %s | %d | %s | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %.2f | %.2f |\n",
        p, c, shown(s), $1, $2, $3, $4, $5, $6, $7, $8, $9, $7 / $1, $9 / $3, $7 / $4, $9 / $6; next }
    { printf "| %s | %d | %s | %s |\n", p, c, shown(s), $0 }'
}

# 4,000 clients that connect at once, each answered once: the time from
# each connect to its answer.
measure_burst() {
  local name
  for name in epoll asio r7net; do
    server_command "$name" tcp 4
    start_server "${command[@]}"
    echo "$name: $("${load_pin[@]}" "$burst" --port "$port" --clients 4000 --threads 4 --patience-ms 10000 || true)"
    stop_server
  done
}

echo "CPUs: $cpus; $pinning; $seconds s per row after 1 s of warm-up (2 s for 4,000 connections); each row the median of $runs runs"
echo
echo "| protocol | connections | payload | epoll req/s | p50 us | p99 us | Asio req/s | p50 us | p99 us | r7net req/s | p50 us | p99 us | req/s / epoll | p99 / epoll | req/s / Asio | p99 / Asio |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for connections in 1 64 512; do
  for size in 64 4096 65536; do
    measure tcp "$connections" "$size"
  done
done
for size in 64 4096; do
  measure tcp 4000 "$size"
done
for clients in 1 64; do
  measure udp "$clients" 64
done
echo
echo "Bursts of 4,000 clients connecting at once to 4 threads:"
measure_burst
echo
"${server_pin[@]}" "$spread"
