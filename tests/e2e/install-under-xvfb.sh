#!/usr/bin/env bash
# The installed program: cmake --install into a temporary prefix, then the menu entry's
# command started under Xvfb from an unrelated folder with a fresh HOME. It must find its
# resources in the prefix and write only into its data folder ($XDG_DATA_HOME/glimora,
# by default ~/.local/share/glimora); the program started as "glimora" from a terminal
# keeps using the current folder.
#   install-under-xvfb.sh <build folder> <folder for the screenshots and logs>
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
# shellcheck source=xsession.sh
source "$here/xsession.sh"
begin_test "$2"

prefix=$E2E_TMP/prefix
cmake --install "$build" --prefix "$prefix" > "$SHOTS/install.log"

echo "step: the installed files"
for f in bin/glimora bin/glimora-launch share/applications/glimora.desktop \
    share/icons/hicolor/scalable/apps/glimora.svg share/glimora/gmimg/k.png share/glimora/gmimg/gmico.ico \
    share/man/man1/glimora.1.gz share/man/man1/glimora-launch.1.gz share/doc/glimora/copyright \
    share/doc/glimora/changelog.gz; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ -x "$prefix/bin/glimora-launch" ] || fail "the launcher is not executable"
for size in 16 24 32 48 64 128 256 512; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/glimora.png
    [ "$(identify -format '%wx%h' "$icon" 2> /dev/null)" = "${size}x${size}" ] || fail "no ${size}-pixel icon"
done
[ ! -e "$prefix/bin/gmimg" ] || fail "resources beside the installed program would hide the installed lookup"
desktop=$prefix/share/applications/glimora.desktop
command -v desktop-file-validate > /dev/null || fail "desktop-file-validate is not installed (scripts/install-deps.sh --test)"
desktop-file-validate "$desktop" || fail "the desktop file does not validate"
grep -q '^Name\[zh_CN\]=' "$desktop" || fail "the desktop file has no Chinese name"
grep -q '^MimeType=.*image/jpeg' "$desktop" || fail "the desktop file names no picture types"

# The command line of the menu entry, without its field codes, found on PATH as a
# desktop does.
read -r -a menu_command <<< "$(sed -n 's/^Exec=//p' "$desktop" | sed 's/ %[fFuU]//g')"
export PATH="$prefix/bin:$PATH"

mkdir -p "$E2E_TMP/run"
chmod 700 "$E2E_TMP/run"
export XDG_RUNTIME_DIR=$E2E_TMP/run
start_xvfb

# Starts a command in a folder, waits for the start window, closes it with its close
# button and waits for the program to end.
run_and_close() {
    local folder=$1 name=$2
    shift 2
    (cd "$folder" && exec "$@") > "$SHOTS/$name.log" 2>&1 &
    APP_PID=$!
    wait_until 60 "the start window of $name" window_shown 394 410
    local sx sy
    read -r sx sy <<< "$(window_position 394 410)"
    shot "$name" > /dev/null
    local app=$APP_PID
    APP_PID=""
    click $((sx + 351)) $((sy + 24))
    wait_until 20 "$name to end" sh -c "! kill -0 $app 2> /dev/null"
    wait "$app" || fail "$name ended with status $?"
    if grep -q 'missing resource' "$SHOTS/$name.log"; then fail "$name misses resources"; fi
}

# What a first start leaves: the 44-byte default config.ini and nothing else.
only_default_config() {
    [ "$(ls -A "$1")" = config.ini ] || fail "$1 holds: $(ls -A "$1" | tr '\n' ' ')"
    [ "$(stat -c %s "$1/config.ini")" = 44 ] || fail "$1/config.ini is not the default file"
}

step() { echo "step: $*"; }

step "the menu command with a fresh HOME writes into ~/.local/share/glimora"
export HOME=$E2E_TMP/home1
mkdir -p "$HOME" "$E2E_TMP/elsewhere"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
run_and_close "$E2E_TMP/elsewhere" menu "${menu_command[@]}"
only_default_config "$HOME/.local/share/glimora"
[ -z "$(ls -A "$E2E_TMP/elsewhere")" ] || fail "the menu command wrote into the folder it was started from"
[ "$(ls -A "$HOME/.local/share")" = glimora ] || fail "$HOME/.local/share holds more than glimora"

step "the menu command follows XDG_DATA_HOME"
export HOME=$E2E_TMP/home2 XDG_DATA_HOME=$E2E_TMP/xdg
mkdir -p "$HOME"
run_and_close "$E2E_TMP/elsewhere" menu-xdg "${menu_command[@]}"
only_default_config "$XDG_DATA_HOME/glimora"
[ ! -e "$HOME/.local/share/glimora" ] || fail "XDG_DATA_HOME was ignored"
[ -z "$(ls -A "$E2E_TMP/elsewhere")" ] || fail "the menu command wrote into the folder it was started from"

step "glimora started from a terminal uses the current folder"
mkdir -p "$E2E_TMP/terminal"
run_and_close "$E2E_TMP/terminal" terminal glimora
only_default_config "$E2E_TMP/terminal"
[ ! -e "$XDG_DATA_HOME/glimora/nscr" ] && [ "$(ls -A "$XDG_DATA_HOME/glimora")" = config.ini ] ||
    fail "the terminal start touched the data folder"
step "a folder handed over by the desktop (Open with) becomes the current folder"
mkdir -p "$E2E_TMP/photos"
convert -size 40x30 xc:red "$E2E_TMP/photos/1.png"
convert -size 40x30 xc:blue "$E2E_TMP/photos/2.png"
export HOME=$E2E_TMP/home3 XDG_DATA_HOME=$E2E_TMP/xdg3
mkdir -p "$HOME"
# A relative path, as from a terminal: the launcher makes it absolute before it changes folder.
run_and_close "$E2E_TMP" open-with "${menu_command[@]}" photos
config_line() { sed -n "${1}p" "$XDG_DATA_HOME/glimora/config.ini" | tr -d '\r'; }
[ "$(config_line 1)" = "$E2E_TMP/photos" ] ||
    fail "the folder handed over is not the current folder: $(sed -n 1,2p "$XDG_DATA_HOME/glimora/config.ini" | tr '\n' ' ')"
[ "$(config_line 2)" = 2 ] || fail "the folder's two pictures are not counted"

echo "ok: the installed program finds its resources and keeps its files where it should"
