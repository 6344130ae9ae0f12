// The synthesizer banks the engine benchmarks time: the sine stand-in, and
// the SoundFont at `path` when it loads (otherwise a note says why not).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/general_midi.h"
#include "engine/soundfont_synth.h"

namespace chordova::bench {

struct Bank {
  std::string name;
  std::shared_ptr<const engine::SynthesizerSource> source;
};

// `soundfont_name` names the SoundFont bank in the tables.
inline std::vector<Bank> load_banks(const char* path, std::string soundfont_name) {
  std::vector<Bank> banks{{"sine stand-in", std::make_shared<engine::RecordingSynthesizerSource>()}};
  if (auto loaded = engine::load_soundfont_source(path)) {
    banks.push_back({std::move(soundfont_name), *loaded});
  } else {
    std::printf("(no SoundFont figures: %s)\n", loaded.error().c_str());
  }
  return banks;
}

}  // namespace chordova::bench
