#!/usr/bin/env bash
# The whole test suite: installs what is missing, checks the formatting,
# then builds and runs the tests plainly, under AddressSanitizer with
# UndefinedBehaviorSanitizer, under ThreadSanitizer, and built by clang with
# its thread-safety analysis, then fuzzes each fuzz target for a few seconds.
# Pass "quick" to run the plain build only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

mode=${1:-all}
# R7NET_JOBS caps the parallel build and test jobs; all CPUs otherwise.
jobs=${R7NET_JOBS:-$(nproc)}
export R7NET_JOBS=$jobs

# Every C++ source as the root .clang-format lays it out. Versions other than
# 14 lay some constructs out differently, so only 14 judges.
check_format() {
  local tool=""
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null && "$candidate" --version | grep -q " version 14\."; then
      tool=$candidate
      break
    fi
  done
  if [ -z "$tool" ]; then
    echo "== format check skipped: clang-format 14 is not installed"
    return
  fi
  echo "== format check"
  local differ
  differ=$(find include src platform tools tests bench fuzz examples \( -name '*.h' -o -name '*.cpp' \) -print0 |
    xargs -0 -n 50 "$tool" --dry-run 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
  if [ -n "$differ" ]; then
    echo "these files differ from .clang-format (clang-format -i FILE):"
    echo "$differ"
    return 1
  fi
}

run_suite() {
  local dir=$1 sanitize=$2 bench=${3:-ON}
  # The benchmarks are built (not run) to keep them compiling; the plain
  # tree does that, and the sanitizer trees are spared the time.
  [ -z "$sanitize" ] || bench=OFF
  echo "== build $dir ${sanitize:-(${CXX:-plain})}"
  # Explicit, since the demo may have configured the same tree without them.
  scripts/build.sh "$dir" "$sanitize" -DR7NET_BUILD_TESTS=ON -DR7NET_BUILD_BENCH=$bench
  echo "== test $dir"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

check_format

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run_suite build ""
if [ "$mode" != "quick" ]; then
  run_suite build-asan address
  run_suite build-tsan thread
  # -Wthread-safety (clang only) checks every guarded field against its lock.
  if command -v clang++ >/dev/null; then
    CXX=clang++ run_suite build-clang "" OFF
  else
    echo "== clang thread-safety build skipped: clang++ is not installed"
  fi
  # About a minute in all; the corpus replays already ran in every suite.
  scripts/fuzz.sh 10
fi
echo "all suites passed"
