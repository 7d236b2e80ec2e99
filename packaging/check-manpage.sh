#!/usr/bin/env bash
# The manual page against the program's own help: each command (the program itself,
# convert, merge) has the same options in both, the zoom values and the exit statuses
# agree, and man renders the page without a warning.
#   check-manpage.sh <glimora program> <glimora.1>
set -euo pipefail
bin=$1
page=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Options in a text: -h and --long-names, sorted and unique.
options() { grep -oE -- '(^|[^[:alnum:]-])(-h|--[a-z][a-z-]*)' | grep -oE -- '-h$|--[a-z][a-z-]*' | sort -u; }
# The page's text between a heading (a line starting with .SH or .SS that matches $1)
# and the next heading, with troff's escaped hyphens made plain.
section() {
  sed 's/\\-/-/g' "$page" | awk -v want="$1" '
    /^\.S[HS] / { on = ($0 ~ want) ; next }
    on { print }'
}

help_top=$("$bin" --help)
help_convert=$("$bin" convert --help)
help_merge=$("$bin" merge --help)

compare() {  # what, from the help, from the page
  if [ "$2" != "$3" ]; then
    fail "$1: --help has [$(echo $2)], the manual page [$(echo $3)]"
  fi
}
compare "glimora convert" "$(options <<< "$help_convert")" "$(section '^\.SS "glimora convert' | options)"
compare "glimora merge" "$(options <<< "$help_merge")" "$(section '^\.SS "glimora merge' | options)"
# The program's own options: those its help names outside the commands' lines.
compare "glimora" "$(grep -v -e 'glimora convert' -e 'glimora merge' <<< "$help_top" | options)" \
  "$(section '^\.SH OPTIONS' | options)"

# The commands the help names are the page's.
help_commands=$(grep -oE 'glimora (convert|merge|[a-z]+) ' <<< "$help_top" | awk '{ print $2 }' | sort -u)
page_commands=$(grep -oE '^\.SS "glimora [a-z]+' "$page" | awk '{ print $3 }' | sort -u)
compare "commands" "$help_commands" "$page_commands"

# The zoom values of the usage line.
help_zoom=$(grep -oE -- '--zoom [0-9.|]+' <<< "$help_convert" | head -1 | cut -d' ' -f2)
page_zoom=$(section '^\.SH SYNOPSIS' | sed 's/^\.[A-Z]* //' | tr '\n' ' ' | grep -oE -- '--zoom[^]]*' \
  | grep -oE '[0-9]+(\.[0-9]+)?' | paste -sd'|')
compare "the zoom values" "$help_zoom" "$page_zoom"

# The exit statuses: the help's "退出状态" line against the page's EXIT STATUS entries.
help_status=$(grep '退出状态' <<< "$help_top" | grep -oE '(：|；)[0-9]+' | grep -oE '[0-9]+' | sort -u)
page_status=$(section '^\.SH EXIT STATUS' | awk 'prev == ".TP" && /^\.B [0-9]+$/ { print $2 } { prev = $0 }' | sort -u)
[ -n "$help_status" ] || fail "the help names no exit statuses"
compare "the exit statuses" "$help_status" "$page_status"

# The page renders without a warning (man's own check).
if command -v man > /dev/null; then
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null || true)
  [ -z "$warnings" ] || fail "man warns: $warnings"
else
  fail "man is not installed"
fi

[ "$failed" = 0 ] && echo "ok: the manual page matches --help"
exit "$failed"
