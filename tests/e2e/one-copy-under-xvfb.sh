#!/usr/bin/env bash
# End-to-end: one copy per working directory, with the real program under Xvfb.
# A second copy started in the folder of a running one shows one information box, ends
# when it is answered and leaves every file as it was; a copy killed without cleaning up
# leaves its lock, which the next copy takes over. Exit 77: a tool is missing (skipped).
set -euo pipefail
bin="$(realpath "$1")"
for tool in Xvfb xdotool; do
  if ! command -v "$tool" > /dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
done

work="$(mktemp -d)"
logs="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work" "$logs"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; ps -o pid,stat,cmd -p "${pids[*]// /,}" 2> /dev/null || true; for f in "$logs"/*.log; do echo "--- $f"; cat "$f"; done; exit 1; }

# Xvfb picks a free display and writes its number; -noreset keeps it from resetting
# between one copy leaving and the next connecting.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3> "$logs/display" 2> "$logs/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$logs/display" ] && break; sleep 0.1; done
[ -s "$logs/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$logs/display")"
export QT_QPA_PLATFORM=xcb

# Polls a condition for up to $1 tenths of a second.
wait_for() {
  local n="$1"; shift
  for _ in $(seq "$n"); do if "$@"; then return 0; fi; sleep 0.1; done
  return 1
}
lock_pid() { head -1 "$work/glimora.lock" 2> /dev/null || true; }
# The visible windows of a process, one "id<TAB>title" a line.
windows_of() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$1" 2> /dev/null); do
    printf '%s\t%s\n' "$w" "$(xdotool getwindowname "$w" 2> /dev/null)"
  done
}
# True when the process shows a window that is not the box of a second copy.
shows_its_windows() { windows_of "$1" | awk -F'\t' '$2 != "提示" { f = 1 } END { exit !f }'; }
shows_a_box() { windows_of "$1" | awk -F'\t' '$2 == "提示" { f = 1 } END { exit !f }'; }
lock_is() { [ "$(lock_pid)" = "$1" ]; }
snapshot() { (cd "$work" && find . -printf '%p %y %s %T@ %m\n' | sort && find . -type f -exec md5sum {} + | sort); }

cd "$work"
mkdir pics
for i in 1 2 3; do convert -size 64x48 xc:"#00C896" "pics/$i.jpg"; done
printf '%s\r\n0\r\n0\r\n2\r\n0\r\n30\r\n0\r\n0\r\nad\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0' "$work/pics" > config.ini

# The first copy: it holds the lock and has scanned the folder.
"$bin" > "$logs/first.log" 2>&1 &
first=$!
pids+=("$first")
wait_for 200 test -s pictemp/plist || fail "the first copy did not scan its folder"
wait_for 50 lock_is "$first" || fail "the first copy holds no lock (lock: $(lock_pid))"
# Its start window shows once it has written what a start writes: from here on nothing
# may change.
wait_for 200 shows_its_windows "$first" || fail "the first copy showed no window"
snapshot > "$logs/before.txt"

# The second copy: one information box, nothing touched.
"$bin" > "$logs/second.log" 2>&1 &
second=$!
pids+=("$second")
windows_before="$(xdotool search --onlyvisible --name '.' | sort)"
box="$(timeout 20 xdotool search --sync --onlyvisible --name '^提示$' | head -1 || true)"
[ -n "$box" ] || fail "the second copy showed no box titled 提示"
# The box is modal: while it waits for an answer, the second copy shows nothing else.
[ "$(windows_of "$second" | cut -f1)" = "$box" ] || fail "the second copy shows other windows than its box: $(windows_of "$second")"
new_windows="$(comm -13 <(echo "$windows_before") <(xdotool search --onlyvisible --name '.' | sort))"
[ "$new_windows" = "$box" ] || fail "the second copy showed other windows than its box: $new_windows"
xdotool windowfocus --sync "$box" key --clearmodifiers Return
status=0
wait_for 100 sh -c "! kill -0 $second 2> /dev/null" || fail "the second copy did not end after its box"
wait "$second" || status=$?
[ "$status" = 0 ] || fail "the second copy ended with $status"
grep -q "another copy runs in this working directory" "$logs/second.log" || fail "no console line from the second copy"
kill -0 "$first" 2> /dev/null || fail "the first copy ended"
snapshot > "$logs/after.txt"
diff "$logs/before.txt" "$logs/after.txt" > "$logs/diff.txt" || fail "the second copy changed files: $(cat "$logs/diff.txt")"
echo "ok: a second copy shows one box and ends without touching any file"

# A copy that dies leaves its lock; the next one takes it over.
kill -9 "$first"
wait "$first" 2> /dev/null || true
[ "$(lock_pid)" = "$first" ] || fail "the killed copy's lock is gone (lock: $(lock_pid))"
"$bin" > "$logs/third.log" 2>&1 &
third=$!
pids+=("$third")
wait_for 100 lock_is "$third" || fail "the next copy did not take the lock over (lock: $(lock_pid))"
# A copy that takes the dead one for a running one shows the box and never its windows.
wait_for 200 shows_its_windows "$third" || fail "the next copy showed no window"
if shows_a_box "$third" || grep -q "another copy runs" "$logs/third.log"; then
  fail "the next copy took the dead copy for a running one"
fi
kill -0 "$third" 2> /dev/null || fail "the next copy ended"
echo "ok: the lock of a copy that died is taken over"
