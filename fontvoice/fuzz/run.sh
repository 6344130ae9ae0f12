#!/usr/bin/env bash
# Builds the bank fuzz targets with clang and runs them for a bounded time
# (seconds, default 60, shared between the reader and the player). Exits
# non-zero when a fuzzer finds a crash; the input is left in artifacts/.
set -euo pipefail
seconds="${1:-60}"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${FUZZ_BUILD:-$repo/build/fuzz-fontvoice}"
CC=clang CXX=clang++ cmake -S "$repo/fontvoice/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
corpus="$build/corpus"
mkdir -p "$corpus" "$build/artifacts"
"$build/fuzz_bank_seeds" "$corpus"
cd "$build"
half=$(( (seconds + 1) / 2 ))
for target in fuzz_bank_reader fuzz_bank_player; do
  mkdir -p "$corpus-$target"
  ./"$target" -max_total_time="$half" -max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -artifact_prefix="$build/artifacts/$target-" "$corpus-$target" "$corpus"
done
