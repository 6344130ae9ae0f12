// Offline rendering of an audition: the notes engine_audition takes, played
// on channel 63 on a pack instrument slot or a General MIDI program, through
// the engine on the fake output device into a WAV file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "tools/render/offline_output.h"
#include "tools/render/pack_sounds.h"

namespace chordova::render {

struct AuditionRenderOptions {
  std::uint32_t sample_rate = 48000;
  std::uint32_t buffer_frames = 256;
  float volume = 1.0f;
  bool pcm16 = false;
  std::optional<double> seconds;  // default: the last note's end plus 1 s
  std::vector<PackInstrumentRef> slots;  // slot n plays slots[n]
  std::optional<PackInstrumentRef> tone;  // a pack tone the audition channel plays through
  // The bank of a program target; without one a plain sine stand-in plays.
  std::optional<std::filesystem::path> soundfont;
};

// `text` is engine_audition's arguments: {"notes": [...], "target": {...}}.
base::Expected<RenderReport, std::string> render_audition(std::string_view text, const AuditionRenderOptions& options,
                                                          const std::filesystem::path& wav);

}  // namespace chordova::render
