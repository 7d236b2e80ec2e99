#!/usr/bin/env bash
# Moving pictures, videos and motion photos in the real program under Xvfb with real
# input events. A folder made here with ImageMagick, ffmpeg and python3: an animated GIF
# whose frames differ in one block only, a video, a video stored sideways (a rotation in
# its header), a motion photo (a JPEG with an MP4 at its end and Google's XMP), a cut
# video and garbage named .dng, a camera RAW (DNG) with a JPEG preview, and plain
# pictures. Checked on the screen:
# - the wall: the GIF's first frame, the video's play mark, the motion photo's mark, the
#   sideways video's tile upright (taller than wide), no cell for the two broken files
#   while their places still count (the count label after them says 6, as a label "6"
#   of the next page does, not 4), the DNG's preview;
# - the GIF plays in the actual-size viewer, the showcase and the fitted viewer: two
#   screenshots differ in the block and nowhere else;
# - the video plays in the video viewer (its picture changes), space closes it; the
#   sideways video opens upright and a press outside closes it;
# - M plays the motion photo's video over the still in the fitted viewer, and the still
#   shows again at its end; the DNG opens as its preview;
# - the wall still pages, Escape leaves it, and the close button ends the program with
#   status 0.
#   media-under-xvfb.sh <glimora program> <folder for the screenshots and the log> <make-dng>
# (make-dng: tests/support/make-dng.cpp, the RAW tests' DNG writer.)
set -euo pipefail
bin=$(realpath "$1")
make_dng=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
# shellcheck source=xsession.sh
source "$here/xsession.sh"
for tool in ffmpeg ffprobe python3 compare; do
    command -v "$tool" > /dev/null || {
        echo "FAIL: $tool is missing; scripts/install-deps.sh installs it"
        exit 1
    }
done
begin_test "$2"

work=$E2E_TMP/work pics=$E2E_TMP/pics
mkdir -p "$work" "$pics" "$E2E_TMP/home" "$E2E_TMP/run"
chmod 700 "$E2E_TMP/run"
export HOME=$E2E_TMP/home XDG_RUNTIME_DIR=$E2E_TMP/run
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME

# The colours: each thing on the screen is told by its own.
teal="#20a0a0" red="#e02020" green="#20c020" blue="#2040e0" # the GIF: ground, block
yellow="#e0c000"                                              # the video's ground
sideways="#20a040"                                            # the sideways video
magenta="#c040c0" cyan="#20c0e0"                              # the motion photo: still, video
violet="#6040a0"                                              # the DNG's preview
orange="#f08020" grey="#808080" accent="#9a9c9d"

# The folder, 21 pictures in pages of 15 (two columns), in the order of their numbers:
#  1.gif  1920 x 1080 (a screen's size, so the showcase is offered), teal with a block at
#         200,200-599,599 red, then green, then blue, 100 ms each, for ever
#  2.mp4  320 x 240, 4 s: yellow, a blue square moving right
#  3.jpg  a motion photo: a magenta still of 320 x 240 and a 6 s cyan video
#  4.mp4  2.mp4 cut in half (its index, written at the end, is gone)
#  5.dng  garbage
#  6.png  orange, 320 x 60
#  7.mp4  320 x 240 green, stored with a rotation of 90 degrees: upright 240 x 320
#  8.dng  a 64 x 48 sensor and a violet JPEG preview of 320 x 240
#  9-21   grey, 320 x 60
make_folder() {
    convert -delay 10 -loop 0 \
        \( -size 1920x1080 "xc:$teal" -fill "$red" -draw 'rectangle 200,200 599,599' \) \
        \( -size 1920x1080 "xc:$teal" -fill "$green" -draw 'rectangle 200,200 599,599' \) \
        \( -size 1920x1080 "xc:$teal" -fill "$blue" -draw 'rectangle 200,200 599,599' \) "$pics/1.gif"
    local x264=(-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -an)
    ffmpeg -v error -f lavfi -i "color=c=0x${yellow#\#}:s=320x240:r=25:d=4" \
        -f lavfi -i "color=c=0x${blue#\#}:s=40x40:r=25:d=4" \
        -filter_complex "[0][1]overlay=x='t*70':y=180:eval=frame" "${x264[@]}" "$pics/2.mp4"
    ffmpeg -v error -f lavfi -i "color=c=0x${cyan#\#}:s=320x240:r=25:d=6" \
        -f lavfi -i "color=c=0x${blue#\#}:s=40x40:r=25:d=6" \
        -filter_complex "[0][1]overlay=x='t*45':y=100:eval=frame" "${x264[@]}" "$E2E_TMP/motion.mp4"
    convert -size 320x240 "xc:$magenta" -quality 95 "$E2E_TMP/still.jpg"
    # The motion photo as phones write it: Google's XMP right after the JPEG's start
    # (GCamera:MicroVideoOffset, the video's length counted from the file's end), then
    # the JPEG, then the MP4.
    python3 - "$E2E_TMP/still.jpg" "$E2E_TMP/motion.mp4" "$pics/3.jpg" << 'PYTHON'
import struct, sys
jpeg = open(sys.argv[1], "rb").read()
mp4 = open(sys.argv[2], "rb").read()
xmp = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
       b'<rdf:Description xmlns:GCamera="http://ns.google.com/photos/1.0/camera/" GCamera:MicroVideo="1" '
       b'GCamera:MicroVideoVersion="1" GCamera:MicroVideoOffset="%d" '
       b'GCamera:MicroVideoPresentationTimestampUs="0"/></rdf:RDF></x:xmpmeta>' % len(mp4))
body = b"http://ns.adobe.com/xap/1.0/\0" + xmp
app1 = b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
open(sys.argv[3], "wb").write(jpeg[:2] + app1 + jpeg[2:] + mp4)
PYTHON
    head -c $(($(stat -c %s "$pics/2.mp4") / 2)) "$pics/2.mp4" > "$pics/4.mp4"
    python3 -c 'import random, sys; sys.stdout.buffer.write(random.Random(5).randbytes(200000))' > "$pics/5.dng"
    convert -size 320x60 "xc:$orange" "$pics/6.png"
    ffmpeg -v error -f lavfi -i "color=c=0x${sideways#\#}:s=320x240:r=25:d=2" "${x264[@]}" "$E2E_TMP/flat.mp4"
    ffmpeg -v error -i "$E2E_TMP/flat.mp4" -c copy -metadata:s:v:0 rotate=90 "$pics/7.mp4"
    local i
    "$make_dng" "$pics/8.dng" 320x240 "$violet"
    for i in $(seq 9 21); do convert -size 320x60 "xc:$grey" "$pics/$i.png"; done
}
make_folder
[ "$(ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 "$pics/7.mp4" | tr -d ',\n')" = 90 ] ||
    fail "ffmpeg wrote no rotation into 7.mp4"

# Two columns (line 4), pages of 15 (line 6), count labels on (line 8), a press on a
# picture opens it (line 11) in the fitted viewer (line 14).
printf '%s\r\n0\r\n0\r\n2\r\n0\r\n15\r\n0\r\n1\r\nad\r\n0\r\n1\r\n0\r\n0\r\n1\r\n0' "$pics" > "$work/config.ini"

start_xvfb
echo "display $DISPLAY, screenshots in $SHOTS"
step() { echo "[$((SECONDS - started))s] step: $*"; }
started=$SECONDS
cd "$work"
"$bin" > "$SHOTS/glimora.log" 2>&1 &
APP_PID=$!

# --- helpers of this test ---

# Keeps a screenshot taken by a probe as the step's screenshot SHOTS/NN-name.png.
keep() {
    shot_count=$((shot_count + 1))
    cp "$1" "$(printf '%s/%02d-%s.png' "$SHOTS" "$shot_count" "$2")"
}

# The name of the GIF block's colour at x y of a screenshot; fails for any other colour.
block_colour() {
    local c
    for c in red green blue; do
        if pixel_is "$1" "$2" "$3" "${!c}"; then
            echo "$c"
            return 0
        fi
    done
    return 1
}
shot_shows_block() { import -window root "$1" && block_colour "$1" "$2" "$3" > /dev/null; }
shot_shows_other_block() {
    import -window root "$1" || return 1
    local now
    now=$(block_colour "$1" "$2" "$3") && [ "$now" != "$4" ]
}

# The box "x0 y0 x1 y1" (inclusive) around every pixel that differs between two
# screenshots; nothing when none differs.
difference_box() {
    convert "$1" "$2" -compose difference -composite -fuzz 10% -format '%@' info: 2> /dev/null |
        awk -F'[x+]' '$1 > 0 && $2 > 0 { print $3, $4, $3 + $1 - 1, $4 + $2 - 1 }'
}

# Whether a region "x y w h" differs between two screenshots (more than a few pixels).
region_differs() {
    local count
    count=$(compare -metric AE -fuzz 8% -extract "${5}x${6}+${3}+${4}" "$1" "$2" null: 2>&1 || true)
    count=${count%% *} # "N", or "N (fraction)" in some versions
    count=${count%%.*}
    [[ $count =~ ^[0-9]+$ ]] && ((count > 20))
}
shot_region_differs() { import -window root "$2" && region_differs "$1" "$2" "${@:3}"; }

# The GIF plays in the viewer now on the screen: the block, whose centre shows at cx cy
# and which covers x0 y0 - x1 y1 of the screen, is seen in one colour, then in another,
# and nothing outside it changed between the two screenshots (a few pixels of margin
# for the edges of a scaled picture).
gif_plays() {
    local name=$1 cx=$2 cy=$3 x0=$4 y0=$5 x1=$6 y1=$7
    local first=$E2E_TMP/gif-first.png then=$E2E_TMP/gif-then.png colour box
    wait_until 30 "the GIF's block at $cx,$cy in the $name" shot_shows_block "$first" "$cx" "$cy"
    colour=$(block_colour "$first" "$cx" "$cy")
    wait_until 20 "the GIF's block to change from $colour in the $name" \
        shot_shows_other_block "$then" "$cx" "$cy" "$colour"
    keep "$first" "$name-gif-$colour"
    keep "$then" "$name-gif-$(block_colour "$then" "$cx" "$cy")"
    box=$(difference_box "$first" "$then")
    [ -n "$box" ] || fail "the $name: the two screenshots do not differ"
    local bx0 by0 bx1 by1 m=4
    read -r bx0 by0 bx1 by1 <<< "$box"
    if ((bx0 < x0 - m || by0 < y0 - m || bx1 > x1 + m || by1 > y1 + m)); then
        fail "the $name: the screen changed at $bx0,$by0-$bx1,$by1, outside the block $x0,$y0-$x1,$y1"
    fi
    echo "  the block went from $colour to $(block_colour "$then" "$cx" "$cy"); changes within $bx0,$by0-$bx1,$by1"
}

# "x y w h" of the visible window that is not the wall (the viewer open on it).
viewer_window() {
    windows | awk '!($2 == 0 && $3 == 0 && $4 == 1920 && $5 == 1080) { print $2, $3, $4, $5; found = 1; exit }
        END { exit !found }'
}
no_viewer() { ! viewer_window > /dev/null; }
fullscreen_windows() { windows | awk '$2 == 0 && $3 == 0 && $4 == 1920 && $5 == 1080' | wc -l; }
two_fullscreen() { [ "$(fullscreen_windows)" = 2 ]; }
one_fullscreen() { [ "$(fullscreen_windows)" = 1 ]; }

# --- the run ---

step "start window, start button"
wait_until 60 "the start window (394 x 410)" window_shown 394 410
read -r sx sy <<< "$(window_position 394 410)"
shot start > /dev/null
click $((sx + 191)) $((sy + 368))
wait_until 60 "the wall (1920 x 1080)" window_shown 1920 1080 0 0
wait_until 10 "the start window to close" window_gone 394 410

# Column 1 (x 0-959): 1.gif (960 x 540 from y 0), 3.jpg (320 x 240 at x 320 from y 540),
# 7.mp4 (upright 240 x 320 at x 360 from y 780). Column 2 (x 960-1919): 2.mp4 (320 x 240
# at x 1280 from y 0), then 6.png (320 x 60 at x 1280 from y 240): 4.mp4 and 5.dng have
# no cell; then 8.dng (320 x 240 at x 1280 from y 300), the rest below it, to y 780. The play mark: a dark disc of 60 pixels with a white triangle in the middle;
# the motion mark: a dark disc of 34 pixels with a white ring and dot, 28 pixels in
# from the tile's top-right corner.
step "the wall: first frame, play mark, motion mark, upright sideways video, no broken cells"
wait_for_screen 90 wall \
    200 200 "$red" 700 400 "$teal" \
    1440 120 "#ffffff" 1420 120 "#655700" 1300 60 "$yellow" \
    400 600 "$magenta" $((320 + 291)) $((540 + 28)) "#ffffff" $((320 + 291 - 9)) $((540 + 28)) "#6a226a" \
    1440 270 "$orange" 1440 420 "$violet" 1440 800 "$accent" \
    380 1060 "$sideways" 340 900 "$accent" 620 900 "$accent"
wall_shot=$SHOTS/$(printf '%02d' "$shot_count")-wall.png

step "the count label of the GIF opens the actual-size viewer; the GIF plays"
click 20 20
# 1820 x 960 at 50,50: the picture's top-left at the canvas's, 50 below the window's top.
wait_until 30 "the actual-size viewer (1820 x 960 at 50,50)" window_shown 1820 960 50 50
gif_plays actual-size $((50 + 400)) $((100 + 400)) $((50 + 200)) $((100 + 200)) $((50 + 599)) $((100 + 599))

step "its showcase button opens the showcase; the GIF plays; space closes it"
# "展示" (40 x 16) sits 1619 pixels from the bar's left, 4 from its top.
click $((50 + 1619 + 20)) $((50 + 4 + 8))
wait_until 30 "the showcase (a second 1920 x 1080 window)" two_fullscreen
wait_until 10 "the actual-size viewer to give way" window_gone 1820 960 50 50
gif_plays showcase 400 400 200 200 599 599
key_over 960 800 space
wait_until 10 "the showcase to close on space" one_fullscreen
wait_until 10 "no viewer left" no_viewer

step "a press on the GIF opens the fitted viewer; the GIF plays"
click 480 450
wait_until 30 "the fitted viewer" eval "viewer_window > /dev/null"
read -r vx vy vw vh <<< "$(viewer_window)"
((vw < 1920 && vh < 1080 && vy == 40)) || fail "the fitted viewer is $vw x $vh at $vx,$vy"
# As wide as the picture fitted, the picture 50 below the window's top.
ph=$((vh - 50))
at_x() { echo $((vx + $1 * vw / 1920)); }
at_y() { echo $((vy + 50 + $1 * ph / 1080)); }
gif_plays fitted "$(at_x 400)" "$(at_y 400)" "$(at_x 200)" "$(at_y 200)" "$(at_x 600)" "$(at_y 600)"
key_over "$(at_x 960)" "$(at_y 800)" space
wait_until 10 "the fitted viewer to close on space" no_viewer

step "a press on the video's tile plays it in the video viewer; space closes it"
click 1440 180
# Never enlarged: 320 x 240, centred on the screen.
wait_until 30 "the video viewer (320 x 240 at 800,420)" window_shown 320 240 800 420
first=$E2E_TMP/video-first.png
# Its frames cover the window to the last column and row (no black seam).
wait_until 30 "the video's yellow in its viewer, to its edges" \
    screen_shows 820 440 "$yellow" 1119 440 "$yellow" 900 659 "$yellow" 800 421 "$yellow"
cp "$E2E_TMP/probe.png" "$first"
keep "$first" video-playing
wait_until 30 "the video's picture to change" shot_region_differs "$first" "$E2E_TMP/video-then.png" 800 420 320 240
keep "$E2E_TMP/video-then.png" video-later
key_over 960 540 space
wait_until 10 "the video viewer to close on space" window_gone 320 240 800 420

step "the DNG opens fitted as its preview"
click 1440 420
wait_until 30 "the fitted viewer of the DNG (320 x 290 at 800,40)" window_shown 320 290 800 40
wait_for_screen 30 raw-preview 960 210 "$violet" 801 91 "$violet" 1118 328 "$violet"
key_over 960 210 space
wait_until 10 "the DNG's viewer to close" no_viewer

step "the sideways video plays upright; a press outside closes it"
click 380 1000
wait_until 30 "the video viewer upright (240 x 320 at 840,380)" window_shown 240 320 840 380
wait_for_screen 30 sideways-video 960 540 "$sideways"
# Column 2 holds no cell below y 780: the press lands on the wall's empty ground.
click 1440 900
wait_until 10 "the video viewer to close on a press outside" window_gone 240 320 840 380
wait_until 10 "no viewer left" no_viewer

step "a press on the motion photo opens it fitted; M plays its video, which ends on the still"
click 480 700
wait_until 30 "the fitted viewer of the motion photo (320 x 290 at 800,40)" window_shown 320 290 800 40
# The picture at 800,90; the video's square never crosses its top-right corner.
wait_for_screen 30 motion-still 1100 110 "$magenta" 960 210 "$magenta"
key_over 960 210 m
playing=$E2E_TMP/motion-playing.png
# Over the whole still: no column or row of magenta at its edges.
wait_until 30 "the motion photo's video over the still, to its edges" \
    screen_shows 1100 110 "$cyan" 1119 110 "$cyan" 1000 329 "$cyan" 800 91 "$cyan"
cp "$E2E_TMP/probe.png" "$playing"
keep "$playing" motion-playing
moved() { shot_region_differs "$playing" "$E2E_TMP/motion-then.png" 800 90 320 240 && pixel_is "$E2E_TMP/motion-then.png" 1100 110 "$cyan"; }
wait_until 30 "the motion photo's video to move on" moved
keep "$E2E_TMP/motion-then.png" motion-later
wait_for_screen 30 motion-ended 1100 110 "$magenta" 960 210 "$magenta"
key_over 960 210 space
wait_until 10 "the motion photo's viewer to close" no_viewer

# The count label of 6.png, the fourth cell, says 6 (4 and 5 count though they have no
# cell). Page 2 holds six plain pictures, labelled 1 to 6; in column 2 its "4" shows at
# y 70 and its "6" at y 130: the first page's label must match the "6" and not the "4".
step "Right shows page 2: its labels 4 and 6 against the first page's"
wait_until 90 "the next-page worker of page 1 to end" grep -q "next-page worker ended, page 1\$" "$SHOTS/glimora.log"
key_over 960 900 Right
wait_for_screen 30 wall-page2 480 30 "$grey" 1440 30 "$grey" 1440 270 "$accent"
page2=$SHOTS/$(printf '%02d' "$shot_count")-wall-page2.png
label() { convert "$1" -crop "20x20+$2+$3" +repage "$E2E_TMP/label-$4.png"; }
label "$wall_shot" 970 250 first
label "$page2" 10 130 six
label "$page2" 10 70 four
same() { [ "$(compare -metric AE -fuzz 8% "$1" "$2" null: 2>&1 || true)" = 0 ]; }
same "$E2E_TMP/label-first.png" "$E2E_TMP/label-six.png" || fail "the fourth cell's count label is not the \"6\" of page 2"
! same "$E2E_TMP/label-six.png" "$E2E_TMP/label-four.png" || fail "the labels 4 and 6 look alike: the comparison proves nothing"

step "Escape leaves the wall; the close button ends the program"
key_over 960 900 Escape
wait_until 30 "a fresh start window" window_shown 394 410
wait_until 10 "the wall to close" window_gone 1920 1080 0 0
read -r sx sy <<< "$(window_position 394 410)"
shot start-again > /dev/null
click $((sx + 351)) $((sy + 24))
app=$APP_PID
APP_PID="" # its end is awaited now, not a failure
wait_until 30 "the program to end" sh -c "! kill -0 $app 2> /dev/null"
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"
if grep -q 'missing resource' "$SHOTS/glimora.log"; then fail "resources were missing"; fi
# The broken files were read and refused, and still counted among the pictures.
for broken in 4.mp4 5.dng; do
    grep -q "no thumbnail: .*/$broken " "$SHOTS/glimora.log" || fail "the log says nothing of $broken"
done
count=$(sed -n 2p config.ini | tr -d '\r')
[ "$count" = 21 ] || fail "config.ini counts $count pictures, not 21"
echo "ok: moving pictures, videos and motion photos passed in $((SECONDS - started))s; screenshots in $SHOTS"
