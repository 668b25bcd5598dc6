#!/usr/bin/env bash
# unit_test.sh PROJECT_SOURCE_DIR R7NET MAN_PAGE_GZ: checks the service unit
# with systemd's own reader, as it would run this build of the tool. It
# catches a unit (or the socket unit) systemd refuses (a bad setting, a command it cannot find,
# documentation it cannot open), hardening lost from it, and an environment
# file whose defaults differ from the unit's.
set -euo pipefail
project_dir=$1 tool=$2 man_page=$3
unit=$project_dir/tools/systemd/r7net.service
env_file=$project_dir/tools/systemd/r7net.env
fail() { echo "unit test: $*"; exit 1; }

# The environment file repeats the unit's defaults: they must not drift.
for variable in R7NET_SERVE_OPTIONS R7NET_LOG; do
  in_unit=$(sed -n "s/^Environment=\"\\{0,1\\}$variable=\\(.*\\)/\\1/p" "$unit" | sed 's/"$//')
  in_file=$(sed -n "s/^$variable=\"\\{0,1\\}\\([^\"]*\\)\"\\{0,1\\}$/\\1/p" "$env_file")
  [ -n "$in_unit" ] && [ "$in_unit" = "$in_file" ] ||
    fail "$variable is '$in_unit' in the unit and '$in_file' in r7net.env"
done
work=$(mktemp -d)
serve_pid=""
trap '[ -z "$serve_pid" ] || kill "$serve_pid" 2>/dev/null; rm -rf "$work"' EXIT

# The defaults are options serve runs with, without a warning; on free
# loopback ports here, since the later options win.
read -r -a defaults <<<"$(sed -n 's/^R7NET_SERVE_OPTIONS="\(.*\)"$/\1/p' "$env_file")"
"$tool" serve "${defaults[@]}" --port 0 --metrics 127.0.0.1:0 >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
for _ in $(seq 600); do
  grep -q '/metrics$' "$work/serve.out" && break
  kill -0 "$serve_pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$serve_pid"
serve_status=0
wait "$serve_pid" || serve_status=$?
serve_pid=""
[ "$serve_status" -eq 0 ] && grep -q '^r7net: stopped; served' "$work/serve.out" && [ ! -s "$work/serve.err" ] ||
  fail "serve with the defaults (${defaults[*]}) gave $serve_status: $(cat "$work/serve.out" "$work/serve.err")"

if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze is not installed (package systemd)"
  exit 77
fi
# The unit as installed finds r7net on systemd's search path; here it runs
# this build's tool, and man finds this build's page.
sed "s|^ExecStart=r7net |ExecStart=$tool |" "$unit" >"$work/r7net.service"
cp "$project_dir/tools/systemd/r7net.socket" "$work/r7net.socket"
mkdir -p "$work/man/man1"
cp "$man_page" "$work/man/man1/"
MANPATH=$work/man systemd-analyze verify "$work/r7net.service" || fail "systemd-analyze verify refuses the unit"
MANPATH=$work/man systemd-analyze verify "$work/r7net.socket" || fail "systemd-analyze verify refuses the socket unit"
# The manager can tell when serve is ready only from its notification, and
# the connection slots of serve's default thread limit must fit.
grep -qx 'Type=notify' "$unit" || fail "the unit is not Type=notify"
limit=$(sed -n 's/^LimitNOFILE=//p' "$unit")
[ "${limit:-0}" -ge 8192 ] || fail "LimitNOFILE=$limit is below the 8,192 connections serve takes"
# Exposure 0 to 100 (shown as 0.0 to 10.0): the hardening keeps it low.
systemd-analyze security --offline=true --threshold=20 "$work/r7net.service" >"$work/security.log" 2>&1 ||
  { cat "$work/security.log"; fail "the unit's exposure is above 2.0"; }
tail -n 1 "$work/security.log"
echo "unit test passed"
