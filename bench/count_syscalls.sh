#!/usr/bin/env bash
# System calls the library's server makes per request: r7net serve with
# strace -c -f attached to all its threads, driven over loopback by the benchmark load generator for a
# bounded time, then the calls counted divided by the requests answered:
#   bench/count_syscalls.sh [BUILD_DIR] [CONNECTIONS] [PAYLOAD] [SECONDS]
# strace slows the server, so only the count per request means anything,
# not the rate. Needs strace and a build with -DR7NET_BUILD_BENCH=ON.
set -euo pipefail
build=${1:-build}
connections=${2:-64}
size=${3:-64}
seconds=${4:-3}
r7net=$build/tools/r7net
load=$build/bench/echo/echo_load
for program in "$r7net" "$load"; do
  [ -x "$program" ] || { echo "missing $program: build with -DR7NET_BUILD_BENCH=ON" >&2; exit 2; }
done
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 2; }

work=$(mktemp -d)
server_pid=
strace_pid=
cleanup() {
  for pid in $strace_pid $server_pid; do
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The load comes from one address: no per-peer limit.
"$r7net" serve --port 0 --threads 4 --max-connections-per-peer 0 >"$work/out" 2>&1 &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.* on port \([0-9][0-9]*\) .*/\1/p' "$work/out" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }
# Attached once the server listens, so its start-up is not counted.
strace -c -f -o "$work/counts" -p "$server_pid" 2>/dev/null &
strace_pid=$!
sleep 1

# No warm-up: every request the load makes is one strace counts.
line=$("$load" --protocol tcp --port "$port" --connections "$connections" --size "$size" \
         --seconds "$seconds" --warmup 0 --threads 4)
# strace detaches on SIGINT and writes its table.
kill -INT "$strace_pid"
wait "$strace_pid" 2>/dev/null || true
strace_pid=
requests=$(echo "$line" | awk '{for (i = 1; i < NF; ++i) if ($i == "requests") print $(i + 1)}')
calls=$(awk '$NF == "total" {print $(NF - 2)}' "$work/counts")
echo "load: $line"
echo "system calls: $calls for $requests requests"
awk -v c="$calls" -v r="$requests" 'BEGIN { printf "%.2f system calls per request\n", c / r }'
echo
sed -n '1,14p' "$work/counts"
