#!/usr/bin/env bash
# End-to-end: the command line of the real program, without a display, in an empty
# working directory. Successful conversions and merges (files, names, exit 0, the path on
# stdout) and failures (non-zero exit, exactly one line on stderr, no output file), and
# nothing written into the working directory.
set -euo pipefail
bin="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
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

check "merge: a broken picture" 'one_line_error 1 merge pics/1.png in/broken.png --out out'
check "merge: the error names the picture" 'grep -q '\''broken.png'\'' "$work/stderr"'
check "merge: not a picture" 'one_line_error 1 merge pics/1.png in/p1.txt --out out'
check "merge: one picture is not enough" 'one_line_error 1 merge pics/1.png --out out'
check "merge: --fit-screen without a display" 'one_line_error 1 merge pics --fit-screen --out out'
check "merge: --width and --fit-screen" 'one_line_error 2 merge pics --width 10 --fit-screen --out out'
check "merge: --width 0" 'one_line_error 2 merge pics --width 0 --out out'
check "merge: no --out" 'one_line_error 2 merge pics'
check "merge: no output after the failures" '[ -z "$(ls out | grep Glimora_ || true)" ]'

# ---- the rest ----
run --help
check "--help" '[ "$rc" = 0 ] && grep -q '\''convert'\'' "$work/stdout"'
run convert --help
check "convert --help" '[ "$rc" = 0 ] && grep -q -- '\''--zoom'\'' "$work/stdout"'
check "unknown command" 'one_line_error 2 frobnicate'
check "nothing written into the working directory" '[ "$(ls -A | tr '\''\n'\'' '\'' '\'')" = "in out pics stderr stdout " ]'

[ "$fails" = 0 ] || { echo "$fails check(s) failed"; exit 1; }
