#!/usr/bin/env bash
# The long soak: 1,000 connections of the library's own clients on a
# 16-thread server, a million messages of mixed sizes (frames and collection
# messages), each checked byte for byte; then descriptors back to where they
# were and the resident set no more than 64 MiB above its size after warm-up.
#   scripts/soak.sh [MESSAGES] [MINUTES] [SANITIZER]
# MINUTES bounds the run (it fails if the messages are not all done by
# then); SANITIZER is address or thread for a sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
messages=${1:-1000000}
minutes=${2:-60}
sanitize=${3:-}
dir=build${sanitize:+-${sanitize/address/asan}}
dir=${dir/thread/tsan}
scripts/deps.sh
scripts/build.sh "$dir" "$sanitize" -DR7NET_BUILD_TESTS=ON -DR7NET_BUILD_BENCH=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
export R7NET_LOCK_CHECK=abort R7NET_LOG=error,warning
export R7NET_REGISTRY="$PWD/$dir/tests/empty-registry.reg" R7NET_LOCAL_NAMESPACE=r7net-soak
# Peak memory and CPU, where GNU time is installed.
timer=(env)
[ -x /usr/bin/time ] && timer=(/usr/bin/time -v)
export R7NET_SOAK_MESSAGES=$messages R7NET_SOAK_MINUTES=$minutes
"${timer[@]}" "$dir/tests/test_soak" --gtest_filter='SoakTest.*' 2>&1 |
  grep -E 'soak:|OK|FAILED|Failure|Expected|Which|Maximum resident|Elapsed|Percent of CPU'
