#!/bin/sh
# Installs the built program into a temporary prefix (through DESTDIR) and
# tries it as a new user would: the desktop entry validates, the file types
# of Guitar Pro files are ours (GPS data stays GPS data), Chordova opens them,
# the icons are square, and the installed program loads its bank on a
# private sound server.
#   install_test.sh <build folder> <test data folder>
set -eu
build=$(readlink -f "$1") testdata=$(readlink -f "$2")
work=$(mktemp -d)
pulse_pid= program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
fail() { echo "$*"; exit 1; }

DESTDIR="$work/dest" cmake --install "$build" --prefix /usr/local >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
root="$work/dest/usr/local"
share="$root/share"
[ -x "$root/bin/chordova" ] || fail "no installed program"
[ -L "$share/chordova/soundfont/FluidR3_GM.sf2" ] || fail "the bank is not a link"
[ -r "$share/chordova/soundfont/FluidR3_GM.sf2" ] || fail "the bank's link leads nowhere"
desktop-file-validate "$share/applications/chordova.desktop" || fail "the desktop entry does not validate"
grep -q '^Exec=chordova %U$' "$share/applications/chordova.desktop" || fail "Exec is not chordova %U"
[ -f "$share/mime/mime.cache" ] || fail "the MIME database was not refreshed"
[ -f "$share/icons/hicolor/icon-theme.cache" ] || fail "the icon cache was not refreshed"
for size in 16 32 48 128 256 512; do
  got=$(identify -format "%wx%h" "$share/icons/hicolor/${size}x${size}/apps/chordova.png")
  [ "$got" = "${size}x${size}" ] || fail "icon ${size} is $got"
done

# The desktop's view of the files, through the installed MIME package.
export XDG_DATA_DIRS="$share:/usr/share" XDG_DATA_HOME="$work/data-home" XDG_CURRENT_DESKTOP=GNOME
expect_type() {
  got=$(xdg-mime query filetype "$1")
  [ "$got" = "$2" ] || fail "$1 is $got, not $2"
}
for f in "$testdata"/guitarpro/guitarpro3/*.gp3 "$testdata"/guitarpro/guitarpro4/*.gp4 \
         "$testdata"/guitarpro/guitarpro5/*.gp5; do
  expect_type "$f" application/x-guitar-pro
done
for f in "$testdata"/guitarpro/guitarpro6/*.gpx; do expect_type "$f" application/x-guitar-pro-6; done
for f in "$testdata"/guitarpro/guitarpro7/*.gp; do expect_type "$f" application/x-guitar-pro-7; done
printf '<?xml version="1.0"?>\n<gpx version="1.1" creator="test"><trk><name>ride</name></trk></gpx>\n' >"$work/ride.gpx"
expect_type "$work/ride.gpx" application/gpx+xml
printf 'plot sin(x)\n' >"$work/sine.gp"
[ "$(xdg-mime query filetype "$work/sine.gp")" != application/x-guitar-pro-7 ] || fail "a gnuplot script is taken for a tab"
[ "$(xdg-mime query default application/x-guitar-pro)" = chordova.desktop ] || fail "Chordova does not open Guitar Pro files"

# The installed program on a private sound server loads the bank it ships.
mkdir -p "$work/run" "$work/home"
cat >"$work/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/run/native
load-module module-null-sink sink_name=install_test
PA
XDG_RUNTIME_DIR="$work/run" HOME="$work/home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=no -F "$work/pulse.pa" >"$work/pulse.log" 2>&1 &
pulse_pid=$!
i=0
until [ -S "$work/run/native" ]; do
  i=$((i + 1)); [ $i -lt 150 ] || { cat "$work/pulse.log"; fail "the sound server did not start"; }
  sleep 0.1
done
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_RUNTIME_DIR="$work/run" PULSE_SERVER="unix:$work/run/native" \
  XDG_STATE_HOME= XDG_DATA_HOME= "$root/bin/chordova" --headless >"$work/out" 2>&1 &
program_pid=$!
log="$work/home/.local/state/com.kelvory.chordova.desktop/Chordova.log"
i=0
until grep -q "General-MIDI bank" "$log" 2>/dev/null; do
  i=$((i + 1)); [ $i -lt 600 ] || { cat "$work/out" "$log"; fail "the installed program never loaded its bank"; }
  kill -0 "$program_pid" 2>/dev/null || { cat "$work/out" "$log"; fail "the installed program ended"; }
  sleep 0.1
done
grep -q "General-MIDI bank loaded" "$log" || { cat "$log"; fail "the bank did not load"; }
echo "installed and tried: ok"
