#!/bin/sh
# The real program's window (WebKitGTK) on a private Xvfb display with a tab
# open: the music font draws the notation (its glyphs have the table's advance
# and ink, not a box's), and the menu's zoom items follow the score: Ctrl+=
# and Ctrl+- reach the page once the tab is drawn; the notes view is shown too.
# The tab is imported first by a headless run in the same home.
#   desktop_notation_test.sh <chordova> <tab file> [<screenshot folder>]
set -eu
program=$(readlink -f "$1")
tab=$(readlink -f "$2")
shots=${3:-}
work=$(mktemp -d)
xvfb_pid= run_pid=
cleanup() {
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
unset WAYLAND_DISPLAY XDG_DATA_HOME XDG_STATE_HOME DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN
data="$HOME/.local/share/com.kelvory.chordova.desktop"
log="$HOME/.local/state/com.kelvory.chordova.desktop/Chordova.log"
mkdir -p "$data" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

wait_for() {  # file, pattern
  i=0
  until grep -q "$2" "$1" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 600 ] || fail "never saw: $2"
    sleep 0.1
  done
}

# A headless run imports the tab into the library and ends.
"$program" --headless --listen 127.0.0.1:0 >"$work/out-headless" 2>&1 &
run_pid=$!
wait_for "$work/out-headless" "http://127.0.0.1:[0-9]*/#token="
address=$(grep -o "http://127.0.0.1:[0-9]*/#token=[A-Za-z0-9_-]*" "$work/out-headless" | head -n 1)
origin=${address%%/#token=*}
token=${address#*token=}
answer=$(curl -sf -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
  -d "{\"path\":\"$tab\",\"title\":\"Canon\",\"artist\":\"\",\"folderId\":null}" "$origin/ipc/library_import_tab") \
  || fail "the import failed"
id=$(printf '%s' "$answer" | grep -o '"id":"[^"]*"' | head -n 1 | cut -d '"' -f 4)
[ -n "$id" ] || fail "the import answered no id: $answer"
kill "$run_pid"
wait "$run_pid" || true
run_pid=

# The window opens on the tab.
CHORDOVA_WEBVIEW_CONSOLE=1 CHORDOVA_WEBVIEW_ROUTE="tabs/$id" "$program" >"$work/out-desktop" 2>&1 &
run_pid=$!
find_window '^Chordova$' "$run_pid"
window=$found
focus_window "$window"
wait_for "$log" "music font"
! grep -q "music font not in use" "$log" || fail "the web view does not draw the music font"
grep -q "music font in use" "$log" || fail "the music font was not checked"

# Zoom In is enabled once the score is drawn: its shortcut reaches the page.
i=0
until grep -q "event menu-zoom" "$work/out-desktop"; do
  i=$((i + 1)); [ $i -lt 100 ] || fail "Ctrl+= never reached the page"
  press "$window" ctrl+equal
  sleep 0.2
done
# Events keep their order: once Zoom Out's event is in, the page has drawn the zoomed lines.
seen=$(grep -c "event menu-zoom" "$work/out-desktop")
i=0
until [ "$(grep -c "event menu-zoom" "$work/out-desktop")" -gt "$seen" ]; do
  i=$((i + 1)); [ $i -lt 300 ] || fail "Ctrl+- never reached the page"
  [ $((i % 30)) -ne 1 ] || press "$window" ctrl+minus
  sleep 0.1
done
if [ -n "$shots" ]; then
  mkdir -p "$shots"
  import -window "$window" "$shots/desktop-tab.png"
fi
# The notes view: "Notes" sits in the toolbar of the window's default size; the
# score changes once it is shown.
score_of() { import -window "$window" "$work/now.png" && convert "$work/now.png" -crop 600x400+550+100 +repage "$1"; }
score_of "$work/tab-score.png"
i=0
until score_of "$work/notes-score.png" && [ "$(compare -metric AE -fuzz 10% "$work/tab-score.png" "$work/notes-score.png" null: 2>&1 || true)" -gt 2000 ]; do
  i=$((i + 1)); [ $i -lt 300 ] || fail "the notes view never showed"
  # A click the loaded machine dropped is made again.
  [ $((i % 30)) -ne 1 ] || xdotool mousemove --window "$window" 1151 43 click 1
  sleep 0.1
done
[ -n "$shots" ] && cp "$work/now.png" "$shots/desktop-notes.png"

ended_by "$window" ctrl+q "$run_pid"
[ "$ended_status" -eq 0 ] || fail "the run ended with a failure ($ended_status)"
run_pid=
echo "1 passed, 0 failed"
