#!/usr/bin/env bash
# End-to-end: a panel on the screen, as a desktop's panel reserves it (the window
# manager's work area, _NET_WORKAREA, on the root window of a private Xvfb). The tips
# panel, placed beside the start window, keeps off it: it is moved up to lie wholly above
# the panel, where the whole screen would leave it partly under.
#   panel-under-xvfb.sh <glimora program> <folder for the screenshots and log>
set -euo pipefail
bin=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
# shellcheck source=xsession.sh
source "$here/xsession.sh"
begin_test "$2"
command -v xprop > /dev/null || fail "xprop is not installed (scripts/install-deps.sh --test)"

work=$E2E_TMP/work
mkdir -p "$work" "$E2E_TMP/home" "$E2E_TMP/run"
chmod 700 "$E2E_TMP/run"
export HOME=$E2E_TMP/home XDG_RUNTIME_DIR=$E2E_TMP/run
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME

start_xvfb
# A panel of 380 pixels at the foot of the 1920 x 1080 screen: the work area is the rest.
# Xvfb forgets the root window's properties when its last client leaves: a client stays
# connected (xprop -spy) while they are set and the program reads them.
free_height=700
xprop -root -spy _NET_WORKAREA > /dev/null 2>&1 &
spy=$!
trap 'kill "$spy" 2> /dev/null; stop_session; rm -rf "$E2E_TMP"' EXIT
work_area_set() {
    xprop -root -f _NET_SUPPORTED 32a -set _NET_SUPPORTED _NET_WORKAREA &&
        xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 0, 1920, $free_height" &&
        [ "$(xprop -root _NET_WORKAREA)" = "_NET_WORKAREA(CARDINAL) = 0, 0, 1920, $free_height" ] &&
        kill -0 "$spy" 2> /dev/null
}
wait_until 10 "the work area on the root window" work_area_set

cd "$work"
"$bin" > "$SHOTS/glimora.log" 2>&1 &
APP_PID=$!
wait_until 60 "the start window (394 x 410)" window_shown 394 410
read -r sx sy <<< "$(window_position 394 410)"
# The start window is centred on the whole screen; beside it, at its top, the tips panel
# would reach below the work area.
((sy + 410 > free_height)) || fail "the start window at $sx,$sy leaves the tips panel above the panel anyway"

click $((sx + 345)) $((sy + 56))
wait_until 20 "the tips panel (390 x 410) above the panel" window_shown 390 410 $((sx + 390)) $((free_height - 410))
shot tips-above-the-panel > /dev/null
echo "ok: the tips panel keeps off the panel"
