// The click and drum voice bank: the built-in samples at the engine's rate,
// 64 one-shot voice slots, the release length and the click gain ramp; and
// the drum fallback map from General MIDI drum keys to built-in drums.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/built_in_samples.h"
#include "engine/gain_ramp.h"

namespace chordova::engine {

enum class ClickSample : std::uint8_t {
  AccentClick = 0,
  Click = 1,
  Kick = 2,
  Snare = 3,
  ClosedHat = 4,
  OpenHat = 5,
  Crash = 6,
};

inline constexpr std::array<float, kBuiltInSampleCount> kSampleGains{
    0.7855364f, 0.7855364f, 0.4724410f, 0.4724410f, 0.4724410f, 0.4724410f, 0.2598425f};
inline constexpr std::array<std::uint8_t, 5> kBuiltInDrumKeys{36, 38, 42, 46, 49};

inline constexpr std::uint64_t kNoRelease = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::size_t kOneShotVoices = 64;

struct OneShotVoice {
  std::uint64_t start = 0;
  std::uint64_t release = kNoRelease;
  double level = 0;
  double release_step = 0;
  double gain = 0;
  std::uint8_t sample = 0;
  std::uint8_t active = 0;
  std::uint8_t releasing = 0;
};

struct VoiceBank {
  std::array<std::vector<float>, kBuiltInSampleCount> samples;
  std::array<OneShotVoice, kOneShotVoices> voices{};
  double release_length = 1;
  GainRamp click_gain;
  std::uint32_t click_ramp_length = 1;
};

// Samples resampled linearly from their own rate to `rate`.
VoiceBank build_voice_bank(double rate);
VoiceBank build_voice_bank(double rate, const std::vector<BuiltInSample>& decoded);

// Starts a voice in the first free slot, stealing the earliest-started one
// when all are busy; returns the slot.
std::size_t start_voice(VoiceBank& bank, std::uint64_t start, std::uint8_t sample, float gain) noexcept;

// Sets the release frame of every active voice to `frame` (an earlier one stays).
void release_voices(VoiceBank& bank, std::uint64_t frame) noexcept;

struct DrumSubstitute {
  std::uint8_t key;
  std::uint8_t count;
  std::array<std::uint8_t, 5> substitutes;
};

// General MIDI drum keys and their substitutes in order of preference; the
// pack side uses the same table for kits that lack a key.
std::span<const DrumSubstitute> drum_substitute_table() noexcept;

struct FallbackEntry {
  std::uint8_t present = 0;
  std::uint8_t key = 0;  // 36, 38, 42, 46 or 49
};
using DrumFallbackMap = std::array<FallbackEntry, 128>;

DrumFallbackMap build_drum_fallback_map() noexcept;

// The built-in sample that plays built-in key 36, 38, 42, 46 or 49.
std::uint8_t sample_for_drum_key(std::uint8_t built_in_key) noexcept;

}  // namespace chordova::engine
