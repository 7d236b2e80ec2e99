#!/usr/bin/env bash
# One journey through the real program under Xvfb with real input events: a folder of
# generated pictures in config.ini, the start button, the wall (the first thumbnails'
# colours checked on the screen), Right and Left, the actual-size viewer opened from a
# count label and closed with space, a deletion mark and the question answered yes,
# Escape back to the start window, the tips panel, the settings window and the tools
# window each opened and closed, the close button. Then the files it leaves: config.ini,
# pictemp and nscr (the settings window stores the display when it opens) in the
# working directory and nothing else, the marked picture in the trash of a fresh HOME.
#   journey-under-xvfb.sh <glimora program> <folder for the screenshots and the log>
set -euo pipefail
bin=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
# shellcheck source=xsession.sh
source "$here/xsession.sh"
begin_test "$2"

# A fresh HOME and runtime folder inside the test's own folder: the trash lands there.
work=$E2E_TMP/work pics=$E2E_TMP/pics
mkdir -p "$work" "$pics" "$E2E_TMP/home" "$E2E_TMP/run"
chmod 700 "$E2E_TMP/run"
export HOME=$E2E_TMP/home XDG_RUNTIME_DIR=$E2E_TMP/run
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME

# 32 pictures, two pages of 30 in two columns. Each page's first two pictures have
# colours of their own; the thumbnails keep the pictures' 320 x 240 (no enlargement)
# and sit centred in their 960-pixel columns, the first at the top of each column.
red="#d02020" blue="#2040d0" yellow="#e0c000" green="#20a040" grey="#808080" accent="#9a9c9d"
for i in $(seq 1 32); do
    case $i in 1) c=$red ;; 2) c=$blue ;; 31) c=$yellow ;; 32) c=$green ;; *) c=$grey ;; esac
    convert -size 320x240 "xc:$c" "$pics/$i.png"
done
# Count labels on (line 8) so that the cells carry their buttons; the rest as defaults.
printf '%s\r\n0\r\n0\r\n2\r\n0\r\n30\r\n0\r\n1\r\nad\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0' "$pics" > "$work/config.ini"

start_xvfb
echo "display $DISPLAY, screenshots in $SHOTS"
step() { echo "[$((SECONDS - started))s] step: $*"; }
started=$SECONDS
cd "$work"
"$bin" > "$SHOTS/glimora.log" 2>&1 &
APP_PID=$!

# Where the thumbnails of the top cells of the two columns show.
col1="480 120" col2="1440 120"

step "start window"
wait_until 60 "the start window (394 x 410)" window_shown 394 410
read -r sx sy <<< "$(window_position 394 410)"
shot start > /dev/null

step "start button, the wall shows page 1"
click $((sx + 191)) $((sy + 368))
wait_until 60 "the wall (1920 x 1080)" window_shown 1920 1080 0 0
wait_until 10 "the start window to close" window_gone 394 410
wait_for_screen 20 wall-page1 $col1 $red $col2 $blue

# A paging key acts only once the worker preparing that page has ended (a press before
# is dropped by design). The program logs the end of each of the wall's two workers with
# the page it prepared: the key is pressed once, after that line.
page_with_key() {
    local key=$1 worker=$2 page=$3 name=$4 c1=$5 c2=$6
    wait_until 60 "the $worker of page $page to end" grep -q "$worker ended, page $page\$" "$SHOTS/glimora.log"
    key_over 960 900 "$key"
    wait_for_screen 20 "$name" $col1 "$c1" $col2 "$c2"
}

# Pages are counted from 0 in the log: the wall opens on page 0, whose next page (and,
# in a plan of two, previous page too) is page 1; on page 1 the previous page is page 0.
step "Right shows page 2"
page_with_key Right "next-page worker" 1 wall-page2 $yellow $green
[ -s pictemp/30.png ] && [ -s pictemp/31.png ] || fail "page 2's thumbnails are not in pictemp"
step "Left shows page 1 again"
page_with_key Left "previous-page worker" 0 wall-page1-again $red $blue

step "the count label of the first cell opens the actual-size viewer"
click 20 20
# A 320 x 240 picture: canvas 440 x 300 in a 440 x 370 window centred on the screen,
# the picture at the canvas's top-left 50 pixels below the window's top.
wait_until 20 "the viewer (440 x 370)" window_shown 440 370 740 50
wait_for_screen 10 viewer 800 200 $red 1100 300 $accent
key_over 960 250 space
wait_until 10 "the viewer to close on space" window_gone 440 370

step "mark the second picture for deletion"
mark_x=$((960 + 99)) mark_y=12 # the cell's "标记删除" button, 60 x 16
wait_until 10 "the deletion button in its first colours" screen_shows $((mark_x + 4)) $((mark_y + 3)) $accent
click $((mark_x + 30)) $((mark_y + 8))
wait_for_screen 10 marked $((mark_x + 4)) $((mark_y + 3)) "#ffffff"

step "Escape asks about the marked picture; the answer is yes"
key_over 960 900 Escape
wait_until 20 "the question box \"重要提示\"" eval "window_titled 重要提示 > /dev/null"
eval "$(xdotool getwindowgeometry --shell "$(window_titled 重要提示)")"
shot question > /dev/null
# "否" is the default button; Tab moves to "是" and space presses it.
key_over $((X + WIDTH / 2)) $((Y + 20)) Tab
xdotool key space
wait_until 20 "the wall to close" window_gone 1920 1080 0 0
wait_until 20 "a fresh start window" window_shown 394 410
shot start-again > /dev/null
trash=$HOME/.local/share/Trash
# The trash run goes on beside the new start window.
wait_until 20 "the marked picture in the trash ($trash/files)" test -f "$trash/files/2.png"
grep -qx "Path=$pics/2.png" "$trash/info/2.png.trashinfo" || fail "no trash entry for $pics/2.png"
[ ! -e "$pics/2.png" ] || fail "the marked picture is still in its folder"
[ "$(find "$pics" -name '*.png' | wc -l)" = 31 ] || fail "other pictures went missing"

read -r sx sy <<< "$(window_position 394 410)"
open_and_close() {
    local name=$1 bx=$2 by=$3 wx=$4 wy=$5 closer=$6
    step "$name opened and closed"
    click "$bx" "$by"
    wait_until 20 "the $name (390 x 410 at $wx,$wy)" window_shown 390 410 "$wx" "$wy"
    shot "${name// /-}" > /dev/null
    $closer "$wx" "$wy"
    wait_until 20 "the $name to close" window_gone 390 410 "$wx" "$wy"
}
# The tips panel closes with its own button on the start window.
close_tips() { click $((sx + 345)) $((sy + 56)); }
# The settings and the tools window close with "取消", the right-most button of the row of
# buttons at their foot (its width follows the font, so it is found on the screen).
close_with_cancel() {
    local bx by bw bh
    read -r bx by bw bh <<< "$(content_box $(($1 + 30)) $(($2 + 352)) 332 40)"
    [ -n "$bw" ] && ((bw > 0)) || fail "no buttons at the foot of the window at $1,$2"
    click $((bx + bw - 12)) $((by + bh / 2))
}
open_and_close "tips panel" $((sx + 345)) $((sy + 56)) $((sx + 390)) "$sy" close_tips
open_and_close "settings window" $((sx + 55)) $((sy + 89)) $((sx - 389)) "$sy" close_with_cancel
open_and_close "tools window" $((sx + 56)) $((sy + 142)) $((sx - 389)) "$sy" close_with_cancel

step "the close button ends the program"
click $((sx + 351)) $((sy + 24))
app=$APP_PID
APP_PID="" # its end is awaited now, not a failure
wait_until 20 "the program to end" sh -c "! kill -0 $app 2> /dev/null"
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"

step "the files it leaves"
left=$(ls -A | tr '\n' ' ')
[ "$left" = "config.ini nscr pictemp " ] || fail "the working directory holds: $left"
[ -s pictemp/plist ] || fail "no page plan pictemp/plist"
count=$(sed -n 2p config.ini | tr -d '\r')
[ "$count" = 31 ] || fail "config.ini counts $count pictures after the deletion, not 31"
if grep -q 'missing resource' "$SHOTS/glimora.log"; then fail "resources were missing"; fi
echo "ok: the journey passed; screenshots in $SHOTS"
