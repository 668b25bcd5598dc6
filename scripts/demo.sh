#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the r7net demo
# (a server and a client for each of TCP, UDP, IPX/SPX and NetBIOS).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build "" -DR7NET_BUILD_TESTS=OFF -DR7NET_BUILD_BENCH=OFF >/dev/null
exec build/tools/r7net demo "$@"
