#!/usr/bin/env bash
# Document conversion benchmark: a 300-page letter-size manual (text and vector figures)
# converted to PNG pages at 72 dpi by glimora (pdf2img, zoom 1) against single-process
# `mutool draw -r 72`; peak memory of both; PNG encoder settings on the rendered pages.
# Ratios are what counts: absolute times drift on a shared machine.
#
#   bench/run-convert.sh           (BUILD=<dir> to reuse a Release build folder)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
WORK=${WORK:-/tmp/glimora-bench-convert}
RUNS=${RUNS:-5}
PAGES=${PAGES:-300}

for tool in hyperfine mutool python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j2 --target glimora_bench_convert glimora-docworker >/dev/null
BENCH="$BUILD/bench/glimora_bench_convert"
# The converter runs MuPDF in the helper of the same build.
export GLIMORA_DOCWORKER="$BUILD/glimora-docworker"

mkdir -p "$WORK"
DOC="$WORK/manual.pdf"
[ -f "$DOC" ] || "$BENCH" make "$DOC" "$PAGES"
# mutool does not create its output folder; glimora writes into $WORK/glimora/manual/.
rm -rf "$WORK/mutool" "$WORK/glimora" && mkdir -p "$WORK/mutool" "$WORK/glimora"

echo "== $PAGES pages at 72 dpi"
hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$WORK/convert.json" \
    -n mutool "mutool draw -q -r 72 -o $WORK/mutool/%d.png $DOC" \
    -n glimora "$BENCH convert $DOC $WORK/glimora 1"

echo "== Output size"
echo "mutool:  $(du -sk "$WORK/mutool" | cut -f1) KB in $(ls "$WORK/mutool" | wc -l) files"
echo "glimora: $(du -sk "$WORK/glimora/manual" | cut -f1) KB in $(ls "$WORK/glimora/manual" | wc -l) files"

echo "== Peak memory (maximum resident set size)"
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {printf "%.1f MB\n", $2/1024}'; }
echo "mutool draw:     $(peak mutool draw -q -r 72 -o "$WORK/mutool/%d.png" "$DOC")"
echo "glimora zoom 1:  $(peak "$BENCH" convert "$DOC" "$WORK/glimora" 1)"
echo "glimora zoom 2:  $(peak "$BENCH" convert "$DOC" "$WORK/glimora" 2)"
echo "glimora process without a document: $(peak "$BENCH")"

echo "== PNG settings on the first 60 rendered pages and on photo-like pages (one thread)"
"$BENCH" encoders "$DOC" 60

echo "== Ratio"
python3 - "$WORK/convert.json" <<'EOF'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
g, m = r["glimora"]["median"], r["mutool"]["median"]
print(f"glimora {g:.2f} s, mutool {m:.2f} s (medians)")
print(f"glimora / mutool draw : {g / m:.2f}  (target <= 0.70)")
EOF
