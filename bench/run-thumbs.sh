#!/usr/bin/env bash
# Thumbnail benchmark: one page of 30 pictures prepared as the start button does, against
# the DCT-scaled decode floor (djpeg -scale 1/4, two processes), vipsthumbnail, and a plain
# decode on both cores; peak memory; showing a prepared page against decoding its
# thumbnails. Ratios are what counts: absolute times drift on a shared machine.
#
#   bench/run-thumbs.sh            (BUILD=<dir> to reuse a Release build folder)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
WORK=${WORK:-/tmp/glimora-bench-thumbs}
RUNS=${RUNS:-10}
SLIEW=960

for tool in hyperfine djpeg vipsthumbnail python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j2 --target glimora_bench_thumbs >/dev/null
BENCH="$BUILD/bench/glimora_bench_thumbs"
export QT_QPA_PLATFORM=offscreen

mkdir -p "$WORK"
[ -f "$WORK/jpg/29.jpg" ] || "$BENCH" fixtures "$WORK/jpg" 30 4000 3000 jpg
[ -f "$WORK/png/29.png" ] || "$BENCH" fixtures "$WORK/png" 30 2000 1500 png
JPGS=("$WORK"/jpg/*.jpg)
PNGS=("$WORK"/png/*.png)
rm -rf "$WORK/vt" && mkdir -p "$WORK/vt"

echo "== JPEG page: 30 x 4000x3000 -> ${SLIEW} wide"
hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$WORK/jpg.json" \
    -n glimora "$BENCH prepare $WORK/work-jpg $SLIEW ${JPGS[*]}" \
    -n djpeg-floor "sh -c 'ls $WORK/jpg/*.jpg | xargs -P2 -n1 djpeg -scale 1/4 -outfile /dev/null'" \
    -n vipsthumbnail "vipsthumbnail --size ${SLIEW}x -o $WORK/vt/%s.jpg ${JPGS[*]}"

echo "== PNG page: 30 x 2000x1500 -> ${SLIEW} wide"
hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$WORK/png.json" \
    -n glimora "$BENCH prepare $WORK/work-png $SLIEW ${PNGS[*]}" \
    -n decode-2-threads "$BENCH decode 2 ${PNGS[*]}"

echo "== Peak memory (maximum resident set size)"
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {printf "%.1f MB\n", $2/1024}'; }
echo "glimora JPEG page:         $(peak "$BENCH" prepare "$WORK/work-jpg" $SLIEW "${JPGS[@]}")"
echo "glimora PNG page:          $(peak "$BENCH" prepare "$WORK/work-png" $SLIEW "${PNGS[@]}")"
echo "plain decode of one JPEG:  $(peak "$BENCH" decode 1 "${JPGS[0]}")"
echo "plain decode of one PNG:   $(peak "$BENCH" decode 1 "${PNGS[0]}")"
echo "process without pictures:  $(peak "$BENCH" decode 1)"

echo "== Showing a prepared page (in-process, medians)"
"$BENCH" prepare "$WORK/work-jpg" $SLIEW "${JPGS[@]}"
"$BENCH" show "$WORK/work-jpg" 30 "${JPGS[@]}"

echo "== JPEG page, preparation alone (in-process, without the process start-up)"
: > "$WORK/inproc.txt"
for _ in $(seq "$RUNS"); do "$BENCH" prepare "$WORK/work-jpg" $SLIEW "${JPGS[@]}" >> "$WORK/inproc.txt"; done
cat "$WORK/inproc.txt"

echo "== Ratios"
python3 - "$WORK/jpg.json" "$WORK/png.json" "$WORK/inproc.txt" <<'EOF'
import json, sys
def medians(path):
    return {r["command"]: r["median"] for r in json.load(open(path))["results"]}
j = medians(sys.argv[1]); p = medians(sys.argv[2])
print(f"JPEG glimora / djpeg floor     : {j['glimora'] / j['djpeg-floor']:.2f}  (target <= 1.30)")
ms = sorted(float(l.split()[2]) for l in open(sys.argv[3]) if l.startswith("prepared in"))
print(f"JPEG preparation alone / floor : {ms[len(ms) // 2] / 1000 / j['djpeg-floor']:.2f}  (target <= 1.30)")
print(f"JPEG vipsthumbnail / glimora   : {j['vipsthumbnail'] / j['glimora']:.2f}  (target >= 1.50)")
print(f"PNG  glimora / plain decode    : {p['glimora'] / p['decode-2-threads']:.2f}  (target <= 1.30)")
EOF
