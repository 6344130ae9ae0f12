#!/usr/bin/env bash
# Bundles the tab fuzzer and runs it for a bounded time (seconds, default 60)
# with a fixed seed (SEED, default 1). Exits non-zero when an input hangs,
# exhausts memory or fails unforeseen; its recipe is left in build/tab-fuzz/found.
set -euo pipefail
seconds="${1:-60}"
repo="$(cd "$(dirname "$0")/../../.." && pwd)"
out="${FUZZ_BUILD:-$repo/build/tab-fuzz}"
testdata="${CHORDOVA_TESTDATA_DIR:-$repo/../shared/testdata}"
cd "$repo/ui"
CHORDOVA_FUZZ_OUT="$out" npm exec --no-install -- vite build --config tools/tab-fuzz/vite.config.mjs
node "$out/tab_fuzz.mjs" --testdata "$testdata/guitarpro" --seed "${SEED:-1}" --seconds "$seconds" --save "$out/found" --fail
