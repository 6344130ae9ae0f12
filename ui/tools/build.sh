#!/bin/sh
# Builds the interface into <out> and writes the asset table source <cpp>.
#   build.sh <ui source folder> <out folder> <generated .cpp>
set -eu
src=$1 out=$2 cpp=$3
cd "$src"
if [ ! -d node_modules ]; then
  # Two build trees may get here at once; one installs, the other waits.
  flock "${TMPDIR:-/tmp}/chordova-ui-npm-ci.lock" \
    sh -c '[ -d node_modules ] || npm ci --no-audit --no-fund </dev/null'
fi
CHORDOVA_UI_OUT="$out" npx --no-install vite build --logLevel warn </dev/null
node tools/embed-assets.mjs "$out" "$cpp"
