#!/usr/bin/env bash
# The library's server in plain TCP and in TLS 1.3, and its new TLS
# connections per second against the openssl tool's own server, on loopback:
#   bench/compare_tls.sh [BUILD_DIR] [SECONDS_PER_ROW]
# Echo rows: r7net serve --threads 4, plain and then in TLS, driven by
# r7net bench with the same rows (closed loop, every reply checked).
# Handshake rows: 8 openssl s_time clients in parallel, each making new
# connections (connect, full handshake, close) for SECONDS_PER_ROW, against
# r7net serve in TLS and against openssl s_server, each on the same CPUs.
# With 8 CPUs or more the servers run on CPUs 0-3 (or the first alone) and the
# load on CPUs 4-7; SERVER_CPUS=FIRST-LAST and LOAD_CPUS=... (four each)
# move them to CPUs that nothing else uses. Every row is the median of
# three runs, the runs taken in turn. The P-256 certificate is made for the
# run and removed.
set -euo pipefail
build=${1:-build}
seconds=${2:-3}
runs=3
server_cpus=${SERVER_CPUS:-0-3}
load_cpus=${LOAD_CPUS:-4-7}
first_server_cpu=${server_cpus%%-*}
r7net=$build/tools/r7net
[ -x "$r7net" ] || { echo "missing $r7net: build with TLS" >&2; exit 2; }
command -v openssl >/dev/null || { echo "missing the openssl tool" >&2; exit 2; }

pinned=false
if [ "$(nproc)" -ge 8 ] && command -v taskset >/dev/null; then pinned=true; fi
# The command prefix that runs a program on the given CPUs when pinned.
on_cpus() {
  if $pinned; then echo taskset -c "$1"; fi
}

work=$(mktemp -d)
server_pid=
finish() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

(cd "$work" && umask 077 &&
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.pem \
    -days 1 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 >/dev/null 2>&1)
tls_files=(--tls-cert "$work/server.pem" --tls-key "$work/server.key")

# Starts r7net serve on CPUS with the given options; sets port from its first line.
start_r7net() {
  local cpus=$1
  shift
  # Gone first, so that the last server's line is never read for this one's.
  rm -f "$work/serve.out"
  # The load comes from one address: no per-peer limit.
  $(on_cpus "$cpus") "$r7net" serve --port 0 --max-connections-per-peer 0 "$@" >"$work/serve.out" 2>&1 &
  server_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/.* on port \([0-9][0-9]*\) .*/\1/p' "$work/serve.out" 2>/dev/null | head -n 1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "r7net serve did not start: $*" >&2; exit 1; }
}

# openssl s_server on CPUS with the same certificate, on a free loopback port.
start_s_server() {
  local cpus=$1 attempt
  for attempt in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    rm -f "$work/s_server.out"
    $(on_cpus "$cpus") openssl s_server -accept "127.0.0.1:$port" -cert "$work/server.pem" -key "$work/server.key" \
      -www </dev/null >"$work/s_server.out" 2>&1 &
    server_pid=$!
    for _ in $(seq 50); do
      grep -qs ACCEPT "$work/s_server.out" && return
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    stop_server TERM
  done
  echo "openssl s_server did not start" >&2
  exit 1
}

# r7net serve ends on an interrupt; s_server (which a background job
# starts with interrupts ignored) on stop_server TERM.
stop_server() {
  kill -"${1:-INT}" "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

# "rate p99_us" of one echo row, or "failed".
drive() {
  local connections=$1 size=$2
  shift 2
  $(on_cpus "$load_cpus") "$r7net" bench --host 127.0.0.1 --port "$port" --connections "$connections" --size "$size" \
    --seconds "$seconds" --json "$@" 2>/dev/null |
    sed -n 's/.*"errors":0,.*"requests_per_second":\([0-9.]*\),.*"p99":\([0-9.]*\),.*/\1 \2/p' | grep . ||
    echo "failed"
}

# New connections per second of 8 parallel s_time clients against port.
handshakes() {
  local started ended client
  started=$(date +%s.%N)
  for client in $(seq 8); do
    $(on_cpus "$load_cpus") timeout $((seconds + 20)) openssl s_time -connect "127.0.0.1:$port" -new -time "$seconds" \
      >"$work/s_time.$client" 2>&1 &
  done
  # In this subshell, only the clients are children.
  wait
  ended=$(date +%s.%N)
  cat "$work"/s_time.* | sed -n 's/^\([0-9][0-9]*\) connections in [0-9]* real seconds.*/\1/p' |
    awk -v s="$started" -v e="$ended" '{ n += $1 } END { if (n > 0) printf "%.0f", n / (e - s); else print "failed" }'
}

# The median of the figures given ("failed" runs left out).
median() {
  printf '%s\n' "$@" | grep -E '^[0-9.]+$' | sort -g |
    awk '{ v[NR] = $1 } END { if (NR > 0) print v[int((NR + 1) / 2)]; else print "failed" }'
}

echo_rows=("1 64" "64 64" "1 65536" "64 65536")
declare -A plain_rate plain_p99 tls_rate tls_p99
for run in $(seq $runs); do
  start_r7net "$server_cpus" --threads 4
  for row in "${echo_rows[@]}"; do
    read -r rate p99 <<<"$(drive $row)"
    plain_rate[$row]+=" $rate"
    plain_p99[$row]+=" ${p99:-0}"
  done
  stop_server
  start_r7net "$server_cpus" --threads 4 "${tls_files[@]}"
  for row in "${echo_rows[@]}"; do
    read -r rate p99 <<<"$(drive $row --tls --tls-ca "$work/server.pem" --tls-name localhost)"
    tls_rate[$row]+=" $rate"
    tls_p99[$row]+=" ${p99:-0}"
  done
  stop_server
done

pinning="not pinned"
$pinned && pinning="servers on CPUs $server_cpus, load on CPUs $load_cpus"
echo "Echo, r7net serve --threads 4, median of $runs runs of $seconds s; $pinning"
echo "| connections | payload | plain req/s | p99 us | TLS req/s | p99 us | req/s ratio |"
echo "|---|---|---|---|---|---|---|"
for row in "${echo_rows[@]}"; do
  read -r connections size <<<"$row"
  plain=$(median ${plain_rate[$row]})
  tls=$(median ${tls_rate[$row]})
  ratio=$(awk -v t="$tls" -v p="$plain" 'BEGIN { if (p > 0) printf "%.2f", t / p; else print "-" }')
  echo "| $connections | $size B | $plain | $(median ${plain_p99[$row]}) | $tls | $(median ${tls_p99[$row]}) | $ratio |"
done

# server name, CPUs, and how it starts.
handshake_rows=("r7net serve --threads 1|$first_server_cpu|r7net --threads 1"
  "openssl s_server|$first_server_cpu|s_server"
  "r7net serve --threads 4|$server_cpus|r7net --threads 4"
  "openssl s_server|$server_cpus|s_server")
declare -A rates
for run in $(seq $runs); do
  for row in "${handshake_rows[@]}"; do
    IFS='|' read -r _ cpus how <<<"$row"
    if [ "$how" = s_server ]; then
      start_s_server "$cpus"
    else
      start_r7net "$cpus" ${how#r7net } "${tls_files[@]}"
    fi
    rates[$row]+=" $(handshakes)"
    if [ "$how" = s_server ]; then stop_server TERM; else stop_server; fi
  done
done

echo
echo "New TLS connections per second, 8 parallel openssl s_time -new clients, median of $runs runs of $seconds s"
echo "| server | CPUs | connections/s | runs |"
echo "|---|---|---|---|"
for row in "${handshake_rows[@]}"; do
  IFS='|' read -r name cpus _ <<<"$row"
  echo "| $name | $cpus | $(median ${rates[$row]}) |${rates[$row]} |"
done
