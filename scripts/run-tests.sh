#!/usr/bin/env bash
# Installs what Glimora needs (xdotool for the end-to-end journey among it), builds it
# with its tests and runs every test: core tests without a display, widget tests on Qt's
# offscreen platform, and end-to-end tests of the real program under Xvfb (a start, the
# installed program, one journey with real input events); first built with
# AddressSanitizer and UBSan, then plain; then the fuzzers of the state-file readers,
# each for a short bounded time.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
bash "$repo/scripts/install-deps.sh"
jobs="$(nproc)"
# Compiler cache hits across clones of the repository.
export CCACHE_BASEDIR="$repo"

# No optimisation and no debug information: the quickest builds on two cores.
if [ "${GLIMORA_SKIP_SANITIZERS:-0}" != "1" ]; then
  cmake -S "$repo" -B "$repo/build-asan" -DCMAKE_BUILD_TYPE= -DGLIMORA_SANITIZE=ON > /dev/null
  cmake --build "$repo/build-asan" -j"$jobs"
  ASAN_OPTIONS=detect_leaks=0 ctest --test-dir "$repo/build-asan" --output-on-failure -j"$jobs"
fi

cmake -S "$repo" -B "$repo/build-test" -DCMAKE_BUILD_TYPE= > /dev/null
cmake --build "$repo/build-test" -j"$jobs"
ctest --test-dir "$repo/build-test" --output-on-failure -j"$jobs"

# libFuzzer targets (clang, build-fuzz/): GLIMORA_FUZZ_SECONDS per target, 20 by default.
if [ "${GLIMORA_SKIP_FUZZ:-0}" != "1" ]; then
  bash "$repo/fuzz/run-fuzzers.sh"
fi
