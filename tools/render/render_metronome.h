// Offline rendering of the engine's free metronome (clicks or a drum groove)
// on the fake output device into a WAV file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "engine/engine_command.h"
#include "tools/render/offline_output.h"
#include "tools/render/pack_sounds.h"

namespace chordova::render {

// The engine's starting settings, without the count-in.
inline engine::MetronomeParams without_count_in() {
  engine::MetronomeParams p;
  p.count_in = 0;
  return p;
}

struct MetronomeRenderOptions {
  std::uint32_t sample_rate = 48000;
  std::uint32_t buffer_frames = 256;
  engine::MetronomeParams params = without_count_in();
  std::uint64_t seed = 1;  // the skip generator's state
  double seconds = 10;
  float volume = 1.0f;
  float click_gain = 1.0f;
  bool pcm16 = false;
  std::optional<PackInstrumentRef> kit;  // the grooves' drum kit; else the built-in samples
};

// Sound kind and index of "click" or a shipped groove id.
struct MetronomeSoundChoice {
  std::uint8_t kind = 0;
  std::uint8_t index = 0;
};
std::optional<MetronomeSoundChoice> metronome_sound(std::string_view name) noexcept;

// The first setting outside the ranges the command side guarantees, as a
// message; nothing when all are usable.
std::optional<std::string> check_metronome_params(const engine::MetronomeParams& params);

base::Expected<RenderReport, std::string> render_metronome(const MetronomeRenderOptions& options,
                                                           const std::filesystem::path& wav);

}  // namespace chordova::render
