#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh DIR [SANITIZER] [extra cmake args]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
sanitize=${1:-}; [ $# -gt 0 ] && shift
# R7NET_JOBS caps the parallel jobs on a shared machine; all CPUs otherwise.
jobs=${R7NET_JOBS:-$(nproc)}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DR7NET_SANITIZE="$sanitize" -DR7NET_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
