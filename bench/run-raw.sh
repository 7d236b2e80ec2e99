#!/usr/bin/env bash
# Camera RAW page: one page of 30 DNG files prepared as the start button does, against the
# same page made of their embedded previews taken out as JPEG files (exiftool
# -b -PreviewImage), interleaved; the target is at most 1.2 times the JPEG page's time.
# The DNGs are made here (bench/make-dng.py): a 4032 x 3024 sensor of uncompressed 16-bit
# CFA data (24 MB a file, as a 12-megapixel camera writes without compression) and a
# 4000 x 3000 JPEG preview, the camera-like photographs of the thumbnail benchmark, all
# upright (a RAW turned a quarter has a taller tile than its untagged preview taken out,
# which would compare two different pages).
#
#   bench/run-raw.sh            (RUNS=, BUILD=<Release build folder>, WORK= override)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
WORK=${WORK:-/tmp/glimora-bench-raw}
RUNS=${RUNS:-11}
SLIEW=960

command -v exiftool >/dev/null || { echo "missing: exiftool (libimage-exiftool-perl)" >&2; exit 1; }

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j2 --target glimora_bench_thumbs >/dev/null
BENCH="$BUILD/bench/glimora_bench_thumbs"
export QT_QPA_PLATFORM=offscreen

mkdir -p "$WORK/dng" "$WORK/previews"
[ -f "$WORK/camera/29.jpg" ] || "$BENCH" fixtures "$WORK/camera" 30 4000 3000 jpg camera
for i in $(seq -w 0 29); do
    if [ ! -f "$WORK/dng/$i.dng" ]; then
        python3 "$ROOT/bench/make-dng.py" "$WORK/dng/$i.dng" "$WORK/camera/$i.jpg" 4032 3024 1
    fi
    [ -f "$WORK/previews/$i.jpg" ] || exiftool -q -b -PreviewImage "$WORK/dng/$i.dng" > "$WORK/previews/$i.jpg"
done

python3 - "$BENCH" "$WORK" "$SLIEW" "$RUNS" <<'PY'
import glob, re, resource, statistics, subprocess, sys, time
bench, work, sliew, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

def prepare(files, workdir):
    t, c = time.perf_counter(), cpu()
    out = subprocess.run([bench, "prepare", workdir, sliew] + files, check=True, capture_output=True, text=True).stdout
    inproc = float(re.search(r"prepared in ([\d.]+) ms", out).group(1)) / 1000
    return time.perf_counter() - t, cpu() - c, inproc

key = lambda p: int(p.rsplit("/", 1)[1].split(".")[0])
dngs = sorted(glob.glob(f"{work}/dng/*.dng"), key=key)
jpegs = sorted(glob.glob(f"{work}/previews/*.jpg"), key=key)
prepare(dngs, f"{work}/work-dng"); prepare(jpegs, f"{work}/work-jpeg")  # warm the page cache
d, j = [], []
for _ in range(runs):
    d.append(prepare(dngs, f"{work}/work-dng"))
    j.append(prepare(jpegs, f"{work}/work-jpeg"))
med = lambda rows, k: statistics.median(r[k] for r in rows)
print(f"== RAW page: 30 DNG (4032x3024 CFA, 4000x3000 JPEG preview) -> {sliew} wide (medians of {runs} interleaved runs)")
for label, rows in (("the previews as JPEG files", j), ("the DNG files", d)):
    print(f"   {label:<30} {med(rows, 0):6.3f} s wall {med(rows, 1):6.3f} s CPU {med(rows, 2):6.3f} s in-process")
print(f"   DNG / JPEG: wall {med(d, 0) / med(j, 0):.2f}  CPU {med(d, 1) / med(j, 1):.2f}  "
      f"in-process {med(d, 2) / med(j, 2):.2f}  (target <= 1.20)")
PY
