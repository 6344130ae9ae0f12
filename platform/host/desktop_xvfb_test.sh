#!/bin/sh
# Shows the desktop host on a private Xvfb display and checks that the page
# painted: the window's background colour fills most of it, light text
# (the product name) sits on it, and the page's call reached the core.
#   desktop_xvfb_test.sh <host program> <screenshot.png> [<drag source program>]
set -eu
program=$(readlink -f "$1") shot=$2 drag_source=${3:-}
work=$(mktemp -d)
xvfb_pid= host_pid= source_pid=
cleanup() {
  [ -n "$source_pid" ] && kill "$source_pid" 2>/dev/null || true
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

fail() { echo "$*"; cat "$work/out" "$work/err" 2>/dev/null; exit 1; }
# Xvfb picks a free display itself and writes its number to the pipe.
. "$(dirname "$0")/../../testing/xvfb_steps.sh"
start_xvfb
display=$xvfb_display

mkdir -p "$work/home"
HOME="$work/home" DISPLAY=":$display" XDG_RUNTIME_DIR="$work" GSETTINGS_BACKEND=memory CHORDOVA_WEBVIEW_CONSOLE=1 \
  "$program" >"$work/out" 2>"$work/err" &
host_pid=$!
i=0
until grep -q "^ipc platform" "$work/out"; do
  i=$((i + 1))
  if [ $i -ge 300 ] || ! kill -0 "$host_pid" 2>/dev/null; then
    echo "the page never called the core"; cat "$work/out" "$work/err"; exit 1
  fi
  sleep 0.1
done
# 1638 x 989, centred on the 1920 x 1200 screen.
grep -Eq "^window 1638x989 at 141,10[56] visible" "$work/out" || { echo "window not placed as configured"; cat "$work/out"; exit 1; }
# The page paints some time after its first call: shoot until it shows.
painted() {
  import -display ":$display" -window root "$shot"
  background=$(convert "$shot" -fuzz 3% -fill white -opaque "rgb(28,28,30)" -fill black +opaque white -format "%[fx:mean]" info:)
  text=$(convert "$shot" -colorspace Gray -threshold 70% -format "%[fx:mean]" info:)
  awk -v b="$background" -v t="$text" 'BEGIN { exit !(b > 0.4 && t > 0.001 && t < 0.2) }'
}
i=0
until painted; do
  i=$((i + 1)); [ $i -lt 120 ] || fail "the window did not show the page (background share $background, light share $text)"
  sleep 0.5
done
echo "background share $background, light share $text"

if grep -qi "refused\|content security policy" "$work/out"; then
  echo "security policy violation:"; cat "$work/out"; exit 1
fi
[ -d "$work/home/.local/share/com.kelvory.chordova.desktop/webview" ] || { echo "no web-view storage folder"; exit 1; }

# The menu's accelerators reach the core; a disabled item's do not; the open
# panel answers; the standard Close Window item asks before the window closes
# and ends the run.
if command -v xdotool >/dev/null; then
  export DISPLAY=":$display"
  find_window '^Chordova$' "$host_pid"
  window=$found
  press "$window" ctrl+shift+j ctrl+shift+h
  wait_for() {
    i=0
    until grep -q "$1" "$work/out"; do
      i=$((i + 1)); [ $i -lt 600 ] || { echo "never saw: $1"; cat "$work/out" "$work/err"; exit 1; }
      sleep 0.1
    done
  }
  wait_for "^menu demo-hello / the menu has no item no-such-item$"
  ! grep -q "^menu demo-off" "$work/out" || { echo "a disabled item ran"; exit 1; }

  # The open panel answers the typed file, and [] when cancelled.
  mkdir -p "$work/home/Tabs"
  : >"$work/home/Tabs/song.gp5"
  open_panel() {
    press "$window" ctrl+o
    find_window '^Import Tabs$' "$host_pid"
    focus_window "$found"
  }
  # A loaded machine may drop keys typed before the panel's location entry is
  # up: an attempt that chose nothing (or the wrong thing) is made again.
  seen() {
    i=0
    until grep -q "$1" "$work/out"; do
      i=$((i + 1)); [ $i -lt 50 ] || return 1
      sleep 0.1
    done
  }
  typed=
  for attempt in 1 2 3 4 5; do
    before=$(grep -c "^chosen " "$work/out" || true)
    open_panel
    xdotool key --clearmodifiers ctrl+l
    sleep 0.3
    xdotool type --delay 5 "$work/home/Tabs/song.gp5"
    sleep 0.3
    xdotool key Return
    if seen "^chosen \[\"$work/home/Tabs/song.gp5\"\]$"; then typed=yes; break; fi
    # Still open: close it and wait for its answer before the next attempt.
    if xdotool search --name '^Import Tabs$' >/dev/null 2>&1; then xdotool key Escape; fi
    i=0
    while [ "$(grep -c "^chosen " "$work/out" || true)" -le "$before" ]; do
      i=$((i + 1)); [ $i -lt 100 ] || break
      sleep 0.1
    done
  done
  [ -n "$typed" ] || { echo "never saw the typed file chosen"; cat "$work/out" "$work/err"; exit 1; }
  cancels=$(grep -c "^chosen \[\]$" "$work/out" || true)
  open_panel
  xdotool key Escape
  i=0
  until [ "$(grep -c "^chosen \[\]$" "$work/out" || true)" -gt "$cancels" ]; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "never saw the cancelled panel answer []"; cat "$work/out" "$work/err"; exit 1; }
    sleep 0.1
  done
  focus_window "$window"

  # Files dragged from another program reach the core with their paths.
  if [ -n "$drag_source" ]; then
    mkdir -p "$work/home/Drop Folder"
    DISPLAY=":$display" "$drag_source" "$work/home/Tabs/song.gp5" "$work/home/Drop Folder" >/dev/null 2>&1 &
    source_pid=$!
    find_window '^drag source$' "$source_pid"
    # The page hears the drag enter, leave the window and come back, then the
    # drop; its console lines go to the standard error. A drag the loaded
    # machine lost on the way is made again.
    heard_count() { cat "$work/out" "$work/err" | grep -c "event $1" || true; }
    heard() {  # event, count: waits up to 5 s
      i=0
      until [ "$(heard_count "$1")" -ge "$2" ]; do
        i=$((i + 1)); [ $i -lt 50 ] || return 1
        sleep 0.1
      done
    }
    drag_once() {
      enters=$(heard_count drag-enter) leaves=$(heard_count drag-leave) drops=$(heard_count drag-drop)
      xdotool mousemove 60 60 mousedown 1
      for x in 80 120 200 320 500 700 900; do xdotool mousemove "$x" 500; sleep 0.1; done
      heard drag-enter $((enters + 1)) || { xdotool mouseup 1; return 1; }
      for x in 700 400 100 60; do xdotool mousemove "$x" 60; sleep 0.1; done
      heard drag-leave $((leaves + 1)) || { xdotool mouseup 1; return 1; }
      i=0
      until [ "$(heard_count drag-enter)" -ge $((enters + 2)) ]; do
        i=$((i + 1)); [ $i -lt 100 ] || { xdotool mouseup 1; return 1; }
        xdotool mousemove 910 510; sleep 0.05; xdotool mousemove 900 500; sleep 0.05
      done
      xdotool mouseup 1
      seen "^window-event drop \[\"$work/home/Tabs/song.gp5\",\"$work/home/Drop Folder\"\]$" &&
        heard drag-drop $((drops + 1))
    }
    dropped=
    for attempt in 1 2 3 4 5; do
      if drag_once; then dropped=yes; break; fi
    done
    [ -n "$dropped" ] || fail "the drag never went in, out, back and down"
    kill "$source_pid"; source_pid=
    focus_window "$window"
  fi

  # A second launch hands its file to the running program and ends.
  (cd "$work/home" && HOME="$work/home" XDG_RUNTIME_DIR="$work" DISPLAY=":$display" "$program" Tabs/song.gp5 >"$work/second.out" 2>&1) || {
    echo "the second launch failed"; cat "$work/second.out"; exit 1
  }
  wait_for "^opened \[\"$work/home/Tabs/song.gp5\"\]$"
  ! grep -q "^ipc" "$work/second.out" || { echo "the second launch showed a page"; exit 1; }

  press "$window" ctrl+w
  wait_for "^window-event close$"
  i=0
  while kill -0 "$host_pid" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 600 ] || { echo "closing the window did not end the run"; exit 1; }
    sleep 0.1
  done
  wait "$host_pid" || { echo "the run ended with a failure"; exit 1; }
  host_pid=
fi
echo "1 passed, 0 failed"
