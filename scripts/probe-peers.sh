#!/usr/bin/env bash
# Measures, from outside, how `r7net serve` (its defaults, 2 threads, unless
# a mode names other settings) copes with hostile peers; the figures are
# quoted in docs/reliability.md. Each hostile mode's lines begin with the
# settings, and end with the server's closing records counted by reason.
#   scripts/probe-peers.sh [MODE|all] [r7net binary]
# stall:    four peers each send part of a frame and stall; how long a new
#           client then waits for its answer.
# shortage: the server under `ulimit -n 64` with 80 clients connected; the
#           share of a core it uses meanwhile, and whether a client is
#           answered once the others leave.
# trickle, silent, memory, announce, slowreader, budgetwait, reannounce,
# partial, replywait, neighbours, replytrickle, proxyheader:
#           scripts/probe_hostile_peers.py, against the settings of
#           `hostile_settings` below (each line names them).
# Traffic stays on loopback (127.0.0.0/8); the server is this script's own child.
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
r7net=${2:-build/tools/r7net}
[ -x "$r7net" ] || scripts/build.sh build "" >/dev/null

server_pid=
port=
records=$(mktemp)
start_server() {  # ulimit for descriptors, then r7net serve arguments
  local limit=$1; shift
  local out; out=$(mktemp)
  (ulimit -n "$limit"; exec "$r7net" serve --port 0 "$@") >"$out" 2>"$records" &
  server_pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/.* on port \([0-9]*\) .*/\1/p' "$out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  rm -f "$out"
  [ -n "$port" ] || { echo "probe: the server did not start" >&2; exit 1; }
}
stop_server() {
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
trap 'stop_server; rm -f "$records"' EXIT

# The server's closing records of its last run, counted by reason (the log
# folds a record that repeats into one line that says how often).
closes() {
  local counted
  counted=$(awk '/Closing the connection from/ {
                   n = 1
                   if (match($0, /\(repeated [0-9]+ times\)$/)) n = substr($0, RSTART + 10, RLENGTH - 17) + 0
                   sub(/.*Closing the connection from [^ ]*: /, ""); sub(/ \(.*/, "")
                   count[$0] += n
                 }
                 END { for (r in count) printf "%s%d x %s", (sep++ ? "; " : ""), count[r], r }' "$records")
  echo "closes: ${counted:-none recorded}"
}

now_ms() { date +%s%3N; }
# Clock ticks of CPU the server has used so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$server_pid/stat"; }

probe_stall() {
  start_server 1024
  local fds=()
  for _ in 1 2 3 4; do
    exec {fd}<>"/dev/tcp/127.0.0.1/$port"
    fds+=("$fd")
  done
  sleep 0.5  # every peer accepted
  for fd in "${fds[@]}"; do printf '\x40\x00\x00\x00eleven byte' >&"$fd"; done
  sleep 0.2
  local t0; t0=$(now_ms)
  "$r7net" send --port "$port" --timeout 60s "new client" >/dev/null
  echo "stall: 4 stalled peers on 2 threads; a new client was answered after $(( $(now_ms) - t0 )) ms"
  for fd in "${fds[@]}"; do exec {fd}>&-; done
  stop_server
}

probe_shortage() {
  start_server 64
  local fds=()
  for _ in $(seq 80); do
    exec {fd}<>"/dev/tcp/127.0.0.1/$port"
    fds+=("$fd")
  done
  sleep 1
  local ticks0; ticks0=$(cpu_ticks)
  sleep 5
  local ticks1; ticks1=$(cpu_ticks)
  local hz; hz=$(getconf CLK_TCK)
  echo "shortage: 80 clients under a limit of 64 descriptors; the server used" \
       "$(( (ticks1 - ticks0) * 100 / (5 * hz) ))% of a core over 5 s"
  for fd in "${fds[@]}"; do exec {fd}>&-; done
  local t0; t0=$(now_ms)
  if "$r7net" send --port "$port" --timeout 30s "after the shortage" >/dev/null; then
    echo "shortage: once the clients left, a new client was answered after $(( $(now_ms) - t0 )) ms"
  else
    echo "shortage: no answer after the clients left"
  fi
  stop_server
}

probe_hostile() {  # a mode of probe_hostile_peers.py, then serve's arguments
  local what=$1; shift
  start_server 16384 "$@"
  (ulimit -n 16384; python3 scripts/probe_hostile_peers.py "$what" "$port" "$server_pid") |
    sed "s|^|[serve${*:+ $*}] |"
  stop_server
  echo "[serve${*:+ $*}] $what $(closes)"
}

# The settings each hostile mode is run with: small ones where the attack
# would otherwise need a gigabyte or minutes; partial runs twice, against
# the default budget and one that its peers spend, and replytrickle with
# and without the send time-out, which would otherwise close its peers
# before the minimum reply rate does.
hostile_settings() {
  case $1 in
    budgetwait) echo "--memory 1" ;;
    reannounce) echo "--deadline 2s" ;;
    partial) echo "" ; echo "--memory 64" ;;
    replywait) echo "--memory 16" ;;
    neighbours) echo "--threads 1" ;;
    replytrickle) echo "--threads 1 --idle 2s --memory 64"; echo "--threads 1 --idle 2s --memory 64 --timeout 0" ;;
    proxyheader) echo "--threads 1 --proxy-from 127.0.0.1" ;;
    *) echo "" ;;
  esac
}
hostile_modes="trickle silent memory announce slowreader budgetwait reannounce partial replywait neighbours replytrickle proxyheader"

probe_hostile_mode() {
  local settings
  while IFS= read -r settings; do
    # shellcheck disable=SC2086  # the settings are words on purpose
    probe_hostile "$1" $settings
  done < <(hostile_settings "$1")
}

case $what in
  stall) probe_stall ;;
  shortage) probe_shortage ;;
  all) probe_stall; probe_shortage
       for mode in $hostile_modes; do probe_hostile_mode "$mode"; done ;;
  *) if [[ " $hostile_modes " == *" $what "* ]]; then
       probe_hostile_mode "$what"
     else
       echo "usage: $0 [stall|shortage|${hostile_modes// /|}|all] [r7net binary]" >&2
       exit 2
     fi ;;
esac
