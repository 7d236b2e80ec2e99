#!/usr/bin/env bash
# End-to-end: starts the real program under Xvfb in an empty working directory and
# checks what it leaves there: exactly the 44-byte config.ini and no pictemp; then with
# a folder in line 1 it scans it and writes pictemp/plist and the rewritten config.ini.
#   start-under-xvfb.sh <glimora program> <folder for the log of the last run>
set -euo pipefail
bin="$(realpath "$1")"
here=$(dirname "$(realpath "$0")")
# shellcheck source=xsession.sh
source "$here/xsession.sh"
begin_test "$2"
work=$E2E_TMP/work
mkdir "$work"
cd "$work"
start_xvfb

# Runs the program until its start window is shown and, when config.ini names a folder,
# the window's scan of it has ended (its log line); then ends it. Each of those is awaited
# up to a generous minute, never for a fixed time.
run_until_ready() {
  "$bin" > "$SHOTS/glimora.log" 2>&1 &
  APP_PID=$!
  wait_until 60 "the start window (394 x 410)" window_shown 394 410
  if [ -n "$(head -1 config.ini 2> /dev/null | tr -d '\r')" ]; then
    wait_until 60 "the end of the folder scan" grep -q "folder scanned:" "$SHOTS/glimora.log"
  fi
  local app=$APP_PID
  APP_PID=""
  kill "$app"
  wait "$app" 2> /dev/null || true
}

run_until_ready
size=$(stat -c %s config.ini)
if [ "$size" != "44" ]; then echo "FAIL: config.ini is $size bytes"; exit 1; fi
if [ -e pictemp ]; then echo "FAIL: pictemp was created in an empty working directory"; exit 1; fi
echo "ok: empty working directory gives the 44-byte config.ini and no pictemp"

mkdir pics
for i in 1 2 3; do convert -size 64x48 xc:"#00C896" "pics/$i.jpg"; done
printf '%s\r\n0\r\n0\r\n2\r\n0\r\n30\r\n0\r\n0\r\nad\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0' "$work/pics" > config.ini
run_until_ready
if [ ! -s pictemp/plist ]; then echo "FAIL: no pictemp/plist after a scan"; exit 1; fi
if ! head -2 config.ini | tr -d '\r' | tail -1 | grep -qx 3; then echo "FAIL: config.ini count not rewritten"; exit 1; fi
echo "ok: the configured folder is scanned into pictemp/plist and config.ini"


# Photos as phones deliver them: a JPEG tagged to be turned (orientation 6), HEIC, AVIF and
# WebP, each one picture; every one is listed.
mkdir phone
convert -size 400x300 gradient:'#d02020-#2040d0' phone/base.png
convert phone/base.png -quality 90 phone/1.jpg
python3 - phone/1.jpg << 'PYTHON'
import struct, sys
jpeg = open(sys.argv[1], "rb").read()
body = b"Exif\0\0II*\0" + struct.pack("<IHHHII", 8, 1, 0x112, 3, 1, 6) + struct.pack("<I", 0)
open(sys.argv[1], "wb").write(jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + jpeg[2:])
PYTHON
vips heifsave phone/base.png phone/2.heic --compression hevc
vips heifsave phone/base.png phone/3.avif --compression av1
vips webpsave phone/base.png phone/4.webp
rm phone/base.png
rm -rf pictemp
printf '%s\r\n0\r\n0\r\n2\r\n0\r\n30\r\n0\r\n0\r\nad\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0' "$work/phone" > config.ini
run_until_ready
if ! head -2 config.ini | tr -d '\r' | tail -1 | grep -qx 4; then
  echo "FAIL: a folder of a JPEG, HEIC, AVIF and WebP does not count 4 pictures"; exit 1
fi
echo "ok: a sideways JPEG, a HEIC, an AVIF and a WebP are all listed"
