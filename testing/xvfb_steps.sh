# Steps shared by the tests that drive a program on a private Xvfb display.
# Sourced by sh; the caller sets $work (a scratch folder) and defines fail.
# Every step waits for what it needs: a loaded machine maps windows late,
# and a window that goes away while it is being searched is not an error.

# Starts Xvfb on a free display; sets DISPLAY and xvfb_pid. Without -noreset
# the server resets when its last client leaves, and a program started in that
# moment finds no display.
start_xvfb() {
  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  xvfb_display=$(timeout 10 head -n 1 "$work/display" || true)
  [ -n "$xvfb_display" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
  export DISPLAY=":$xvfb_display"
}

# find_window NAME-PATTERN [PID]: waits up to 60 s for a mapped window of
# that name and sets $found to it; gives up early when PID has ended.
find_window() {
  found= tries=0
  while :; do
    # xdotool dies with BadWindow when a window vanishes mid-search: try again.
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    if [ -n "$found" ] && window_exists "$found"; then
      break
    fi
    tries=$((tries + 1)); [ $tries -lt 600 ] || fail "no window named $1 showed"
    if [ -n "${2:-}" ] && ! kill -0 "$2" 2>/dev/null; then fail "the program ended before $1 showed"; fi
    sleep 0.1
  done
}

window_exists() { xdotool getwindowname "$1" >/dev/null 2>&1; }

# focus_window WINDOW: gives it the keyboard; a window gone by now is left be.
focus_window() {
  window_exists "$1" || return 0
  timeout 10 xdotool windowfocus --sync "$1" 2>/dev/null || true
}

# press WINDOW KEY...: focuses the window, then types the keys.
press() {
  target=$1; shift
  focus_window "$target"
  xdotool key --clearmodifiers "$@" 2>/dev/null || true
}

# ended_by WINDOW KEY PID: presses KEY until PID ends (60 s at most); a key a
# loaded machine dropped is pressed again while the window is still there.
# Sets ended_status to PID's exit status.
ended_by() {
  press "$1" "$2"
  tries=0
  while kill -0 "$3" 2>/dev/null; do
    tries=$((tries + 1)); [ $tries -lt 600 ] || fail "the run did not end"
    if [ $((tries % 50)) -eq 0 ] && window_exists "$1"; then press "$1" "$2"; fi
    sleep 0.1
  done
  ended_status=0
  wait "$3" || ended_status=$?
}
