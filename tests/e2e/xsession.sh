# shellcheck shell=bash
# Helpers for the end-to-end tests of the real program: a private Xvfb, real input
# events through xdotool (XTEST), the visible windows, screenshots and pixel checks.
# Sourced by the e2e scripts, which then call begin_test; not run on its own.

for tool in Xvfb xdotool import convert; do
    if ! command -v "$tool" > /dev/null; then
        echo "FAIL: $tool is missing; scripts/install-deps.sh installs it"
        exit 1
    fi
done

XVFB_PID=""
APP_PID=""
shot_count=0

# Starts a test: E2E_TMP, a temporary folder removed at the end together with the
# session, and SHOTS, the folder given, emptied, for the screenshots and logs.
begin_test() {
    SHOTS=$1
    E2E_TMP=$(mktemp -d)
    trap 'stop_session; rm -rf "$E2E_TMP"' EXIT
    rm -rf "$SHOTS"
    mkdir -p "$SHOTS"
}

# Ends what this test started, by its process id.
stop_session() {
    if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2> /dev/null; then
        kill "$APP_PID" 2> /dev/null || true
        wait "$APP_PID" 2> /dev/null || true
    fi
    if [ -n "$XVFB_PID" ]; then
        kill "$XVFB_PID" 2> /dev/null || true
        wait "$XVFB_PID" 2> /dev/null || true
    fi
}

# A screen of 1920 x 1080 on a free display number, ready when this returns. -noreset:
# by default the server resets when its last client leaves, and a program started in
# that moment cannot connect ("could not connect to display").
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3> "$E2E_TMP/display" 2> "$E2E_TMP/xvfb.log" &
    XVFB_PID=$!
    local i
    for ((i = 0; i < 200; i++)); do
        # The number is written once the server listens; a client connection proves it.
        if grep -q '^[0-9]' "$E2E_TMP/display" 2> /dev/null &&
            DISPLAY=":$(head -1 "$E2E_TMP/display")" xdotool getdisplaygeometry > /dev/null 2>&1; then
            DISPLAY=":$(head -1 "$E2E_TMP/display")"
            export DISPLAY
            return 0
        fi
        kill -0 "$XVFB_PID" 2> /dev/null || break
        sleep 0.1
    done
    cat "$E2E_TMP/xvfb.log"
    echo "FAIL: Xvfb did not start"
    exit 1
}

# Saves the whole screen as SHOTS/NN-name.png and prints the file name.
shot() {
    shot_count=$((shot_count + 1))
    local file
    file=$(printf '%s/%02d-%s.png' "$SHOTS" "$shot_count" "$1")
    import -window root "$file"
    echo "$file"
}

fail() {
    echo "FAIL: $*"
    echo "visible windows (id x y width height):"
    windows | sed 's/^/  /'
    shot "failure" > /dev/null || true
    if [ -s "$E2E_TMP/xvfb.log" ]; then
        echo "Xvfb said:"
        sed 's/^/  /' "$E2E_TMP/xvfb.log"
    fi
    exit 1
}

# Runs a command every tenth of a second until it succeeds; fails the test after the
# given number of seconds.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        if ((SECONDS >= deadline)); then fail "timed out after ${seconds}s waiting for $what"; fi
        if [ -n "$APP_PID" ] && ! kill -0 "$APP_PID" 2> /dev/null; then
            fail "the program ended while waiting for $what (display $DISPLAY)"
        fi
        sleep 0.1
    done
}

# The visible top-level windows that have a title (Xvfb keeps an untitled one of its own).
visible_ids() {
    xdotool search --onlyvisible --maxdepth 1 --name '.' 2> /dev/null || true
}

# The visible window with exactly this title.
window_titled() {
    local id
    for id in $(visible_ids); do
        if [ "$(xdotool getwindowname "$id" 2> /dev/null)" = "$1" ]; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

# One line "id x y width height" per visible top-level window.
windows() {
    local id geometry
    for id in $(visible_ids); do
        geometry=$(xdotool getwindowgeometry --shell "$id" 2> /dev/null) || continue
        echo "$geometry" | awk -F= -v id="$id" '
            $1 == "X" { x = $2 } $1 == "Y" { y = $2 } $1 == "WIDTH" { w = $2 } $1 == "HEIGHT" { h = $2 }
            END { print id, x, y, w, h }'
    done
}

# True when a visible window has exactly this size (and this position, when given).
window_shown() {
    local w=$1 h=$2 x=${3:-} y=${4:-}
    windows | awk -v w="$w" -v h="$h" -v x="$x" -v y="$y" '
        $4 == w && $5 == h && (x == "" || $2 == x) && (y == "" || $3 == y) { found = 1 }
        END { exit !found }'
}
window_gone() { ! window_shown "$@"; }

# "x y" of the visible window of this size.
window_position() {
    windows | awk -v w="$1" -v h="$2" '$4 == w && $5 == h { print $2, $3; exit }'
}

# Moves the pointer and waits until it is there (a --sync move to where the pointer
# already is would wait for a motion that never comes).
move_to() {
    local X Y SCREEN WINDOW # set by the eval
    eval "$(xdotool getmouselocation --shell)"
    : "$SCREEN" "$WINDOW"
    if [ "$X" != "$1" ] || [ "$Y" != "$2" ]; then xdotool mousemove --sync "$1" "$2"; fi
}

# A left click at a screen position, with the pointer really moved there first.
click() {
    move_to "$1" "$2"
    xdotool click 1
}

# A key press and release; the pointer is moved over the window meant to get it first,
# since without a window manager the keyboard follows the pointer until a window takes
# the focus itself.
key_over() {
    move_to "$1" "$2"
    xdotool key "$3"
}

# "r g b" of one pixel of a screenshot.
pixel() {
    convert "$1" -format "%[fx:round(255*p{$2,$3}.r)] %[fx:round(255*p{$2,$3}.g)] %[fx:round(255*p{$2,$3}.b)]" info:
}

# True when the pixel is within 24 of the colour #rrggbb in every channel.
pixel_is() {
    local file=$1 x=$2 y=$3 hex=${4#\#}
    local r g b
    read -r r g b <<< "$(pixel "$file" "$x" "$y")"
    local want_r=$((16#${hex:0:2})) want_g=$((16#${hex:2:2})) want_b=$((16#${hex:4:2}))
    local d
    for d in $((r - want_r)) $((g - want_g)) $((b - want_b)); do
        ((d < 0)) && d=$((-d))
        ((d <= 24)) || return 1
    done
}

# Takes screenshots until every "x y #rrggbb" triple holds, within the seconds given,
# and keeps the first that shows them as the step's screenshot.
screen_shows() {
    local file=$E2E_TMP/probe.png
    import -window root "$file" || return 1
    while (($# >= 3)); do
        pixel_is "$file" "$1" "$2" "$3" || return 1
        shift 3
    done
}
wait_for_screen() {
    local seconds=$1 name=$2
    shift 2
    wait_until "$seconds" "the screen of step '$name' ($*)" screen_shows "$@"
    shot_count=$((shot_count + 1))
    cp "$E2E_TMP/probe.png" "$(printf '%s/%02d-%s.png' "$SHOTS" "$shot_count" "$name")"
}

# The bounding box "x y width height" (screen coordinates) of whatever differs from the
# background in a region of the screen: the buttons of a row on a plain ground.
content_box() {
    local x=$1 y=$2 w=$3 h=$4 file=$E2E_TMP/region.png
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$file"
    convert "$file" -fuzz 2% -format '%@' info: |
        awk -F'[x+]' -v x="$x" -v y="$y" '{ print $3 + x, $4 + y, $1, $2 }'
}
