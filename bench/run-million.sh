#!/usr/bin/env bash
# A folder of 1 000 000 pictures (empty files 0.jpg ... 999999.jpg, so that only listing,
# sorting and planning count), and one of camera names (IMG_000000.JPG ..., sorted by name):
#  1. the scan of a folder choice (listing, sort by number or name, page plan, plist and
#     config.ini written) against `ls -f DIR | sort -n` on the same folder, interleaved;
#  2. peak memory of the whole program: glimora under Xvfb with the folder in config.ini,
#     from its start until the plan is written;
#  3. the start window: seconds from the program's start until its window is mapped, with
#     the folder in config.ini (target: within 3 s on 2 cores);
#  4. paging: one read of the plan as the wall makes it at each page turn, a million
#     pictures against 300.
#
#   bench/run-million.sh     (BUILD=<dir> to reuse a Release build folder, RUNS=, WORK=)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
WORK=${WORK:-/tmp/glimora-bench-million}
RUNS=${RUNS:-5}
N=1000000

for tool in python3 /usr/bin/time xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j2 --target glimora_bench_list glimora >/dev/null
BENCH="$BUILD/bench/glimora_bench_list"
PROGRAM="$BUILD/glimora"

PICS="$WORK/pics"
SMALL="$WORK/small"
CAMERA="$WORK/camera"  # names that are no numbers: sorted by name
python3 - "$PICS" "$N" "$SMALL" "$CAMERA" <<'PY'
import os, random, sys
d, n, small, camera = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
for folder, count, name in ((d, n, "{}.jpg"), (small, 300, "{}.jpg"), (camera, n, "IMG_{:06d}.JPG")):
    os.makedirs(folder, exist_ok=True)
    if not os.path.exists(f"{folder}/{name.format(count - 1)}"):
        names = [name.format(i) for i in range(count)]
        random.Random(1).shuffle(names)
        for entry in names:
            os.close(os.open(f"{folder}/{entry}", os.O_CREAT | os.O_WRONLY, 0o644))
PY
ls -f "$PICS" "$CAMERA" >/dev/null  # the folders in the dentry cache for both sides

seconds() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1; }

for FOLDER in "$PICS" "$CAMERA"; do
echo "== Scan of $N names in $FOLDER: glimora (scan, sort, plan, plist) vs ls -f | sort -n, $RUNS rounds interleaved"
: >"$WORK/rounds.txt"
for round in $(seq "$RUNS"); do
    rm -rf "$WORK/wd"
    ref=$(seconds sh -c "ls -f '$FOLDER' | sort -n >/dev/null")
    ours=$(seconds "$BENCH" scan "$WORK/wd" "$FOLDER")
    echo "round $round: glimora ${ours% *} s (${ours#* } KB), ls|sort ${ref% *} s" | tee -a "$WORK/rounds.txt"
done
python3 - "$WORK/rounds.txt" <<'PY'
import re, statistics, sys
ours, ref = [], []
for line in open(sys.argv[1]):
    m = re.search(r"glimora ([\d.]+) s .*ls\|sort ([\d.]+) s", line)
    ours.append(float(m.group(1))); ref.append(float(m.group(2)))
o, r = statistics.median(ours), statistics.median(ref)
print(f"median: glimora {o:.2f} s, ls -f | sort -n {r:.2f} s, ratio {o / r:.2f} (target <= 2)")
PY
done

# The real program with the folder in config.ini: window shown, then plan written.
program_run() {  # $1: working directory; prints "window-seconds plan-seconds"
    local wd=$1
    rm -rf "$wd"; mkdir -p "$wd"
    printf '%s\r\n' "$PICS" 0 0 2 0 30 0 0 ad 0 0 0 0 0 0 >"$wd/config.ini"
    (cd "$wd" && xvfb-run -a -s "-screen 0 1920x1080x24" sh -c '
        start=$(date +%s.%N)
        /usr/bin/time -f "%M" -o peak.txt "$0" & pid=$!
        xdotool search --sync --onlyvisible --name "^Glimora$" >/dev/null
        shown=$(date +%s.%N)
        while [ ! -f pictemp/plist ]; do sleep 0.05; done
        planned=$(date +%s.%N)
        sleep 1  # the count shown, then closed
        # The program itself ends (time, its parent, then writes the peak).
        pkill -TERM -P $pid || true
        wait $pid || true
        echo "$(echo "$shown - $start" | bc) $(echo "$planned - $start" | bc)"
    ' "$PROGRAM")
}

echo "== The program with $N pictures in config.ini (Xvfb), $RUNS runs"
: >"$WORK/program.txt"
for round in $(seq "$RUNS"); do
    r=$(program_run "$WORK/prog")
    peak=$(cat "$WORK/prog/peak.txt" 2>/dev/null | tail -1)
    echo "run $round: window shown ${r% *} s, plan written ${r#* } s, peak $((peak / 1024)) MB" | tee -a "$WORK/program.txt"
done

echo "== Paging: reading the plan at a page turn"
rm -rf "$WORK/wd"
"$BENCH" page "$WORK/wd" "$PICS" 1000
rm -rf "$WORK/wd"
"$BENCH" page "$WORK/wd" "$SMALL" 1000
