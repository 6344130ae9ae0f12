#!/usr/bin/env bash
# Builds the amp-model fuzz target with clang and runs it for a bounded time
# (seconds, default 60). Exits non-zero when the fuzzer finds a crash; the
# input is left in artifacts/.
set -euo pipefail
seconds="${1:-60}"
repo="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${FUZZ_BUILD:-$repo/build/fuzz-nam}"
CC=clang CXX=clang++ cmake -S "$repo/engine/namshim/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
mkdir -p "$build/artifacts"

# Seeds: the small reference models and the small examples, and a few made
# here for the containers and the refusals.
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
testdata="${CHORDOVA_TESTDATA_DIR:-$repo/../shared/testdata}/nam"
for f in "$testdata"/reference/models/{wavenet_small,wavenet_condition_dsp,lstm_2x8,convnet,linear,slimmable_container}.nam \
         "$testdata"/{lstm,wavenet,slimmable_wavenet}.nam; do
  if [ -f "$f" ]; then cp "$f" "$seeds/"; fi
done
# The newer file shapes.
cp "$repo"/engine/namshim/testdata/*.nam "$seeds/"
printf '%s' '{"version":"0.5.4","architecture":"Sequential","config":{"models":[{"version":"0.5.4","architecture":"Linear","config":{"receptive_field":2,"bias":true},"weights":[0.5,0.25,0.1]}]},"weights":[],"sample_rate":44100}' > "$seeds/sequential.nam"
printf '%s' '{"version":"0.5.4","architecture":"LSTM","config":{"num_layers":1,"input_size":1,"hidden_size":1,"out_channels":2},"weights":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}' > "$seeds/lstm_stereo.nam"
printf '%s' '{"version":"0.5.4","architecture":"ConvNet","config":{"channels":1,"dilations":[1],"batchnorm":true,"activation":"ReLU"},"weights":[1,1,0,1,1,0,1e-5,1,0]}' > "$seeds/convnet_bn.nam"

cd "$build"
corpus="$build/corpus-fuzz_nam_create"
mkdir -p "$corpus"
./fuzz_nam_create -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=20 \
  -artifact_prefix="$build/artifacts/fuzz_nam_create-" "$corpus" "$seeds"
