#!/usr/bin/env bash
# Fuzzes every target for a bounded time in build-fuzz (clang, libFuzzer,
# AddressSanitizer with UndefinedBehaviorSanitizer):
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# Each target starts from its seed corpus in fuzz/corpus and keeps what it
# finds in build-fuzz/fuzz-corpus/<target>; a crash, a leak, a time-out or
# too much memory fails the run and leaves the reproducer in
# build-fuzz/fuzz-artifacts/<target>/. Without clang or libFuzzer it skips.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
[ $# -gt 0 ] && shift
dir=build-fuzz

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/probe.cpp"
if ! command -v clang++ >/dev/null; then
  echo "fuzzing skipped: no clang++ (scripts/deps.sh installs clang and libclang-rt-14-dev)"
  exit 0
fi
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  echo "fuzzing skipped: clang++ cannot link libFuzzer (scripts/deps.sh installs libclang-rt-14-dev)"
  exit 0
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

echo "== build $dir (libFuzzer, address)"
CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DR7NET_SANITIZE=address -DR7NET_WERROR=ON \
  -DR7NET_FUZZ_ENGINE=libfuzzer -DR7NET_BUILD_TESTS=OFF -DR7NET_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "${R7NET_JOBS:-$(nproc)}" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The inputs provoke error records by the thousand; the corpus replay in the
# test suite covers the logging of them.
# A store that is named must exist: an empty one keeps the machine's out.
printf 'Windows Registry Editor Version 5.00\n' >"$dir/empty-registry.reg"
export R7NET_LOG=none R7NET_LOCK_CHECK=abort R7NET_REGISTRY="$PWD/$dir/empty-registry.reg"

# Memory: a frame or a block may announce up to 100 MiB, but its room
# starts at 64 KiB and grows fourfold only as its bytes arrive, so an input
# of at most 1 MiB needs no single allocation above 4 MiB; one above 8 MiB
# is a fault. The RSS limit leaves room for the sanitizer's own memory.
limits=(-malloc_limit_mb=8 -rss_limit_mb=1024 -timeout=10)

failed=()
for target in "${targets[@]}"; do
  corpus=$dir/fuzz-corpus/$target
  artifacts=$dir/fuzz-artifacts/$target/
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzz $target for ${seconds}s"
  if ! "$dir/fuzz/$target" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$corpus" "fuzz/corpus/$target" >"$dir/fuzz-artifacts/$target.log" 2>&1; then
    tail -n 40 "$dir/fuzz-artifacts/$target.log"
    echo "fuzz $target FAILED: reproducer in $artifacts, log in $dir/fuzz-artifacts/$target.log"
    failed+=("$target")
  else
    grep -E "^stat::number_of_executed_units|^Done" "$dir/fuzz-artifacts/$target.log" | tr '\n' ' '
    echo
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}"
  exit 1
fi
echo "fuzzing found nothing"
