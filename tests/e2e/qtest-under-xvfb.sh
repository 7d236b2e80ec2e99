#!/usr/bin/env bash
# Runs a widget test program on Qt's X11 platform under a private Xvfb (-noreset: the
# root window's properties stay when a client leaves).
#   qtest-under-xvfb.sh <folder for Xvfb's log> <test program> [arguments...]
set -euo pipefail
logs=$1
bin="$(realpath "$2")"
shift 2
here=$(dirname "$(realpath "$0")")
# shellcheck source=xsession.sh
source "$here/xsession.sh"
begin_test "$logs"
start_xvfb
QT_QPA_PLATFORM=xcb "$bin" "$@"
