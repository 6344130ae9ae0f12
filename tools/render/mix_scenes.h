// The scenes the mix's levels are judged on, rendered offline through the
// engine on the fake device: a fixed phrase for each shipped sound and for
// its General MIDI equivalent, a dense nine-track piece, a chord strum and a
// strummed progression on the reference guitar sound.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace chordova::render {

inline constexpr std::uint32_t kSceneRate = 48000;

enum class Phrase : std::uint8_t { Guitar, Bass, Drums };

// How a phrase sounds: a shipped pack's instrument through one of its tones,
// or a General MIDI program (drums: the General MIDI kit on channel 10).
struct SceneSound {
  std::string label;
  Phrase phrase = Phrase::Guitar;
  std::string pack;  // folder name under the shipped packs; empty: General MIDI
  std::string tone;
  std::uint8_t program = 0;
};

// The shipped sounds and, after them, their General MIDI equivalents.
std::vector<SceneSound> shipped_sounds();
std::vector<SceneSound> general_midi_sounds();

struct SceneRender {
  std::vector<float> samples;  // interleaved stereo at kSceneRate
};

struct SceneFolders {
  std::filesystem::path packs;      // the shipped packs (share/chordova/packs)
  std::filesystem::path soundfont;  // the General MIDI bank
  std::filesystem::path work;       // where the renders are written
};

base::Expected<SceneRender, std::string> render_phrase(const SceneSound& sound, const SceneFolders& folders);
// Nine tracks at once: three guitars, bass and drums on the shipped packs,
// four General MIDI parts, at high velocities.
base::Expected<SceneRender, std::string> render_dense_piece(const SceneFolders& folders);
// An open E chord strummed and left to ring, as the Chords screen auditions it.
base::Expected<SceneRender, std::string> render_strum(const SceneFolders& folders);
// Four chords, four strums a bar each, on the reference guitar sound.
base::Expected<SceneRender, std::string> render_progression(const SceneFolders& folders);

}  // namespace chordova::render
