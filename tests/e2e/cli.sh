#!/usr/bin/env bash
# End-to-end: the command line of the real program, without a display, in an empty
# working directory. Successful conversions and merges (files, names, exit 0, the path on
# stdout) and failures (non-zero exit, exactly one line on stderr, no output file), and
# nothing written into the working directory.
set -euo pipefail
bin="$(realpath "$1")"
work="$(mktemp -d)"
qtwork="$(mktemp -d)"  # working directories of the window runs
trap 'rm -rf "$work" "$qtwork"' EXIT
cd "$work"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export LC_ALL=C.UTF-8

fails=0
check() {  # check "what" 'condition': the condition (shell code) must hold
  if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; fails=$((fails + 1)); fi
}

# A document of three 200 x 100 point pages, one that needs a password, and pictures.
mkdir -p in out pics
for i in 1 2 3; do printf '%%%%MediaBox 0 0 200 100\n0 0 1 rg 10 10 40 40 re f\n' > "in/p$i.txt"; done
mutool create -o "in/annual.report.pdf" in/p1.txt in/p2.txt in/p3.txt
mutool clean -E aes-128 -U user -O owner in/annual.report.pdf in/secret.pdf
printf 'not a document' > in/broken.pdf
for i in 1 2 10; do convert -size 40x30 xc:"#00C896" "pics/$i.png"; done
convert -size 20x50 xc:red in/cover.jpg
printf '\x89PNG\r\n\x1a\n garbage' > in/broken.png

# Runs the program; its status, stdout and stderr in $rc, $out, $err.
run() {
  set +e
  "$bin" "$@" > "$work/stdout" 2> "$work/stderr"
  rc=$?
  set -e
  out="$(cat "$work/stdout")"
  err="$(cat "$work/stderr")"
}
size() { identify -format '%wx%h' "$1"; }
one_line_error() {  # expected status, then the arguments
  local want="$1"; shift
  run "$@"
  [ "$rc" = "$want" ] && [ "$(wc -l < "$work/stderr")" = 1 ] && [ -z "$out" ] || {
    echo "  status $rc, stderr:"; cat "$work/stderr"; return 1; }
}

# ---- convert ----
run convert in/annual.report.pdf --out out
check "convert: exit 0, folder on stdout" '[ "$rc" = 0 ] && [ "$out" = "$work/out/annual.report/" ]'
check "convert: three pages at 72 dpi" '[ "$(size out/annual.report/0.png)" = 200x100 ]  && [ "$(size out/annual.report/2.png)" = 200x100 ] && [ ! -e out/annual.report/3.png ]'
run convert --zoom 2 in/annual.report.pdf --out out
check "convert --zoom 2 overwrites at twice the size" '[ "$rc" = 0 ] && [ "$(size out/annual.report/1.png)" = 400x200 ]'
run convert in/annual.report.pdf --images --out out
check "convert --images: the empty 图片元素 folder" '[ "$rc" = 0 ] && [ -d "out/annual.report/图片元素" ]  && [ -z "$(ls -A "out/annual.report/图片元素")" ]'

# A line feed in the document's name: the folder is printed on one line, quoted as the
# shell reads it back.
cp in/annual.report.pdf "in/two
lines.pdf"
run convert "in/two
lines.pdf" --out out
want="\$'$work/out/two\\nlines/'"
check "convert: a name with a line feed is printed on one line" '[ "$rc" = 0 ] && [ "$(wc -l < "$work/stdout")" = 1 ] && [ "$out" = "$want" ] && eval "dir=$out" && [ -e "${dir}0.png" ]'

check "convert: encrypted document" 'one_line_error 1 convert in/secret.pdf --out out'
check "convert: encrypted, the message says so" 'grep -q '\''文件被加密'\'' "$work/stderr"'
check "convert: encrypted, no output" '[ ! -e out/secret ]'
check "convert: not a document" 'one_line_error 1 convert in/broken.pdf --out out'
check "convert: missing document" 'one_line_error 1 convert in/none.pdf --out out'
check "convert: output folder missing" 'one_line_error 1 convert in/annual.report.pdf --out nowhere'
check "convert: no --out" 'one_line_error 2 convert in/annual.report.pdf'
check "convert: unknown option" 'one_line_error 2 convert in/annual.report.pdf --dpi 300 --out out'
check "convert: bad zoom" 'one_line_error 2 convert in/annual.report.pdf --zoom 3 --out out'
check "convert: no output after the failures" '[ ! -e out/broken ] && [ ! -e out/none ] && [ ! -e nowhere ]'
check "convert --images: encrypted, no empty folder" 'one_line_error 1 convert in/secret.pdf --images --out out && [ ! -e out/secret ]'
check "convert: an option is named as given" 'one_line_error 2 convert -x.pdf --out out && grep -q -- "未知选项：-x.pdf（" "$work/stderr"'
check "convert: --out naming a file" 'one_line_error 1 convert in/annual.report.pdf --out in/broken.pdf && grep -q "不是文件夹" "$work/stderr"'
check "convert: a name that is no UTF-8" 'cp in/annual.report.pdf "$(printf "in/bad\\xff.pdf")" && one_line_error 1 convert "$(printf "in/bad\\xff.pdf")" --out out && grep -q "UTF-8" "$work/stderr"'

# "...pdf" stays inside --out; a link at the document's folder is not written through.
mkdir -p P/inner elsewhere
printf 'mine' > P/0.png
cp in/annual.report.pdf in/...pdf
run convert in/...pdf --out P/inner
check "convert ...pdf: inside --out" '[ "$rc" = 0 ] && [ "$out" = "$work/P/inner/未命名文档/" ] && [ "$(cat P/0.png)" = mine ] && [ "$(ls P)" = "0.png
inner" ]'
ln -s "$work/elsewhere" out/good
cp in/annual.report.pdf in/good.pdf
check "convert: a link at the folder is refused" 'one_line_error 1 convert in/good.pdf --out out && [ -z "$(ls -A elsewhere)" ]'
rm -rf P elsewhere out/good in/...pdf in/good.pdf

# ---- merge ----
run merge pics/1.png pics/2.png pics/10.png --out out
check "merge files: exit 0, a column" '[ "$rc" = 0 ] && [[ "$out" =~ ^$work/out/Glimora_图片合并_单列_[0-9]{8}_[0-9]{6}\.png$ ]]  && [ "$(size "$out")" = 40x90 ]'
rm -f out/Glimora_*
run merge pics --row --width 20 --fill --out out
check "merge folder --row --width --fill: a row 20 high" '[ "$rc" = 0 ] && [[ "$out" == *单行_* ]]  && [ "$(size "$out")" = 78x20 ]'
rm -f out/Glimora_*
run merge in/cover.jpg pics --out out
check "merge mixed: a file then a folder's pictures" '[ "$rc" = 0 ] && [ "$(size "$out")" = 40x140 ]'
rm -f out/Glimora_*
# A video in the folder is left out and named; the merge goes on.
mkdir -p mixed && cp pics/1.png pics/2.png pics/10.png mixed/ && printf 'x' > mixed/clip.mp4
run merge mixed --out out
check "merge folder with a video: merged, the video named" '[ "$rc" = 0 ] && [ "$(size "$out")" = 40x90 ] && grep -q "未采用：clip.mp4" "$work/stderr"'
rm -rf mixed
rm -f out/Glimora_*

check "merge: a broken picture" 'one_line_error 1 merge pics/1.png in/broken.png --out out'
check "merge: the error names the picture" 'grep -q '\''broken.png'\'' "$work/stderr"'
check "merge: not a picture" 'one_line_error 1 merge pics/1.png in/p1.txt --out out'
check "merge: one picture is not enough" 'one_line_error 1 merge pics/1.png --out out'
check "merge: --fit-screen without a display" 'one_line_error 1 merge pics --fit-screen --out out'
check "merge: --width and --fit-screen" 'one_line_error 2 merge pics --width 10 --fit-screen --out out'
check "merge: --width 0" 'one_line_error 2 merge pics --width 0 --out out'
check "merge: no --out" 'one_line_error 2 merge pics'
check "merge: no output after the failures" '[ -z "$(ls out | grep Glimora_ || true)" ]'

# Never over a file: merges within one second and the user's own file under the output
# name all stay, each run printing the name it wrote.
mkdir same
stamp_now="$(date +%Y%m%d_%H%M%S)"
printf 'mine' > "same/Glimora_图片合并_单列_${stamp_now}.png"
: > printed
for i in 1 2 3 4 5 6 7 8 9; do
  run merge pics/1.png pics/2.png --out same
  [ "$rc" = 0 ] && echo "$out" >> printed
done
check "merge: nine runs, nine files, nine different names" '[ "$(sort -u printed | wc -l)" = 9 ] && [ "$(ls same | grep -c Glimora_)" = 10 ]'
check "merge: every printed file exists" 'while read -r f; do [ -s "$f" ] || exit 1; done < printed'
check "merge: a file already under the name stays" '[ "$(cat "same/Glimora_图片合并_单列_${stamp_now}.png")" = mine ]'
rm -rf same printed

check "merge: a terapixel canvas is refused at once" 'one_line_error 1 merge pics/1.png pics/2.png --width 1000000 --fill --out out'
check "merge: the refusal names the size" 'grep -q '\''1000000 × '\'' "$work/stderr"'

# --shuffle: every picture once, in an order that changes from run to run.
mkdir shuffled
for c in red lime blue yellow; do convert -size 10x10 xc:$c "shuffled/$c.png"; done
orders=""
for i in 1 2 3 4 5 6; do
  run merge shuffled/red.png shuffled/lime.png shuffled/blue.png shuffled/yellow.png --shuffle --row --out out
  [ "$rc" = 0 ] || { orders="failed"; break; }
  order=""
  for x in 5 15 25 35; do order="$order$(convert "$out" -format "%[hex:p{$x,5}]" info:) "; done
  orders="$orders$order
"
  rm -f "$out"
done
check "merge --shuffle: each run holds every picture once" '[ "$orders" != failed ] && echo "$orders" | grep -v "^$" | while read -r o; do [ "$(echo "$o" | tr " " "\n" | grep -v "^$" | sort | tr "\n" " ")" = "0000FF 00FF00 FF0000 FFFF00 " ] || exit 1; done'
check "merge --shuffle: the order varies" '[ "$(echo "$orders" | grep -v "^$" | sort -u | wc -l)" -gt 1 ]'
rm -rf shuffled

# A run ended by a signal leaves nothing; a later folder merge takes no hidden file.
mkdir big killed
for i in 1 2 3 4 5 6; do convert -size 1500x1500 xc: +noise Random "big/$i.png"; done
for sig in TERM INT HUP KILL; do
  "$bin" merge big --out killed > /dev/null 2>&1 &
  pid=$!
  # Until the output is being written (an open file in the folder).
  while kill -0 "$pid" 2> /dev/null && ! ls -l "/proc/$pid/fd" 2> /dev/null | grep -q "$work/killed"; do :; done
  kill -s "$sig" "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
done
check "merge: nothing of a killed run is left" '[ -z "$(ls -A killed)" ]'
rm -rf big killed

# ---- Qt's own switches open the windows ----
# The program runs in a working directory of its own, without a display; once its start
# window has written config.ini (holding $want, when set) it is ended by SIGTERM. $wrc: its
# status, $wd: the folder.
want=""
windows_run() {
  wd="$qtwork/run$((++windows_runs))"
  mkdir -p "$wd"
  (cd "$wd" && exec "$bin" "$@") > "$wd/stdout" 2> "$wd/stderr" &
  local pid=$! up=0
  for _ in $(seq 600); do  # up to 60 s under the sanitizers
    if [ -s "$wd/config.ini" ] && grep -qF -- "$want" "$wd/config.ini"; then up=1; break; fi
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  local alive=0
  kill -0 "$pid" 2> /dev/null && alive=1
  kill -TERM "$pid" 2> /dev/null || true
  set +e; wait "$pid"; wrc=$?; set -e
  [ "$up" = 1 ] && [ "$alive" = 1 ] && ! grep -q "未知命令" "$wd/stderr" || {
    echo "  windows up: $up, still running: $alive, status $wrc, stderr:"; cat "$wd/stderr"; return 1; }
}
windows_runs=0
check "-platform offscreen: the windows open" 'windows_run -platform offscreen'
check "-platform=offscreen: the windows open" 'windows_run -platform=offscreen'
check "--platform offscreen -style Fusion -reverse -display :99: the windows open" \
  'windows_run --platform offscreen -style Fusion -reverse -display :99'
check "-style=Fusion -platform offscreen and a folder: the folder is opened" \
  'want="$work/pics" windows_run -style=Fusion -platform offscreen "$work/pics" && head -n 1 "$wd/config.ini" | grep -qF "$work/pics"'
check "a Qt switch before a command: the command runs" \
  'run -platform offscreen merge pics --out out && [ "$rc" = 0 ] && [ -f "$out" ] && rm -f "$out"'

# ---- the rest ----
run --help
check "--help" '[ "$rc" = 0 ] && grep -q '\''convert'\'' "$work/stdout"'
run convert --help
check "convert --help" '[ "$rc" = 0 ] && grep -q -- '\''--zoom'\'' "$work/stdout"'
check "unknown command" 'one_line_error 2 frobnicate'
check "nothing written into the working directory" '[ "$(ls -A | tr '\''\n'\'' '\'' '\'')" = "in out pics stderr stdout " ]'

[ "$fails" = 0 ] || { echo "$fails check(s) failed"; exit 1; }
