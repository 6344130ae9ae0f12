// Offline rendering of a song through the real engine on the fake output
// device into a WAV file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/expected.h"
#include "engine/song.h"
#include "tools/render/offline_output.h"
#include "tools/render/pack_sounds.h"

namespace chordova::render {

struct RenderOptions {
  std::uint32_t sample_rate = 48000;
  std::uint32_t buffer_frames = 256;
  std::uint32_t count_in_beats = 0;  // 0: no count-in
  std::optional<double> beat_ms;     // default: one beat at the first tempo
  std::optional<double> lead_ms;     // default: beat_ms
  std::uint64_t at_tick = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> loop;
  std::uint32_t loop_passes = 2;
  double speed = 1.0;
  bool click = false;
  std::uint8_t subdivision = 0;
  float volume = 1.0f;
  float click_gain = 1.0f;
  std::optional<std::uint8_t> drone_note;
  float drone_gain = 0.5f;
  std::optional<double> seconds;  // default: until the song (and loop passes) end
  bool pcm16 = false;
  // A SoundFont bank for the General MIDI channels; without one a plain
  // sine stand-in plays them.
  std::optional<std::filesystem::path> soundfont;
  // Pack instruments for sampled channels (these entries replace the song's
  // own for their channels).
  std::vector<ChannelInstrument> instruments;
};

base::Expected<RenderReport, std::string> render_song(const engine::SongInput& input, const RenderOptions& options,
                                                      const std::filesystem::path& wav);

}  // namespace chordova::render
