#!/usr/bin/env bash
# Builds the pack fuzz targets with clang and runs them for a bounded time
# (seconds, default 60, shared between the targets). Exits non-zero when a
# fuzzer finds a crash; the input is left in artifacts/.
set -euo pipefail
seconds="${1:-60}"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${FUZZ_BUILD:-$repo/build/fuzz-packs}"
CC=clang CXX=clang++ cmake -S "$repo/packs/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
mkdir -p "$build/artifacts"

# Seeds: small manifests and SFZ texts, and real sample files from Debian's
# packages, each behind the byte that picks its decoder.
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds/fuzz_pack_manifest" "$seeds/fuzz_sfz" "$seeds/fuzz_sample_decoders"
printf '%s' '{"format": 1, "id": "p", "name": "N", "version": "1", "licence": "L", "credits": ["a"],
 "instruments": [{"id": "g", "name": "G", "role": "electric", "sfz": "g.sfz", "uses": ["clean"]}],
 "tones": [{"id": "t", "name": "T", "use": "crunch", "amp": null, "eq": {"low": 1}, "reverb": {"mix": 0.5}}]}' \
  > "$seeds/fuzz_pack_manifest/full.json"
printf '%s' '{"format": 2}' > "$seeds/fuzz_pack_manifest/format2.json"
printf '%s\n' '#include "a.sfzh"' '#define $v 3' '<control> default_path=s\' \
  '<global> volume=-$v <group> hikey=c5 lorand=0.5 // comment' \
  '<region> sample=Clean Guitar/C4.wav key=c#4 loop_mode=loop_continuous loopstart=1 loopend=9 /* x */' \
  '<region> sample=b.wav locc102=3 hicc104=100 seq_length=2 seq_position=0 trigger=release' > "$seeds/fuzz_sfz/a.sfz"
printf '%s\n' '#include "self.sfzh"' > "$seeds/fuzz_sfz/self.sfz"
printf '%s\n' '#include "wide.sfzh"' > "$seeds/fuzz_sfz/wide.sfz"
seed_sample() {  # picker byte, file
  [ -f "$2" ] || return 0
  { printf "\\x$1"; head -c 65000 "$2"; } > "$seeds/fuzz_sample_decoders/$(basename "$2").$1"
}
seed_sample 00 "/usr/share/hydrogen/data/drumkits/Audiophob/124382__cubix__8bit-snare.wav"
seed_sample 00 "/usr/share/hydrogen/data/drumkits/Audiophob/116973__cbeeching__hat-light.wav"
seed_sample 01 "$(ls /usr/share/hydrogen/data/drumkits/rumpf_kit_z01_h2/*.flac 2>/dev/null | head -n 1)"
seed_sample 01 "/usr/share/sonic-pi/samples/elec_tick.flac"
seed_sample 02 "/usr/share/sounds/freedesktop/stereo/bell.oga"
seed_sample 02 "/usr/share/sounds/freedesktop/stereo/message.oga"

export LSAN_OPTIONS="suppressions=$repo/packs/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
cd "$build"
targets=(fuzz_pack_manifest fuzz_sfz fuzz_sample_decoders)
share=$(( (seconds + ${#targets[@]} - 1) / ${#targets[@]} ))
for target in "${targets[@]}"; do
  corpus="$build/corpus-$target"
  mkdir -p "$corpus"
  ./"$target" -max_total_time="$share" -max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=20 \
    -artifact_prefix="$build/artifacts/$target-" "$corpus" "$seeds/$target"
done
