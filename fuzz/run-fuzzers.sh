#!/usr/bin/env bash
# Runs each libFuzzer target for a bounded time, as many at a time as there are cores,
# starting from the seeds in fuzz/corpus/<name>/. New inputs that libFuzzer finds go to
# <build>/corpus/<name>/, never into the committed seeds; a crash leaves its input in
# <build>/findings/<name>/.
#   fuzz/run-fuzzers.sh [build folder]
# With a build folder configured with -DGLIMORA_FUZZ=ON (scripts/run-tests.sh's
# build-check/), its fuzzers are built there; without, in build-fuzz/ (clang, the
# fuzzers only).
#   GLIMORA_FUZZ_SECONDS  seconds per target (default 20)
#   GLIMORA_FUZZ_ONLY     run only these targets, e.g. "config nscr"
#   GLIMORA_FUZZ_RESULTS  a folder for each target's log and exit status
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${GLIMORA_FUZZ_SECONDS:-20}"
export CCACHE_BASEDIR="$repo"
if [ $# -ge 1 ]; then
  build=$(realpath "$1")
else
  build="$repo/build-fuzz"
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE= -DGLIMORA_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
        -DBUILD_TESTING=OFF > /dev/null
fi
cmake --build "$build" -j"$(nproc)" --target fuzzers
results="${GLIMORA_FUZZ_RESULTS:-$build/fuzz-results}"
mkdir -p "$results"

# One target: its log and exit status in the results folder. Undefined behaviour stops
# the target like a crash.
fuzz_one() {
  local name=$1 work="$build/corpus/$1" findings="$build/findings/$1" status=0
  mkdir -p "$work" "$findings"
  # Qt's offscreen platform: no display is needed, and none is touched.
  QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "$repo/fuzz/corpus/$name" > "$results/fuzz_$name.log" 2>&1 || status=$?
  echo "$status" > "$results/fuzz_$name.status"
}

targets="${GLIMORA_FUZZ_ONLY:-$(ls "$repo/fuzz/corpus")}"
running=0
for name in $targets; do
  echo "fuzz_$name: ${seconds}s"
  fuzz_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=()
for name in $targets; do
  if [ "$(cat "$results/fuzz_$name.status")" != 0 ]; then
    failed+=("$name")
    echo "fuzz_$name FAILED; see $results/fuzz_$name.log and $build/findings/$name/"
    tail -n 30 "$results/fuzz_$name.log"
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzers failed: ${failed[*]}"
  exit 1
fi
echo "fuzzers: all passed"
