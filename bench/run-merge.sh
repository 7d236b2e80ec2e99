#!/usr/bin/env bash
# Merge benchmark: 30 photo-like PNGs of 2000 x 1500 merged into one column (2000 x 45000)
# by glimora against `vips arrayjoin ... --across 1` with the same PNG settings (zlib
# level 6, no row filters), interleaved by hyperfine; peak memory of both, and of a column
# of 500 pictures and of rows. Ratios are what counts: absolute times drift on a shared machine.
#
#   bench/run-merge.sh            (BUILD=<dir> to reuse a Release build folder)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
WORK=${WORK:-/tmp/glimora-bench-merge}
RUNS=${RUNS:-5}  # rounds

for tool in hyperfine vips python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j2 --target glimora_bench_merge glimora_bench_thumbs >/dev/null
BENCH="$BUILD/bench/glimora_bench_merge"

mkdir -p "$WORK/out"
[ -f "$WORK/png/29.png" ] || "$BUILD/bench/glimora_bench_thumbs" fixtures "$WORK/png" 30 2000 1500 png
PNGS=("$WORK"/png/*.png)
PNG_SETTINGS="compression=6,filter=none"
clean="rm -f $WORK/out/*.png $WORK/out/.glimora-merge-*"
cat "${PNGS[@]}" >/dev/null  # the inputs in the page cache for both

echo "== Column of 30 x 2000x1500 PNG -> 2000 x 45000 PNG ($PNG_SETTINGS)"
# One hyperfine call per round, both commands in it: the two alternate, so a load that
# comes and goes on a shared machine falls on both alike.
rm -f "$WORK"/round-*.json
for round in $(seq "$RUNS"); do
    hyperfine -N --runs 1 --export-json "$WORK/round-$round.json" --prepare "sh -c '$clean'" --style basic \
        -n glimora "$BENCH $WORK/out ${PNGS[*]}" \
        -n vips-arrayjoin "vips arrayjoin \"${PNGS[*]}\" $WORK/out/arrayjoin.png[$PNG_SETTINGS] --across 1" \
        ${BEFORE:+-n before "$BEFORE/bench/glimora_bench_merge $WORK/out ${PNGS[*]}"} \
        | grep -E '^(Benchmark|  Time)'
done

echo "== Output sizes"
eval "$clean"
"$BENCH" "$WORK/out" "${PNGS[@]}" >/dev/null
vips arrayjoin "${PNGS[*]}" "$WORK/out/arrayjoin.png[$PNG_SETTINGS]" --across 1
ls -l "$WORK"/out/*.png | awk '{print "  ", $9, $5, "bytes"}'
python3 - "$WORK"/out/*.png <<'CMP'
import subprocess, sys
a, b = sys.argv[1], sys.argv[2]
same = subprocess.run(["vips", "relational", a, b, "/tmp/glimora-merge-cmp.v", "noteq"], capture_output=True).returncode == 0 and \
       subprocess.run(["vips", "max", "/tmp/glimora-merge-cmp.v"], capture_output=True, text=True).stdout.strip() == "0"
print("   same pixels as vips arrayjoin:", "yes" if same else "NO")
CMP
rm -f /tmp/glimora-merge-cmp.v
eval "$clean"

echo "== Peak memory (maximum resident set size)"
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {printf "%.1f MB\n", $2/1024}'; }
echo "glimora, 30 pictures:              $(peak "$BENCH" "$WORK/out" "${PNGS[@]}")"
echo "vips arrayjoin, 30 pictures:       $(peak vips arrayjoin "${PNGS[*]}" "$WORK/out/arrayjoin.png[$PNG_SETTINGS]" --across 1)"
eval "$clean"
echo "glimora, row of 30 (60000 x 1500):  $(peak "$BENCH" --row "$WORK/out" "${PNGS[@]}")"
echo "vips arrayjoin --across 30:        $(peak vips arrayjoin "${PNGS[*]}" "$WORK/out/arrayjoin.png[$PNG_SETTINGS]" --across 30)"
echo "glimora, row of 30 fitted to 1080:  $(peak "$BENCH" --row --fit 1920x1080 --result "$WORK/out" "${PNGS[@]}")"
eval "$clean"
MANY=()
for i in $(seq 0 499); do MANY+=("${PNGS[$((i % 30))]}"); done
echo "glimora, 500 pictures, 500 wide:   $(peak "$BENCH" --custom 500 "$WORK/out" "${MANY[@]}")"
ls -l "$WORK"/out/*.png | awk '{print "  output:", $5, "bytes"}'
eval "$clean"

echo "== Ratio"
python3 - "$WORK"/round-*.json <<'EOF'
import json, statistics, sys
rounds = [{r["command"]: r for r in json.load(open(p))["results"]} for p in sys.argv[1:]]
def med(f):
    return statistics.median(f(r) for r in rounds)
g = med(lambda r: r["glimora"]["median"]); v = med(lambda r: r["vips-arrayjoin"]["median"])
ratio = med(lambda r: r["glimora"]["median"] / r["vips-arrayjoin"]["median"])
cpu = lambda c: c["user"] + c["system"]
cpu_ratio = med(lambda r: cpu(r["glimora"]) / cpu(r["vips-arrayjoin"]))
print(f"{len(rounds)} rounds; medians: glimora {g:.2f} s, vips arrayjoin {v:.2f} s")
print(f"glimora / vips arrayjoin, wall time (median of the rounds' ratios): {ratio:.2f}  (target <= 0.80)")
if "before" in rounds[0]:
    print(f"before / vips arrayjoin, wall time: {med(lambda r: r['before']['median'] / r['vips-arrayjoin']['median']):.2f}")
print(f"glimora / vips arrayjoin, CPU time (user + system):                {cpu_ratio:.2f}")
EOF
