#!/usr/bin/env bash
# End-to-end: starts the real program under Xvfb in an empty working directory and
# checks what it leaves there: exactly the 44-byte config.ini and no pictemp; then with
# a folder in line 1 it scans it and writes pictemp/plist and the rewritten config.ini.
set -euo pipefail
bin="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

run_for_a_moment() {
  # The program runs until its start window is closed; give it time to build it.
  xvfb-run -a -s "-screen 0 1920x1080x24" timeout 8 "$bin" > "$work/out.log" 2>&1 || true
}

run_for_a_moment
size=$(stat -c %s config.ini)
if [ "$size" != "44" ]; then echo "FAIL: config.ini is $size bytes"; exit 1; fi
if [ -e pictemp ]; then echo "FAIL: pictemp was created in an empty working directory"; exit 1; fi
echo "ok: empty working directory gives the 44-byte config.ini and no pictemp"

mkdir pics
for i in 1 2 3; do convert -size 64x48 xc:"#00C896" "pics/$i.jpg"; done
printf '%s\r\n0\r\n0\r\n2\r\n0\r\n30\r\n0\r\n0\r\nad\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0' "$work/pics" > config.ini
run_for_a_moment
if [ ! -s pictemp/plist ]; then echo "FAIL: no pictemp/plist after a scan"; exit 1; fi
if ! head -2 config.ini | tr -d '\r' | tail -1 | grep -qx 3; then echo "FAIL: config.ini count not rewritten"; exit 1; fi
echo "ok: the configured folder is scanned into pictemp/plist and config.ini"

