#!/bin/sh
# The real program on a private Xvfb display: the menu's shortcuts reach the
# page, a disabled item's do not, the window's place is saved after a move
# and restored at the next start, closing the window ends the run through the
# exit steps, a later launch with a file hands it to the running one, and
# Check for Updates… in the menu bar starts the player's own check. With a
# drag source and a Guitar Pro file, a folder dropped on the Exercises screen
# becomes exercises.
#   desktop_xvfb_test.sh <chordova> [<drag source program> <Guitar Pro file>]
set -eu
program=$(readlink -f "$1") drag_source=${2:-} drop_file=${3:-}
work=$(mktemp -d)
xvfb_pid= run_pid= source_pid=
cleanup() {
  [ -n "$source_pid" ] && kill "$source_pid" 2>/dev/null || true
  [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
fail() { echo "$*"; for f in "$work"/out*; do echo "== $f"; cat "$f"; done; [ -f "$log" ] && cat "$log"; exit 1; }

. "$(dirname "$0")/../testing/xvfb_steps.sh"
start_xvfb
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" GSETTINGS_BACKEND=memory
export CHORDOVA_WEBVIEW_CONSOLE=1
unset WAYLAND_DISPLAY XDG_DATA_HOME XDG_STATE_HOME DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN
data="$HOME/.local/share/com.kelvory.chordova.desktop"
log="$HOME/.local/state/com.kelvory.chordova.desktop/Chordova.log"
mkdir -p "$data" "$XDG_RUNTIME_DIR" "$HOME/Tabs"
# Updates from a loopback port where nothing listens: every check fails at once.
printf '%s' '{"updateHost":"https://127.0.0.1:9"}' >"$work/servers.json"
export CHORDOVA_TEST_SERVERS="$work/servers.json"
chmod 700 "$XDG_RUNTIME_DIR"
# Statistics agreed, so the start record carries a version and a clean end is kept.
printf '%s' '{"asked":true,"errorReports":false,"usageStatistics":true,"id":"0123456789abcdef0123456789abcdef"}' \
  >"$data/sharing.json"

wait_for() {  # file, pattern
  i=0
  until grep -q "$2" "$1" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 600 ] || fail "never saw: $2"
    sleep 0.1
  done
}
start() {  # output file
  "$program" >"$1" 2>&1 &
  run_pid=$!
  find_window '^Chordova$' "$run_pid"
  window=$found
  focus_window "$window"
}
ended_by_key() {  # presses the key until the run ends; its exit status must be 0
  ended_by "$window" "$1" "$run_pid"
  [ "$ended_status" -eq 0 ] || fail "the run ended with a failure ($ended_status)"
  run_pid=
}

start "$work/out1"
# The page listens once it has loaded: press until the event arrives.
i=0
until grep -q "event menu-new-exercise" "$work/out1"; do
  i=$((i + 1)); [ $i -lt 300 ] || fail "Ctrl+N never reached the page"
  press "$window" ctrl+n
  sleep 0.2
done
# Zoom In starts disabled: its shortcut sends nothing. Events keep their
# order, so the zoom would show before the next menu event.
press "$window" ctrl+equal ctrl+shift+n
wait_for "$work/out1" "event menu-new-routine"
! grep -q "event menu-zoom" "$work/out1" || fail "a disabled zoom item sent its event"

# A move is saved once the window is still; the save holds the new place.
xdotool windowmove --sync "$window" 200 150
xdotool windowmove --sync "$window" 240 160
wait_for "$data/.window-state.json" '"x":240,"y":160'
grep -q '"width":1638,"height":989' "$data/.window-state.json" || fail "the size was not saved: $(cat "$data/.window-state.json")"

# A folder dragged from another program onto the Exercises screen (Ctrl+N
# goes there) is heard entering and becomes an exercise when dropped.
if [ -n "$drag_source" ] && [ -n "$drop_file" ]; then
  news=$(grep -c "event menu-new-exercise" "$work/out1" || true)
  i=0
  until [ "$(grep -c "event menu-new-exercise" "$work/out1" || true)" -gt "$news" ]; do
    i=$((i + 1)); [ $i -lt 300 ] || fail "Ctrl+N did not reach the page"
    [ $((i % 30)) -ne 1 ] || press "$window" ctrl+n
    sleep 0.1
  done
  mkdir -p "$HOME/Drop Lessons"
  cp "$drop_file" "$HOME/Drop Lessons/lesson.gp5"
  "$drag_source" "$HOME/Drop Lessons" >/dev/null 2>&1 &
  source_pid=$!
  find_window '^drag source$' "$source_pid"
  # A drag the loaded machine never started is let go over its source and made again.
  entered=
  for attempt in 1 2 3 4 5; do
    enters=$(grep -c "event drag-enter" "$work/out1" || true)
    xdotool mousemove 60 60 mousedown 1
    for x in 80 120 200 320 500 700 900; do xdotool mousemove "$x" 500; sleep 0.1; done
    i=0
    until [ "$(grep -c "event drag-enter" "$work/out1" || true)" -gt "$enters" ] || [ $i -ge 50 ]; do
      i=$((i + 1))
      xdotool mousemove 910 510; sleep 0.05; xdotool mousemove 900 500; sleep 0.05
    done
    if [ "$(grep -c "event drag-enter" "$work/out1" || true)" -gt "$enters" ]; then entered=yes; break; fi
    xdotool mousemove 60 60 mouseup 1
  done
  [ -n "$entered" ] || fail "the drag was not heard entering"
  xdotool mouseup 1
  wait_for "$work/out1" "event drag-drop"
  i=0
  until [ "$(sqlite3 -readonly "$data/library.sqlite" "SELECT COUNT(*) FROM exercises" 2>/dev/null || true)" = "1" ]; do
    i=$((i + 1)); [ $i -lt 300 ] || fail "the dropped folder made no exercise"
    sleep 0.1
  done
  [ "$(sqlite3 -readonly "$data/library.sqlite" "SELECT name FROM folders WHERE library = 'exercises'")" = "Drop Lessons" ] ||
    fail "the dropped folder's exercise is not in its library folder"
  kill "$source_pid"; source_pid=
  focus_window "$window"
fi

# A later launch hands its file over and ends at once.
: >"$HOME/Tabs/song.gp5"
"$program" "file://$HOME/Tabs/song.gp5" >"$work/out-second" 2>&1 || fail "the second launch failed"
wait_for "$work/out1" "event files-opened"

# Check for Updates… is the second item of the first menu (F10 opens it):
# the page starts a check as the player's, whose failure is an error.
# A key the loaded machine dropped leaves the menu shut or open: shut it, try again.
i=0
until grep -q "event menu-check-for-updates" "$work/out1"; do
  i=$((i + 1)); [ $i -lt 10 ] || fail "Check for Updates never reached the page"
  press "$window" Escape
  press "$window" F10
  sleep 0.3
  press "$window" Down Down Return
  j=0
  until grep -q "event menu-check-for-updates" "$work/out1" || [ $j -ge 50 ]; do j=$((j + 1)); sleep 0.1; done
done
wait_for "$log" "ERROR chordova_lib::updates::run: Update check failed"
press "$window" Return

# Ctrl+Q ends the run; the next start opens where the window was.
ended_by_key ctrl+q
grep -q '"ended":true' "$data/last-start.json" || fail "Quit did not mark the start ended"
start "$work/out2"
wait_for "$log" "the run before ended: quit"
geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry" | grep -q "Position: 240,160" || fail "the window was not restored: $geometry"

# Closing the window (Ctrl+W) ends the program through the exit steps.
ended_by_key ctrl+w
grep -q '"ended":true' "$data/last-start.json" || fail "closing the window did not mark the start ended"
start "$work/out3"
wait_for "$log" "the run before ended: quit"
ended_by_key ctrl+q
echo "1 passed, 0 failed"
