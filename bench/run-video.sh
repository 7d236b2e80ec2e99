#!/usr/bin/env bash
# Video benchmarks, each side by side in one run:
# 1. a video's first-frame tile against ffmpegthumbnailer at the same width, on 30
#    different 1080p H.264 files (3 s each, a key frame every second), one process per
#    file for both, runs interleaved; the median of the 30 files' times (each file's best
#    of RUNS) for each;
# 2. listing and planning a folder of 10 000 files, a third of them videos, against a
#    folder of 10 000 pictures (empty files: the listing reads names only).
#
#   bench/run-video.sh   (BUILD=<Release build folder>, WORK=, RUNS=, WIDTH= override)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
WORK=${WORK:-/tmp/glimora-bench-video}
RUNS=${RUNS:-3}
WIDTH=${WIDTH:-384}
BENCH=$BUILD/bench/glimora_bench_video
for tool in ffmpeg ffmpegthumbnailer python3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$BENCH" ] || { echo "build it first: cmake --build $BUILD --target glimora_bench_video" >&2; exit 1; }

mkdir -p "$WORK/videos" "$WORK/out"
for i in $(seq 1 30); do
    f=$WORK/videos/$i.mp4
    [ -s "$f" ] || ffmpeg -hide_banner -loglevel error -nostdin -y \
        -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=3,hue=h=$((i * 12))" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 30 "$f"
done

now() { date +%s%N; }
declare -A ours theirs
for run in $(seq 1 "$RUNS"); do
    for i in $(seq 1 30); do
        f=$WORK/videos/$i.mp4
        t0=$(now); "$BENCH" "$WIDTH" "$f" "$WORK/out/g$i.png" >/dev/null; t1=$(now)
        ffmpegthumbnailer -i "$f" -o "$WORK/out/f$i.png" -s "$WIDTH" -t 0 2>/dev/null; t2=$(now)
        a=$(( (t1 - t0) / 1000 )); b=$(( (t2 - t1) / 1000 ))
        if [ -z "${ours[$i]:-}" ] || [ "$a" -lt "${ours[$i]}" ]; then ours[$i]=$a; fi
        if [ -z "${theirs[$i]:-}" ] || [ "$b" -lt "${theirs[$i]}" ]; then theirs[$i]=$b; fi
    done
done
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)] / 1000}'; }
echo "tile of a 1080p H.264 video at width $WIDTH, median of 30 files (best of $RUNS runs each):"
echo "  glimora:           $(for i in "${!ours[@]}"; do echo "${ours[$i]}"; done | median) ms"
echo "  ffmpegthumbnailer: $(for i in "${!theirs[@]}"; do echo "${theirs[$i]}"; done | median) ms"
file "$WORK/out/g1.png" "$WORK/out/f1.png" | sed 's/^/  /'

# 10 000 names each: pictures alone, and a third of them videos.
python3 - "$WORK" <<'PY'
import os, sys
work = sys.argv[1]
for name, exts in (("pictures", ["jpg"]), ("mixed", ["jpg", "mp4", "png"])):
    d = os.path.join(work, name)
    os.makedirs(d, exist_ok=True)
    if len(os.listdir(d)) == 10000:
        continue
    for i in range(10000):
        open(os.path.join(d, f"IMG_{i:05d}.{exts[i % len(exts)]}"), "w").close()
PY
echo "listing and planning 10 000 files (median of 21 runs, interleaved 3 times):"
for round in 1 2 3; do
    echo "  pictures alone:     $("$BENCH" list "$WORK/pictures" "$WORK/out/plist" 21)"
    echo "  a third are videos: $("$BENCH" list "$WORK/mixed" "$WORK/out/plist" 21)"
done
