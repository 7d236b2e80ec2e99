#!/usr/bin/env bash
# Colour management of the real program under Xvfb, checked on the screen's pixels
# against lcms2's own calculator (transicc). Three pictures made here: a JPEG tagged
# ProPhoto RGB, a red PNG tagged with a profile whose red and green are swapped, and an
# untagged red JPEG, in three columns of the wall.
#  1. A plain screen (no _ICC_PROFILE): the wall shows each in sRGB.
#  2. The swapped profile published on the root window while the wall is open: the page
#     is drawn again in the screen's device values (untagged red turns green, the
#     swapped-tagged red turns red).
#  3. The actual-size viewer, opened by a count label, shows its picture in the screen's
#     device values too.
#  4. The profile withdrawn: the wall is back to its first colours.
# The screenshots go to the output folder, with colour-wall.png: the wall's thumbnails
# beside transicc's colours for both screens.
#   colour-under-xvfb.sh <glimora program> <folder for the screenshots and the log>
set -euo pipefail
bin=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
# shellcheck source=xsession.sh
source "$here/xsession.sh"
for tool in transicc python3 montage; do
    command -v "$tool" > /dev/null || { echo "FAIL: $tool is missing; scripts/install-deps.sh installs it"; exit 1; }
done
icc=/usr/share/color/icc/colord
prophoto=$icc/ProPhotoRGB.icc swapped=$icc/SwappedRedAndGreen.icc
for f in "$prophoto" "$swapped"; do
    [ -s "$f" ] || { echo "FAIL: $f is missing; scripts/install-deps.sh installs colord-data"; exit 1; }
done
begin_test "$2"
publish() { python3 "$here/root-icc-profile.py" "$@"; }

work=$E2E_TMP/work pics=$E2E_TMP/pics
mkdir -p "$work" "$pics" "$E2E_TMP/home" "$E2E_TMP/run"
chmod 700 "$E2E_TMP/run"
export HOME=$E2E_TMP/home XDG_RUNTIME_DIR=$E2E_TMP/run
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME

# ImageMagick's -profile on an untagged picture attaches the profile, numbers unchanged.
convert -size 320x240 "xc:rgb(150,100,80)" -profile "$prophoto" "$pics/1.jpg"
convert -size 320x240 xc:red -profile "$swapped" "$pics/2.png"
convert -size 320x240 xc:red "$pics/3.jpg"
convert "$pics/1.jpg" icc:- | cmp -s - "$prophoto" || fail "1.jpg does not carry the ProPhoto profile"
convert "$pics/2.png" icc:- | cmp -s - "$swapped" || fail "2.png does not carry the swapped profile"
# Three columns of 640; each 320 x 240 thumbnail sits centred at the top of its column.
printf '%s\r\n0\r\n0\r\n3\r\n0\r\n30\r\n0\r\n1\r\nad\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0' "$pics" > "$work/config.ini"

# "r g b" of transicc's answer, rounded, for the numbers "r g b" from one profile to
# another (perceptual, as the program converts; a matrix profile has no other).
transicc_rgb() {
    echo "$3" | transicc -t0 -s -n -i "$1" -o "$2" 2> /dev/null |
        awk 'NF >= 3 { printf "%d %d %d\n", $1 + 0.5, $2 + 0.5, $3 + 0.5 }'
}
# "r g b" stored in a picture file (its decoded numbers, no colour conversion), at 160,120.
stored() { pixel "$1" 160 120; }
hex() {
    local r g b
    read -r r g b <<< "$1"
    printf '#%02x%02x%02x' "$r" "$g" "$b"
}
hexes() {
    local c
    for c in "$@"; do printf '%s ' "$(hex "$c")"; done
}

pp=$(stored "$pics/1.jpg") red=$(stored "$pics/3.jpg")
want_srgb=("$(transicc_rgb "$prophoto" '*sRGB' "$pp")" "$(transicc_rgb "$swapped" '*sRGB' "255 0 0")" "$red")
want_swapped=("$(transicc_rgb "$prophoto" "$swapped" "$pp")" "$(transicc_rgb "$swapped" "$swapped" "255 0 0")"
    "$(transicc_rgb '*sRGB' "$swapped" "$red")")
for c in "${want_srgb[@]}" "${want_swapped[@]}"; do
    [[ "$c" =~ ^[0-9]+\ [0-9]+\ [0-9]+$ ]] || { echo "FAIL: no reference colour from transicc ('$c')"; exit 1; }
done
echo "references (transicc): sRGB screen $(hexes "${want_srgb[@]}"), swapped screen $(hexes "${want_swapped[@]}")"

# Every channel within this many levels: the wall's thumbnails pass through 8-bit sRGB
# (and a JPEG thumbnail) before the screen's transform.
tolerance=4
# True when every "x y r g b" group holds on a fresh screenshot; `seen` keeps what the
# last probe found, for the failure message.
seen=""
colours_shown() {
    local file=$E2E_TMP/probe.png ok=0 r g b d
    import -window root "$file" || return 1
    seen=""
    while (($# >= 5)); do
        read -r r g b <<< "$(pixel "$file" "$1" "$2")"
        seen+="($1,$2)=$r,$g,$b want $3,$4,$5; "
        for d in $((r - $3)) $((g - $4)) $((b - $5)); do
            ((d < 0)) && d=$((-d))
            ((d <= tolerance)) || ok=1
        done
        shift 5
    done
    return $ok
}
# Polls the screen until the colours show, then keeps that screenshot as the step's.
wait_for_colours() {
    local seconds=$1 name=$2 deadline
    shift 2
    deadline=$((SECONDS + seconds))
    until colours_shown "$@"; do
        ((SECONDS < deadline)) || fail "timed out after ${seconds}s waiting for the colours of '$name': $seen"
        kill -0 "$APP_PID" 2> /dev/null || fail "the program ended while waiting for the colours of '$name'"
        sleep 0.2
    done
    shot_count=$((shot_count + 1))
    cp "$E2E_TMP/probe.png" "$(printf '%s/%02d-%s.png' "$SHOTS" "$shot_count" "$name")"
    echo "  $seen"
}
# The centres of the three thumbnails, each followed by its wanted colour.
wall_probes() {
    local -n want=$1
    local i
    for i in 0 1 2; do echo "$((320 + 640 * i)) 120 ${want[$i]}"; done
}

start_xvfb
echo "display $DISPLAY, screenshots in $SHOTS"
[ "$(publish get)" = 0 ] || fail "the fresh screen already has an _ICC_PROFILE"
step() { echo "[$((SECONDS - started))s] step: $*"; }
started=$SECONDS
cd "$work"
"$bin" > "$SHOTS/glimora.log" 2>&1 &
APP_PID=$!

step "start window, start button, the wall on a plain screen"
wait_until 60 "the start window (394 x 410)" window_shown 394 410
read -r sx sy <<< "$(window_position 394 410)"
click $((sx + 191)) $((sy + 368))
wait_until 60 "the wall (1920 x 1080)" window_shown 1920 1080 0 0
# shellcheck disable=SC2046 # the probes are words on purpose
wait_for_colours 30 wall-srgb $(wall_probes want_srgb)
wall_srgb=$SHOTS/$(printf '%02d' "$shot_count")-wall-srgb.png

step "the swapped profile published: the page again in the screen's colours"
publish set "$swapped"
# shellcheck disable=SC2046
wait_for_colours 30 wall-swapped $(wall_probes want_swapped)
wall_swapped=$SHOTS/$(printf '%02d' "$shot_count")-wall-swapped.png

# A 320 x 240 picture: canvas 440 x 300 in a 440 x 370 window centred on the screen,
# the picture at the canvas's top-left, 50 pixels below the window's top.
viewer_on() {
    local name=$1 label_x=$2 want=$3
    step "the count label of column $((label_x / 640 + 1)) opens the actual-size viewer: $name"
    click "$label_x" 20
    wait_until 20 "the viewer (440 x 370)" window_shown 440 370 740 50
    # shellcheck disable=SC2086
    wait_for_colours 20 "viewer-$name" 900 220 $want 760 120 $want
    key_over 960 250 space
    wait_until 10 "the viewer to close on space" window_gone 440 370
}
viewer_on prophoto-swapped 20 "${want_swapped[0]}"
viewer_on png-swapped 660 "${want_swapped[1]}"

step "the profile withdrawn: the wall in its first colours again"
publish clear
# shellcheck disable=SC2046
wait_for_colours 30 wall-srgb-again $(wall_probes want_srgb)

step "the close of the wall and of the program"
key_over 960 900 Escape
wait_until 20 "a fresh start window" window_shown 394 410
read -r sx sy <<< "$(window_position 394 410)"
click $((sx + 351)) $((sy + 24))
app=$APP_PID
APP_PID=""
wait_until 20 "the program to end" sh -c "! kill -0 $app 2> /dev/null"
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"

# The picture for the README: each screen's thumbnails above transicc's colours.
tile() { # screenshot column label → a labelled 200 x 150 tile in $E2E_TMP
    convert "$1" -crop "320x240+$((160 + 640 * $2))+0" +repage -resize 200x150 "$E2E_TMP/tile-$3.png"
}
swatch() { # "r g b" label
    convert -size 200x150 "xc:rgb(${1// /,})" "$E2E_TMP/tile-$2.png"
}
names=("ProPhoto JPEG" "swapped PNG" "untagged red")
tiles=()
add_rows() { # screen screenshot wanted-colours: a row of the wall, a row of transicc
    local screen=$1 shotfile=$2 i
    local -n want=$3
    for i in 0 1 2; do
        tile "$shotfile" $i "$screen-wall-$i"
        tiles+=(-label "${names[$i]}, wall" "$E2E_TMP/tile-$screen-wall-$i.png")
    done
    for i in 0 1 2; do
        swatch "${want[$i]}" "$screen-ref-$i"
        tiles+=(-label "transicc $(hex "${want[$i]}")" "$E2E_TMP/tile-$screen-ref-$i.png")
    done
}
add_rows srgb "$wall_srgb" want_srgb
add_rows swapped "$wall_swapped" want_swapped
# ImageMagick's default font (Helvetica) is often missing: take a file fontconfig finds.
font=()
if command -v fc-match > /dev/null; then
    font_file=$(fc-match -f '%{file}' 'DejaVu Sans' 2> /dev/null || true)
    [ -f "$font_file" ] && font=(-font "$font_file")
fi
montage "${font[@]}" "${tiles[@]}" -tile 3x4 -geometry +6+4 -pointsize 14 \
    -title "sRGB screen (rows 1-2), swapped (3-4)" "$SHOTS/colour-wall.png" ||
    echo "note: the summary picture could not be made"
if grep -q 'missing resource' "$SHOTS/glimora.log"; then fail "resources were missing"; fi
echo "ok: the colours passed; screenshots in $SHOTS"
