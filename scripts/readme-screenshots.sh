#!/usr/bin/env bash
# Takes the README's screenshots of the wall and the viewers with real photographs: the
# nature photographs of Debian's mate-backgrounds package (GPL-2+, credited in the
# README), one of them made into a phone photo stored sideways (a JPEG whose EXIF
# orientation tag is 6), and for the phone-photos wall a HEIC and a WebP made from two
# more. The program runs under a private Xvfb with real input events (the helpers of the
# end-to-end tests); the photographs are copied into a temporary folder only, never into
# the repository.
#   scripts/readme-screenshots.sh <glimora program> [folder for the screenshots, default docs]
# Needs: mate-backgrounds, Xvfb, xdotool, ImageMagick, libvips-tools, python3
# (all of them come with scripts/install-deps.sh --test).
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 <glimora program> [output folder]" >&2; exit 2; }
bin=$(realpath "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${2:-$root/docs}")
photos=/usr/share/backgrounds/mate/nature
[ -f "$photos/Garden.jpg" ] || { echo "missing $photos: apt-get install mate-backgrounds" >&2; exit 1; }
command -v vips > /dev/null || { echo "missing: vips (libvips-tools)" >&2; exit 1; }
mkdir -p "$out"

# shellcheck source=tests/e2e/xsession.sh source-path=SCRIPTDIR/..
source "$root/tests/e2e/xsession.sh"
begin_test "$(mktemp -d)"
# Folder names as a user's ("photos" and "phone"): the actual-size viewer shows the path.
work=$E2E_TMP/work pics=$E2E_TMP/照片 phone=$E2E_TMP/手机
mkdir -p "$work" "$pics" "$phone" "$E2E_TMP/home" "$E2E_TMP/run"
chmod 700 "$E2E_TMP/run"
export HOME=$E2E_TMP/home XDG_RUNTIME_DIR=$E2E_TMP/run
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME

# Turns a JPEG into one stored as a phone stores a photo taken upright: the pixels a
# quarter turn anticlockwise, and an APP1 Exif segment whose orientation (6) tells the
# viewer to turn them a quarter clockwise.
sideways() {
    convert "$1" -rotate -90 -quality 92 "$2"
    python3 - "$2" << 'PYTHON'
import struct, sys
jpeg = open(sys.argv[1], "rb").read()
body = b"Exif\0\0II*\0" + struct.pack("<IHHHII", 8, 1, 0x112, 3, 1, 6) + struct.pack("<I", 0)
open(sys.argv[1], "wb").write(jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + jpeg[2:])
PYTHON
}

# The wall's folder, in the order of its cells (the k-th picture goes to column k mod the
# column count): 1 a photo small enough to show whole at actual size, 2 a photo larger
# than the screen (fitted, turned and shown in the showcase), 3 a phone photo stored
# sideways, then the other photographs whole and a portrait crop of each.
convert "$photos/LadyBird.jpg" -resize 1200x750 -quality 92 "$pics/1.jpg"
cp "$photos/Garden.jpg" "$pics/2.jpg"
# The dune with the sky above it, so that upright is plain to see.
convert "$photos/Dune.jpg" -gravity center -crop 788x1050+0+0 +repage "$E2E_TMP/upright.jpg"
sideways "$E2E_TMP/upright.jpg" "$pics/3.jpg"
n=3
for name in YellowFlower Aqua RainDrops Storm TwoWings FreshFlower Blinds Wood GreenMeadow Dune; do
    n=$((n + 1))
    cp "$photos/$name.jpg" "$pics/$n.jpg"
done
for name in TwoWings LadyBird FreshFlower Aqua Garden RainDrops Blinds GreenMeadow Wood Storm; do
    n=$((n + 1))
    # A portrait of three by four from the middle of the photo, as tall as the photo.
    read -r h <<< "$(identify -format '%h' "$photos/$name.jpg")"
    convert "$photos/$name.jpg" -gravity center -crop "$((h * 3 / 4))x$h+0+0" +repage -quality 90 "$pics/$n.jpg"
done

# A phone's photos: a HEIC and a WebP above (columns 1 and 2), the sideways JPEG below the
# HEIC.
vips heifsave "$photos/RainDrops.jpg" "$phone/1.heic" --compression hevc --Q 60
vips webpsave "$photos/TwoWings.jpg" "$phone/2.webp" --Q 85
cp "$pics/3.jpg" "$phone/3.jpg"

# config.ini: the folder, then colour 0, the columns, no border, the page size, listed
# order, count labels (and with them the cells' buttons) on or off.
config() {
    local folder=$1 columns=$2 page=$3 labels=$4
    printf '%s\r\n0\r\n0\r\n%s\r\n0\r\n%s\r\n0\r\n%s\r\nad\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0' \
        "$folder" "$columns" "$page" "$labels" > "$work/config.ini"
}

# Waits until two screenshots half a second apart are the same (every thumbnail drawn).
wait_still() {
    local last="" now i
    for ((i = 0; i < 120; i++)); do
        now=$(import -window root rgb:- | md5sum)
        [ "$now" = "$last" ] && return 0
        last=$now
        sleep 0.5
    done
    fail "the screen did not settle"
}

# Saves the screen, or the window given by its id, scaled down to at most the width given.
save() {
    local name=$1 width=$2 id=${3:-} crop=""
    if [ -n "$id" ]; then
        local X Y WIDTH HEIGHT SCREEN
        eval "$(xdotool getwindowgeometry --shell "$id")"
        : "${SCREEN:-}"
        crop="-crop ${WIDTH}x${HEIGHT}+${X}+${Y} +repage"
    fi
    # shellcheck disable=SC2086
    import -window root $crop -resize "${width}x>" -depth 8 -strip -define png:compression-level=9 "$out/$name.png"
    echo "  $out/$name.png: $(identify -format '%wx%h' "$out/$name.png"), $(stat -c %s "$out/$name.png") bytes"
}

# The visible window whose title holds the text given.
window_named() {
    local id
    for id in $(visible_ids); do
        case "$(xdotool getwindowname "$id" 2> /dev/null)" in *"$1"*) echo "$id"; return 0 ;; esac
    done
    return 1
}

# Starts the program in the working directory and opens the wall with the start button.
open_wall() {
    cd "$work"
    rm -rf pictemp
    "$bin" > "$E2E_TMP/glimora.log" 2>&1 &
    APP_PID=$!
    wait_until 60 "the start window (394 x 410)" window_shown 394 410
    local sx sy
    read -r sx sy <<< "$(window_position 394 410)"
    # The start button shows once the folder's scan has ended.
    sleep 1
    click $((sx + 191)) $((sy + 368))
    wait_until 60 "the wall (1920 x 1080)" window_shown 1920 1080 0 0
    wait_until 10 "the start window to close" window_gone 394 410
    wait_still
}

close_program() {
    local app=$APP_PID
    APP_PID=""
    kill "$app" 2> /dev/null || true
    wait "$app" 2> /dev/null || true
}

# Opens the actual-size viewer of a cell with its count label and prints its window id.
open_actual() {
    click "$1" "$2"
    wait_until 30 "the actual-size viewer" eval "window_named 原始大小 > /dev/null"
    wait_still
    window_named 原始大小
}

close_viewer() {
    key_over 960 10 space
    wait_until 10 "the viewer to close" sh -c "! xdotool search --onlyvisible --name 'Glimora - ' > /dev/null"
}

start_xvfb
echo "display $DISPLAY; screenshots into $out"

echo "the wall in two columns, count labels on"
config "$pics" 2 30 1
open_wall
save wall-2-columns 1280

echo "the actual-size viewer: picture 1 (1200 x 750) whole"
id=$(open_actual 20 20)
move_to 1900 1070
save viewer-actual 1200 "$id"
close_viewer

echo "fitted and turned: picture 2 (2560 x 1600) fitted, then turned left"
id=$(open_actual $((960 + 20)) 20)
eval "$(xdotool getwindowgeometry --shell "$id")"
click $((X + 30)) $((Y + 22)) # 适合屏幕
wait_until 30 "the fitted viewer" eval "window_named 适应屏幕 > /dev/null"
id=$(window_named 适应屏幕)
eval "$(xdotool getwindowgeometry --shell "$id")"
# The five turning buttons (正常 左90 右90 垂直 水平, 28 pixels wide, 5 apart) follow the size
# label, which ends 225 pixels before the window's right edge: 左90 is the second.
before=$(import -window root rgb:- | md5sum)
screen_changed() { [ "$(import -window root rgb:- | md5sum)" != "$before" ]; }
click $((X + WIDTH - 225 + 5 + 33 + 14)) $((Y + 22))
# The picture is decoded again and shown turned in a new window of the same size.
wait_until 30 "the picture turned" screen_changed
wait_still
id=$(window_named 适应屏幕)
move_to 1900 1070
save viewer-fitted 1000 "$id"
close_viewer

echo "the showcase of picture 2"
id=$(open_actual $((960 + 20)) 20)
eval "$(xdotool getwindowgeometry --shell "$id")"
# "展示" at the left of the bar's last column: 55 + (canvas width - 260) + 4 from the left.
click $((X + 55 + WIDTH - 260 + 4 + 20)) $((Y + 12))
wait_until 30 "the showcase" eval "window_named 展示 > /dev/null"
move_to 1919 1079
wait_still
save viewer-showcase 1280
close_viewer
close_program

echo "the wall in five columns"
config "$pics" 5 45 1
open_wall
save wall-5-columns 1280
close_program

echo "a phone's photos: the sideways JPEG, a HEIC and a WebP, two columns without labels"
config "$phone" 2 30 0
open_wall
save wall-phone-photos 1280
close_program
echo "done"
