// Offline rendering of plucks through a tone chain: a made pluck sample on a
// pack sampler whose channel carries an amp model and a made cabinet,
// rendered buffer by buffer into a WAV file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.h"
#include "tools/render/offline_output.h"

namespace chordova::render {

struct ToneRenderOptions {
  std::uint32_t sample_rate = 48000;
  std::uint32_t buffer_frames = 256;
  double seconds = 6;
  bool pcm16 = false;
  float input_db = 0, output_db = -6;
  float reverb_mix = 0.2f, reverb_size = 0.5f;
  std::optional<std::filesystem::path> model;  // an amp model's JSON; none: cabinet only
};

// The made cabinet: 0.1 s of decaying, darkened noise at 48 kHz (the chain
// resamples it to other rates).
std::vector<float> made_cabinet();

base::Expected<RenderReport, std::string> render_tone(const ToneRenderOptions& options,
                                                      const std::filesystem::path& wav);

}  // namespace chordova::render
