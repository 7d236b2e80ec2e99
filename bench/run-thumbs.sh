#!/usr/bin/env bash
# Thumbnail benchmark: one page of 30 pictures prepared as the start button does, against
# the DCT-scaled decode floor (djpeg -scale 1/4, two processes) in the same run, on
# camera-like photographs (grain, hard edges, text) and on smooth fields; vipsthumbnail;
# PNGs against a plain decode on both cores; the process start-up; peak memory, also for
# a page of large pictures that do not shrink on load; showing a prepared page against
# decoding its thumbnails; a page of sideways JPEGs (orientation 6) against the same page
# upright; a page of 12-megapixel HEIC photos against vipsthumbnail; the refusal of
# pictures whose header claims too many pixels. The runs of the commands compared are
# interleaved, so that a change in the machine's load touches both alike; ratios are what
# counts.
#
# The PNG page is also timed against Pillow decoding the same files alone (two processes,
# 15 files each) and, with BEFORE=<Release build folder of an earlier version>, against
# that version's preparation, all interleaved in one run, on two corpora of 30 pictures of
# 2000 x 1500: the camera-like PNGs as libvips writes them by default (zlib level 6, rows
# unfiltered), and photo-like PNGs (soft light, out-of-focus shapes, a horizon, grain;
# half clean, half grainy; deterministic) written as libpng and most programs write them
# (zlib level 6, a filter chosen for each row: mostly "average", some Paeth and sub).
#
#   bench/run-thumbs.sh            (RUNS=, HEIC_RUNS=, BUILD=<Release build folder>, WORK=, BEFORE= override;
#                                   PNG_ONLY=1 runs the PNG comparisons alone)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
WORK=${WORK:-/tmp/glimora-bench-thumbs}
RUNS=${RUNS:-11}
export HEIC_RUNS=${HEIC_RUNS:-3}  # vipsthumbnail spends about 1.5 s of one core on each HEIC
SLIEW=960

for tool in djpeg vipsthumbnail python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
# Pillow is the benchmark's reference only; the program never uses it. Debian's python3-pil
# belongs to /usr/bin/python3, which another python3 first on the PATH does not see.
PYTHON=${PYTHON:-python3}
if ! "$PYTHON" -c 'import PIL' 2>/dev/null; then
    if [ -x /usr/bin/python3 ] && ! /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
        SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
        $SUDO apt-get install -y python3-pil >/dev/null
    fi
    PYTHON=/usr/bin/python3
fi
export PYTHON

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j2 --target glimora_bench_thumbs >/dev/null
BENCH="$BUILD/bench/glimora_bench_thumbs"
export QT_QPA_PLATFORM=offscreen

mkdir -p "$WORK"
[ -f "$WORK/png/29.png" ] || "$BENCH" fixtures "$WORK/png" 30 2000 1500 png camera
[ -f "$WORK/photo/29.png" ] || "$BENCH" fixtures "$WORK/photo" 30 2000 1500 png photo
if [ "${PNG_ONLY:-}" != 1 ]; then
    [ -f "$WORK/camera/29.jpg" ] || "$BENCH" fixtures "$WORK/camera" 30 4000 3000 jpg camera
    [ -f "$WORK/smooth/29.jpg" ] || "$BENCH" fixtures "$WORK/smooth" 30 4000 3000 jpg smooth
    # A page of camera photos stored 4000 x 3000 and tagged to be turned a quarter clockwise
    # (EXIF 6), the same photos stored upright (3000 x 4000, no tag), and a page of 15 HEIC
    # photos of 4000 x 3000 (the smallest page the settings offer).
    [ -f "$WORK/landscape/29.jpg" ] || "$BENCH" fixtures "$WORK/landscape" 30 4000 3000 jpg camera
    [ -f "$WORK/sideways/29.jpg" ] || "$BENCH" orient 6 "$WORK/sideways" "$WORK"/landscape/*.jpg
    [ -f "$WORK/upright/29.jpg" ] || "$BENCH" upright "$WORK/upright" "$WORK"/sideways/*.jpg
    [ -f "$WORK/heic/14.heic" ] || "$BENCH" fixtures "$WORK/heic" 15 4000 3000 heic camera
    # A PNG whose header claims 30000 x 30000 pixels, and nothing behind it.
    [ -f "$WORK/giant.png" ] || python3 - "$WORK/giant.png" <<'GIANT'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 30000, 30000, 8, 2, 0, 0, 0))
open(sys.argv[1], "wb").write(png + chunk(b"IDAT", zlib.compress(b"\0")) + chunk(b"IEND", b""))
GIANT
    # Six pictures of 72 megapixels that no decoder shrinks on load (about 290 MB each).
    if [ ! -f "$WORK/large/5.png" ]; then
        mkdir -p "$WORK/large"
        vips xyz "$WORK/large/xy.v" 9000 8000
        vips extract_band "$WORK/large/xy.v" "$WORK/large/x.v" 0
        vips linear "$WORK/large/x.v" "$WORK/large/g.v" 0.025 0 --uchar
        vips bandjoin_const "$WORK/large/g.v" "$WORK/large/0.png" "90 160"
        for i in 1 2 3 4 5; do cp "$WORK/large/0.png" "$WORK/large/$i.png"; done
        rm -f "$WORK/large/"*.v
    fi
fi

BEFORE_BENCH=""
[ -n "${BEFORE:-}" ] && BEFORE_BENCH="$BEFORE/bench/glimora_bench_thumbs"
python3 - "$BENCH" "$WORK" "$SLIEW" "$RUNS" "$BEFORE_BENCH" <<'EOF'
import glob, os, re, resource, statistics, subprocess, sys, time
bench, work, sliew, runs, before = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
png_only = os.environ.get("PNG_ONLY") == "1"

def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

# Wall time, CPU time (user + system, all threads and processes) and output of a command.
def timed(cmd):
    t, c = time.perf_counter(), cpu()
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return time.perf_counter() - t, cpu() - c, out

def prepare(files, workdir):
    wall, used, out = timed([bench, "prepare", workdir, sliew] + files)
    return wall, used, float(re.search(r"prepared in ([\d.]+) ms", out).group(1)) / 1000

def floor(files):
    return timed(["sh", "-c", "printf '%s\\n' \"$@\" | xargs -P2 -n1 djpeg -scale 1/4 -outfile /dev/null", "sh"] + files)

def med(v):
    return statistics.median(v)

def line(label, wall, used, ref=None, target=""):
    ratio = f"   wall {med(wall) / med(ref[0]):.2f}  CPU {med(used) / med(ref[1]):.2f}{target}" if ref else ""
    print(f"   {label:<40} {med(wall):6.3f} s wall {med(used):6.3f} s CPU{ratio}")

for name in () if png_only else ("camera", "smooth"):
    files = sorted(glob.glob(f"{work}/{name}/*.jpg"))
    whole, whole_cpu, inproc, dj, dj_cpu, vt, vt_cpu = [], [], [], [], [], [], []
    prepare(files, f"{work}/work-{name}")  # warm the page cache
    floor(files)
    for r in range(runs):
        w, c, i = prepare(files, f"{work}/work-{name}")
        whole.append(w); whole_cpu.append(c); inproc.append(i)
        w, c, _ = floor(files)
        dj.append(w); dj_cpu.append(c)
        if r % 3 == 0:
            os.makedirs(f"{work}/vt", exist_ok=True)
            w, c, _ = timed(["vipsthumbnail", "--size", f"{sliew}x", "-o", f"{work}/vt/%s.jpg"] + files)
            vt.append(w); vt_cpu.append(c)
    print(f"== JPEG page, {name}: 30 x 4000x3000 -> {sliew} wide (medians of {runs} interleaved runs)")
    line("djpeg -scale 1/4 on two cores (floor)", dj, dj_cpu)
    print(f"   {'glimora, preparation in-process':<40} {med(inproc):6.3f} s wall"
          f"                     wall {med(inproc) / med(dj):.2f}  (target <= 1.30)")
    line("glimora, whole process", whole, whole_cpu, (dj, dj_cpu))
    line(f"vipsthumbnail --size {sliew}x", vt, vt_cpu, (whole, whole_cpu), "  (against glimora)")

python = os.environ.get("PYTHON", "python3")
for corpus, title in (("png", "camera-like, unfiltered rows"), ("photo", "photo-like, filtered rows")):
    pngs = sorted(glob.glob(f"{work}/{corpus}/*.png"))
    pillow_cmd = ["sh", "-c", f"printf '%s\\n' \"$@\" | xargs -P2 -n15 {python} -c "
                  "'import sys; from PIL import Image; [Image.open(f).load() for f in sys.argv[1:]]'", "sh"] + pngs
    whole, whole_cpu, plain, plain_cpu, pil, pil_cpu, old, old_cpu = [], [], [], [], [], [], [], []
    ratios, old_ratios = [], []
    for r in range(runs):
        w, c, _ = prepare(pngs, f"{work}/work-{corpus}")
        whole.append(w); whole_cpu.append(c)
        w, c, _ = timed(pillow_cmd)
        pil.append(w); pil_cpu.append(c)
        ratios.append(whole[-1] / pil[-1])
        if not png_only:
            w, c, _ = timed([bench, "decode", "2"] + pngs)
            plain.append(w); plain_cpu.append(c)
        if before:
            t, c0 = time.perf_counter(), cpu()
            subprocess.run([before, "prepare", f"{work}/work-{corpus}-before", sliew] + pngs, check=True, capture_output=True)
            old.append(time.perf_counter() - t); old_cpu.append(cpu() - c0)
            old_ratios.append(old[-1] / pil[-1])
    print(f"== PNG page, {title}: 30 x 2000x1500 -> {sliew} wide (medians of {runs} interleaved runs)")
    line("Pillow decode alone, two processes", pil, pil_cpu)
    if plain:
        line("plain Qt decode on two threads", plain, plain_cpu, (pil, pil_cpu))
    if before:
        line("glimora before, whole process", old, old_cpu, (pil, pil_cpu))
        print("   before / Pillow, round by round: " + " ".join(f"{x:.2f}" for x in old_ratios))
    line("glimora, whole process", whole, whole_cpu, (pil, pil_cpu), "  (against Pillow; target wall <= 0.70)")
    print("   glimora / Pillow, round by round: " + " ".join(f"{x:.2f}" for x in ratios))
if png_only:
    sys.exit(0)

upright = sorted(glob.glob(f"{work}/upright/*.jpg"))
sideways = sorted(glob.glob(f"{work}/sideways/*.jpg"))
up, up_cpu, side, side_cpu = [], [], [], []
prepare(upright, f"{work}/work-upright"); prepare(sideways, f"{work}/work-sideways")
for r in range(runs):
    w, c, _ = prepare(upright, f"{work}/work-upright")
    up.append(w); up_cpu.append(c)
    w, c, _ = prepare(sideways, f"{work}/work-sideways")
    side.append(w); side_cpu.append(c)
print(f"== Sideways JPEG page: 30 x 4000x3000 tagged orientation 6 -> {sliew} x 1280")
line("glimora, the same photos stored upright", up, up_cpu)
line("glimora, the page sideways", side, side_cpu, (up, up_cpu), "  (target wall <= 1.05)")

heics = sorted(glob.glob(f"{work}/heic/*.heic"))
heic_runs = int(os.environ.get("HEIC_RUNS", "3"))
gl, gl_cpu, vt, vt_cpu = [], [], [], []
os.makedirs(f"{work}/vt-heic", exist_ok=True)
for r in range(heic_runs):
    w, c, _ = timed(["vipsthumbnail", "--size", f"{sliew}x", "-o", f"{work}/vt-heic/%s.jpg"] + heics)
    vt.append(w); vt_cpu.append(c)
    w, c, _ = prepare(heics, f"{work}/work-heic")
    gl.append(w); gl_cpu.append(c)
print(f"== HEIC page: {len(heics)} x 4000x3000 (HEVC) -> {sliew} wide (medians of {heic_runs} interleaved runs)")
line(f"vipsthumbnail --size {sliew}x", vt, vt_cpu)
line("glimora, whole process", gl, gl_cpu, (vt, vt_cpu), "  (target wall <= 0.60)")

starts = [timed([bench, "decode", "1"]) for _ in range(runs)]
print("== Process start-up")
line("without pictures", [s[0] for s in starts], [s[1] for s in starts])
EOF
[ "${PNG_ONLY:-}" = 1 ] && exit 0

echo "== Peak memory (maximum resident set size) and time"
peak() { /usr/bin/time -f "%M %e" "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.1f MB in %.2f s\n", $1/1024, $2}'; }
CAMERA=("$WORK"/camera/*.jpg)
PNGS=("$WORK"/png/*.png)
LARGE=("$WORK"/large/*.png)
echo "glimora JPEG page (camera):         $(peak "$BENCH" prepare "$WORK/work-camera" $SLIEW "${CAMERA[@]}")"
echo "glimora PNG page:                   $(peak "$BENCH" prepare "$WORK/work-png" $SLIEW "${PNGS[@]}")"
echo "glimora page of 6 x 72 MP PNG:      $(peak "$BENCH" prepare "$WORK/work-large" $SLIEW "${LARGE[@]}")"
echo "plain decode of one 72 MP PNG:      $(peak "$BENCH" decode 1 "${LARGE[0]}")"
echo "process without pictures:           $(peak "$BENCH" decode 1)"

echo "== Where the time of one camera-like JPEG goes (CPU)"
"$BENCH" stages $SLIEW "${CAMERA[@]:0:6}"

echo "== A header claiming 30000 x 30000 pixels (in-process)"
"$BENCH" refuse 51 "$WORK/giant.png"

echo "== Showing a prepared page (in-process, medians)"
"$BENCH" show "$WORK/work-camera" 30 "${CAMERA[@]}"
