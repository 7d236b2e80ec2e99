#!/usr/bin/env bash
# Colour management's cost on a page of thumbnails, side by side in one run: one page of
# 30 camera-like 12-megapixel JPEGs (4000 x 3000) prepared as the start button does
# (960 wide), three ways, interleaved and in a rotating order:
#   - the photos untagged, this build;
#   - the same photos tagged Display P3 (Qt's profile in APP2 segments, the compressed
#     pixels unchanged), this build: each thumbnail converted to sRGB (target <= 1.10);
#   - the untagged photos, the program as it was before colour management touched
#     decoding (BEFORE_REV, built from `git archive` in WORK, Release): target <= 1.02.
# Also the number of lcms2 transforms each page builds (colour::transformsBuilt(), in a
# fresh process a page): 1 for the tagged page, 0 for the untagged one. Each round also
# starts both builds without pictures: the page's CPU is the process's less its build's
# median start-up, since the libraries this build loads at start (FFmpeg, LibRaw, ...)
# are no part of colour management.
#
#   bench/run-colour.sh   (RUNS=, BUILD=<Release build folder>, WORK=, BEFORE_REV=<commit>,
#                          BEFORE=<Release build folder of an earlier version> override)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
WORK=${WORK:-/tmp/glimora-bench-colour}
RUNS=${RUNS:-11}
# The last commit of the main line before colour management reached the decoders (the
# merge "colour hook-up" follows it); the colour module is there but nothing calls it.
BEFORE_REV=${BEFORE_REV:-8181eb0}
SLIEW=960
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$ROOT")} CCACHE_NOHASHDIR=1

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j2 --target glimora_bench_thumbs >/dev/null
BENCH="$BUILD/bench/glimora_bench_thumbs"
if [ -z "${BEFORE:-}" ]; then
    src=$WORK/before-$BEFORE_REV
    if [ ! -f "$src/CMakeLists.txt" ]; then
        mkdir -p "$src"
        git -C "$ROOT" archive "$BEFORE_REV" | tar -x -C "$src"
    fi
    BEFORE=$src/build-bench
    cmake -S "$src" -B "$BEFORE" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$BEFORE" -j2 --target glimora_bench_thumbs >/dev/null
fi
BEFORE_BENCH=$BEFORE/bench/glimora_bench_thumbs
export QT_QPA_PLATFORM=offscreen

mkdir -p "$WORK"
[ -f "$WORK/untagged/29.jpg" ] || "$BENCH" fixtures "$WORK/untagged" 30 4000 3000 jpg camera
[ -f "$WORK/p3/29.jpg" ] || "$BENCH" tag p3 "$WORK/p3" "$WORK"/untagged/*.jpg

python3 - "$BENCH" "$BEFORE_BENCH" "$WORK" "$SLIEW" "$RUNS" <<'PY'
import glob, re, resource, statistics, subprocess, sys, time
bench, before, work, sliew, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])

def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

# Wall time and CPU time (all threads) of the whole process, its own time for the page,
# and the transforms it built (None where the program does not say).
def prepare(program, files, workdir):
    t, c = time.perf_counter(), cpu()
    out = subprocess.run([program, "prepare", workdir, sliew] + files, check=True, capture_output=True, text=True).stdout
    wall, used = time.perf_counter() - t, cpu() - c
    inproc = float(re.search(r"prepared in ([\d.]+) ms", out).group(1)) / 1000
    built = re.search(r"colour transforms built: (\d+)", out)
    return wall, used, inproc, int(built.group(1)) if built else None

untagged = sorted(glob.glob(f"{work}/untagged/*.jpg"))
p3 = sorted(glob.glob(f"{work}/p3/*.jpg"))
cases = [("untagged, this build", bench, untagged, f"{work}/work-untagged"),
         ("Display P3, this build", bench, p3, f"{work}/work-p3"),
         ("untagged, before colour management", before, untagged, f"{work}/work-before")]
rows = {name: [] for name, *_ in cases}
startup = {bench: [], before: []}
for name, program, files, workdir in cases:
    prepare(program, files, workdir)  # warm the page cache
for r in range(runs):
    # A rotating order: no case always runs first or after the same one.
    for name, program, files, workdir in cases[r % 3:] + cases[:r % 3]:
        rows[name].append(prepare(program, files, workdir))
    for program in (bench, before) if r % 2 else (before, bench):
        c = cpu()
        subprocess.run([program, "decode", "1"], check=True, capture_output=True)
        startup[program].append(cpu() - c)

med = lambda name, k: statistics.median(x[k] for x in rows[name])
program_of = {name: program for name, program, *_ in cases}
start_cpu = {p: statistics.median(v) for p, v in startup.items()}
page_cpu = lambda name: med(name, 1) - start_cpu[program_of[name]]
print(f"== Colour on a page: 30 x 4000x3000 camera-like JPEG -> {sliew} wide (medians of {runs} interleaved runs)")
print(f"   {'':<36} {'wall':>8} {'CPU':>8} {'start-up':>9} {'page CPU':>9} {'in-process':>11}  transforms built")
for name, *_ in cases:
    built = sorted({x[3] for x in rows[name]}, key=lambda v: -1 if v is None else v)
    said = ", ".join("not counted" if b is None else str(b) for b in built)
    print(f"   {name:<36} {med(name, 0):7.3f}s {med(name, 1):7.3f}s {start_cpu[program_of[name]]:8.3f}s"
          f" {page_cpu(name):8.3f}s {med(name, 2):10.3f}s  {said}")

def ratio(a, b, target):
    per_round = [x[2] / y[2] for x, y in zip(rows[a], rows[b])]
    print(f"   {a} / {b}: wall {med(a, 0) / med(b, 0):.3f}  CPU {med(a, 1) / med(b, 1):.3f}"
          f"  page CPU {page_cpu(a) / page_cpu(b):.3f}  in-process {med(a, 2) / med(b, 2):.3f}  (target <= {target})")
    print("      in-process, round by round: " + " ".join(f"{x:.3f}" for x in per_round)
          + f"; median {statistics.median(per_round):.3f}")

ratio("Display P3, this build", "untagged, this build", "1.10")
ratio("untagged, this build", "untagged, before colour management", "1.02")
PY
