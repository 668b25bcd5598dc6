#!/usr/bin/env bash
# The library's server in plain TCP and in TLS 1.3, one after the other in
# one run, both driven by r7net bench with the same rows, on loopback:
#   bench/compare_tls.sh [BUILD_DIR] [SECONDS_PER_ROW]
# r7net serve runs 4 threads; with 8 CPUs or more it is pinned to CPUs 0-3
# and the load to CPUs 4-7. Prints a table of requests/s and p99 with the
# ratios, then new connections per second (bench_tls_handshake, 1,000 each).
# The certificate is made for the run with the openssl tool and removed.
set -euo pipefail
build=${1:-build}
seconds=${2:-3}
r7net=$build/tools/r7net
handshakes=$build/bench/bench_tls_handshake
for program in "$r7net" "$handshakes"; do
  [ -x "$program" ] || { echo "missing $program: build with -DR7NET_BUILD_BENCH=ON and TLS" >&2; exit 2; }
done

server_pin=()
load_pin=()
if [ "$(nproc)" -ge 8 ] && command -v taskset >/dev/null; then
  server_pin=(taskset -c 0-3)
  load_pin=(taskset -c 4-7)
fi

work=$(mktemp -d)
server_pid=
finish() {
  if [ -n "$server_pid" ]; then
    kill -INT "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

(cd "$work" && umask 077 &&
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.pem \
    -days 1 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 >/dev/null 2>&1)

# Starts r7net serve with the given options; sets port from its first line.
start_server() {
  # The load comes from one address: no per-peer limit.
  "${server_pin[@]}" "$r7net" serve --port 0 --threads 4 --max-connections-per-peer 0 "$@" >"$work/serve.out" 2>&1 &
  server_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/.* on port \([0-9][0-9]*\) .*/\1/p' "$work/serve.out" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "r7net serve did not start: $*" >&2; exit 1; }
}

stop_server() {
  kill -INT "$server_pid"
  wait "$server_pid" || true
  server_pid=
}

# "rate p99_us" of one row, or "failed".
drive() {
  local connections=$1 size=$2
  shift 2
  "${load_pin[@]}" "$r7net" bench --host 127.0.0.1 --port "$port" --connections "$connections" --size "$size" \
    --seconds "$seconds" --json "$@" 2>/dev/null |
    sed -n 's/.*"errors":0,.*"requests_per_second":\([0-9.]*\),.*"p99":\([0-9.]*\),.*/\1 \2/p' | grep . ||
    echo "failed"
}

rows=("1 64" "64 64" "1 65536" "64 65536")
declare -A plain tls
start_server
for row in "${rows[@]}"; do plain[$row]=$(drive $row); done
stop_server
start_server --tls-cert "$work/server.pem" --tls-key "$work/server.key"
for row in "${rows[@]}"; do
  tls[$row]=$(drive $row --tls --tls-ca "$work/server.pem" --tls-name localhost)
done
stop_server

echo "| connections | payload | plain req/s | p99 us | TLS req/s | p99 us | req/s ratio |"
echo "|---|---|---|---|---|---|---|"
for row in "${rows[@]}"; do
  read -r connections size <<<"$row"
  read -r plain_rate plain_p99 <<<"${plain[$row]}"
  read -r tls_rate tls_p99 <<<"${tls[$row]}"
  ratio=$(awk -v t="$tls_rate" -v p="$plain_rate" 'BEGIN { if (p > 0) printf "%.2f", t / p; else print "-" }')
  echo "| $connections | $size B | $plain_rate | $plain_p99 | $tls_rate | $tls_p99 | $ratio |"
done
echo
"${load_pin[@]}" "$handshakes" --benchmark_format=console 2>/dev/null | grep BM_NewConnection
