#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a bounded time,
# starting from the seeds in fuzz/corpus/<name>/. New inputs that libFuzzer finds go to
# build-fuzz/corpus/<name>/, never into the committed seeds; a crash leaves its input
# in build-fuzz/findings/.
#   GLIMORA_FUZZ_SECONDS  seconds per target (default 20)
#   GLIMORA_FUZZ_ONLY     run only these targets, e.g. "config nscr"
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build-fuzz"
seconds="${GLIMORA_FUZZ_SECONDS:-20}"
export CCACHE_BASEDIR="$repo"

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE= -DGLIMORA_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
      -DBUILD_TESTING=OFF > /dev/null
cmake --build "$build" -j"$(nproc)" --target fuzzers

targets="${GLIMORA_FUZZ_ONLY:-$(ls "$repo/fuzz/corpus")}"
failed=()
for name in $targets; do
  work="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$work" "$findings"
  echo "fuzz_$name: ${seconds}s"
  # Qt's offscreen platform: no display is needed, and none is touched.
  if ! QT_QPA_PLATFORM=offscreen ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
       "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" \
       "$work" "$repo/fuzz/corpus/$name" > "$build/fuzz_$name.log" 2>&1; then
    failed+=("$name")
    echo "fuzz_$name FAILED; see $build/fuzz_$name.log and $findings/"
    tail -n 30 "$build/fuzz_$name.log"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzers failed: ${failed[*]}"
  exit 1
fi
echo "fuzzers: all passed"
