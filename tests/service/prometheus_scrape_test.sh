#!/usr/bin/env bash
# prometheus_scrape_test.sh R7NET: a real Prometheus server, started on a
# free loopback port with a data directory of its own, scrapes r7net serve
# --metrics while r7net bench runs a counted load against it; the query API
# must then answer with the bench's request count, a 99th percentile of the
# request durations, the process's figures and the build's version. It
# catches metrics a scraper refuses or misreads (format, content type,
# names, a histogram it cannot take quantiles of), text promtool calls
# wrong, and a request counter that differs from what the server served.
set -euo pipefail
tool=$1
requests=500
fail() { echo "prometheus test: $*"; exit 1; }
for needed in prometheus promtool python3; do
  command -v "$needed" >/dev/null ||
    { echo "skipped: $needed is not installed (scripts/deps.sh installs it)"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Polls "$@" every 0.2 s for at most two minutes (a loaded machine starts
# Prometheus slowly); false when it never succeeds.
poll() {
  local _
  for _ in $(seq 600); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
line_in() { grep -q "$1" "$2"; }

"$tool" serve --port 0 --metrics 127.0.0.1:0 >"$work/serve.out" 2>"$work/serve.err" &
pids+=($!)
poll line_in '/metrics$' "$work/serve.out" || fail "serve did not start: $(cat "$work/serve.out" "$work/serve.err")"
serve_port=$(sed -n 's/^r7net: serving tcp on port \([0-9]*\) .*/\1/p' "$work/serve.out")
metrics_target=$(sed -n 's|^r7net: metrics on http://\([^/]*\)/metrics$|\1|p' "$work/serve.out")

# A free loopback port for Prometheus's own listener (it cannot report one
# it picked itself); should another program take it first, the start fails
# and says so.
prometheus_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: r7net
    static_configs:
      - targets: ["$metrics_target"]
YAML
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$prometheus_port" >"$work/prometheus.log" 2>&1 &
pids+=($!)

"$tool" bench --host 127.0.0.1 --port "$serve_port" --connections 4 --requests "$requests" --json \
  >"$work/bench.json" || fail "bench failed: $(cat "$work/bench.json")"
grep -q "\"requests\":$requests," "$work/bench.json" || fail "bench ran other than $requests: $(cat "$work/bench.json")"

api=http://127.0.0.1:$prometheus_port/api/v1/query
# The value of an instant query, or nothing while Prometheus has none.
query() {
  python3 - "$api" "$1" <<'PY'
import json, sys, urllib.parse, urllib.request
url = sys.argv[1] + "?" + urllib.parse.urlencode({"query": sys.argv[2]})
try:
    with urllib.request.urlopen(url, timeout=5) as answer:
        result = json.load(answer)["data"]["result"]
except Exception:
    sys.exit(0)
if result:
    print(result[0]["value"][1])
PY
}
scraped_all() { [ "$(query 'sum(r7net_thread_requests_total{job="r7net"})')" = "$requests" ]; }
poll scraped_all ||
  fail "Prometheus answered '$(query 'sum(r7net_thread_requests_total{job="r7net"})')', not $requests; its log: $(tail -n 20 "$work/prometheus.log")"
[ "$(query 'up{job="r7net"}')" = "1" ] || fail "the scrape target is not up"
echo "Prometheus reads sum(r7net_thread_requests_total) = $requests"

# Every request is in the duration histogram, and its quantiles answer.
counted() { [ "$(query 'sum(r7net_request_duration_seconds_count{job="r7net"})')" = "$requests" ]; }
poll counted || fail "the duration histogram counts '$(query 'sum(r7net_request_duration_seconds_count{job="r7net"})')' requests, not $requests"
p99=$(query 'histogram_quantile(0.99, sum by (le) (r7net_request_duration_seconds_bucket{job="r7net"}))')
python3 -c 'import math, sys; v = float(sys.argv[1]); sys.exit(0 if math.isfinite(v) and v > 0 else 1)' "${p99:-x}" ||
  fail "histogram_quantile(0.99, ...) of the request durations gave '$p99'"
echo "Prometheus reads the 99th percentile of the request durations: $p99 s"
for figure in process_resident_memory_bytes process_open_fds process_max_fds process_cpu_seconds_total \
  process_start_time_seconds r7net_memory_budget_bytes; do
  value=$(query "$figure{job=\"r7net\"}")
  [ -n "$value" ] || fail "Prometheus has no $figure"
done
version=$("$tool" --version | sed -n 's/^r7net \([^ ]*\) .*/\1/p')
[ "$(query "r7net_build_info{job=\"r7net\",version=\"$version\"}")" = "1" ] ||
  fail "r7net_build_info does not carry version $version"

# The whole page as served, under Prometheus's own checker.
python3 -c 'import sys, urllib.request; sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=30).read().decode())' \
  "http://$metrics_target/metrics" >"$work/page.txt"
promtool check metrics <"$work/page.txt" >"$work/promtool.log" 2>&1 ||
  fail "promtool check metrics refuses the page: $(cat "$work/promtool.log")"
echo "prometheus test passed"
