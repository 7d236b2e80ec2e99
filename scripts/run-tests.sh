#!/usr/bin/env bash
# Installs what building and testing Glimora need and runs every check:
#   1. one clang build with AddressSanitizer and UBSan (build-check/) that also builds the
#      libFuzzer targets: core tests without a display, widget tests on Qt's offscreen
#      platform, end-to-end tests of the real program under Xvfb (a start, one copy per
#      folder, a panel on the screen, the hostile corpus's quick set, one journey with
#      real input events, the command line) and the manual page against --help;
#   2. when run as root, the tests whose cases need files the user cannot read or move
#      again as an unprivileged user (glimora-test, made when missing);
#   3. the fuzzers of the state-file readers, each for a bounded time, two at a time;
#   4. a release build (build-release/) of the program only: the installed program under
#      Xvfb, the peak memory of thumbnail preparation (meaningless under AddressSanitizer)
#      and the Debian package checked by lintian.
# It ends with every failed and skipped test and its reason, and the line
# "N passed, N failed, N skipped". Exit status 0 when nothing failed.
#   scripts/run-tests.sh [--no-install] [--no-fuzz] [--fuzz-seconds N] [--only-check-build]
# --no-install       install no packages (they are there)
# --no-fuzz          leave out the fuzzers
# --fuzz-seconds N   seconds per fuzzer (default 20)
# --only-check-build leave out the release build and its checks
set -uo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
install=1 fuzz=1 fuzz_seconds=20 release=1
while [ $# -gt 0 ]; do
  case $1 in
  --no-install) install=0 ;;
  --no-fuzz) fuzz=0 ;;
  --fuzz-seconds) fuzz_seconds=${2:?--fuzz-seconds needs a number}; shift ;;
  --only-check-build) release=0 ;;
  *) echo "usage: $0 [--no-install] [--no-fuzz] [--fuzz-seconds N] [--only-check-build]" >&2; exit 2 ;;
  esac
  shift
done
[ "$install" = 0 ] || bash "$repo/scripts/install-deps.sh" --test || exit 1
jobs="$(nproc)"
# Compiler cache hits across clones of the repository.
export CCACHE_BASEDIR="$repo"
# Undefined behaviour stops the program, so that it fails its test; leaks are not
# looked for (Qt's and fontconfig's caches live until the end).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
results="$repo/build-check/test-results"
started=$SECONDS
stage() { echo "=== $* ($((SECONDS - started)) s)"; }

# 1. No optimisation, line tables only: the quickest build of two cores.
stage "check build: clang, AddressSanitizer, UBSan, fuzzers"
cmake -S "$repo" -B "$repo/build-check" -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER=clang++ \
  -DGLIMORA_FUZZ=ON > /dev/null || exit 1
cmake --build "$repo/build-check" -j"$jobs" || exit 1
rm -rf "$results" && mkdir -p "$results"
stage "tests under the sanitizers"
ctest --test-dir "$repo/build-check" -LE release --output-on-failure -j"$jobs" \
  --output-junit "$results/check.xml" --test-output-size-passed 4000000 --test-output-size-failed 4000000

# 2. Root reads and moves everything: the permission cases run as a user as well.
if [ "$(id -u)" = 0 ]; then
  stage "tests with permission cases, as an unprivileged user"
  id glimora-test > /dev/null 2>&1 ||
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin glimora-test
  python3 "$repo/scripts/testrun.py" as-user glimora-test "$repo/build-check" unprivileged "$results/as-user"
fi

# 3. The fuzzers, from the same build.
if [ "$fuzz" = 1 ]; then
  stage "fuzzers, ${fuzz_seconds} s each"
  ASAN_OPTIONS=detect_leaks=1 GLIMORA_FUZZ_SECONDS=$fuzz_seconds GLIMORA_FUZZ_RESULTS="$results/fuzz" \
    bash "$repo/fuzz/run-fuzzers.sh" "$repo/build-check"
fi

# 4. What is installed and packaged is the release build.
if [ "$release" = 1 ]; then
  stage "release build: the program"
  cmake -S "$repo" -B "$repo/build-release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON > /dev/null || exit 1
  cmake --build "$repo/build-release" -j"$jobs" --target glimora glimora_docs thumbcache_test merge_test docconvert_test || exit 1
  stage "the installed program, peak memory, the package"
  ctest --test-dir "$repo/build-release" -L release --output-on-failure -j"$jobs" \
    --output-junit "$results/release.xml" --test-output-size-passed 4000000 --test-output-size-failed 4000000
fi

stage "done"
reports=("$results"/*.xml)
[ -d "$results/as-user" ] && reports+=("$results/as-user")
[ -d "$results/fuzz" ] && reports+=("$results/fuzz")
python3 "$repo/scripts/testrun.py" summary "${reports[@]}"
