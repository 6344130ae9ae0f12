/*
 * Resamples the decoded built-in samples to the engine's rate, hands out and releases one-shot
 * voice slots, and works out which built-in drum stands in for a drum key. The voice functions
 * only edit slot fields in a VoiceBank; they render no audio. A drum key passes through the
 * fallback map to a built-in key, then through sample_for_drum_key to the sample index a voice
 * stores.
 */
#include "engine/voice_bank.h"

#include <algorithm>
#include <cmath>

namespace chordova::engine {

namespace {

// Only the first count entries of a row are meaningful. The rest are zero-filled, and 0 is no
// marker, so readers must stop at count.
constexpr std::array<DrumSubstitute, 24> kSubstitutes{{
    {22, 3, {42, 44, 46}},         {26, 3, {46, 42, 44}},         {35, 1, {36}},
    {36, 1, {35}},                 {37, 2, {38, 40}},             {38, 1, {40}},
    {39, 2, {38, 40}},             {40, 1, {38}},                 {41, 5, {43, 45, 47, 48, 50}},
    {42, 2, {44, 46}},             {43, 5, {41, 45, 47, 48, 50}}, {44, 2, {42, 46}},
    {45, 5, {47, 43, 48, 41, 50}}, {46, 2, {42, 44}},             {47, 5, {45, 48, 50, 43, 41}},
    {48, 5, {50, 47, 45, 43, 41}}, {49, 3, {57, 55, 52}},         {50, 5, {48, 47, 45, 43, 41}},
    {51, 2, {59, 53}},             {52, 3, {57, 49, 55}},         {53, 2, {51, 59}},
    {55, 3, {49, 57, 52}},         {57, 3, {49, 55, 52}},         {59, 2, {51, 53}},
}};

bool is_built_in_key(std::uint8_t key) noexcept {
  return std::find(kBuiltInDrumKeys.begin(), kBuiltInDrumKeys.end(), key) != kBuiltInDrumKeys.end();
}

// The output length is rounded, so 1920 frames at 48000 become 1764 at 44100. The source rate is a
// divisor and must not be 0.
std::vector<float> resample_linear(const std::vector<float>& x, std::uint32_t from, std::uint32_t to) {
  const std::size_t length = x.size();
  if (length == 0) return {};
  if (from == to) return x;
  const auto n = static_cast<std::size_t>(
      std::round(static_cast<double>(length) * static_cast<double>(to) / static_cast<double>(from)));
  std::vector<float> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double p = static_cast<double>(j) * from / to;
    const std::size_t i = std::min(static_cast<std::size_t>(p), length - 1);
    const float f = static_cast<float>(p - static_cast<double>(i));
    // The neighbour index stops at the last frame, so the tail holds its value: doubling two
    // frames gives p = 1.5 for j = 3, which blends x[1] with itself.
    out[j] = f * x[std::min(i + 1, length - 1)] + (1.0f - f) * x[i];
  }
  return out;
}

}  // namespace

VoiceBank build_voice_bank(double rate) { return build_voice_bank(rate, decode_built_in_samples()); }

VoiceBank build_voice_bank(double rate, const std::vector<BuiltInSample>& decoded) {
  VoiceBank bank;
  // NaN passes through std::clamp unchanged, and converting it or an out-of-range value to an
  // integer is undefined, so both are handled before the cast.
  const double clamped = std::isnan(rate) ? 0.0 : std::clamp(rate, 0.0, 4294967295.0);
  const auto target = static_cast<std::uint32_t>(clamped);
  for (std::size_t i = 0; i < decoded.size() && i < bank.samples.size(); ++i) {
    bank.samples[i] = target == 0 ? std::vector<float>{} : resample_linear(decoded[i].frames, decoded[i].sample_rate, target);
  }
  // In fractional frames and at least one: 4 ms is 192 at 48000 and 176.4 at 44100.
  bank.release_length = std::max(0.004 * rate, 1.0);
  bank.click_gain = GainRamp::at(1.0f);
  bank.click_ramp_length = std::max<std::uint32_t>(1, frames_for(rate, 0.005));
  return bank;
}

std::size_t start_voice(VoiceBank& bank, std::uint64_t start, std::uint8_t sample, float gain) noexcept {
  // The slot count stands for "no free slot found" until the search succeeds.
  std::size_t slot = bank.voices.size();
  for (std::size_t i = 0; i < bank.voices.size(); ++i) {
    if (bank.voices[i].active != 1) {
      slot = i;
      break;
    }
  }
  if (slot == bank.voices.size()) {
    slot = 0;
    for (std::size_t i = 1; i < bank.voices.size(); ++i) {
      // The strict comparison keeps the lowest slot when starts are equal.
      if (bank.voices[i].start < bank.voices[slot].start) slot = i;
    }
  }
  OneShotVoice& v = bank.voices[slot];
  // Every field is rewritten because a stolen slot may still carry its old release state.
  v.start = start;
  v.release = kNoRelease;
  v.level = 1.0;
  v.release_step = 0;
  v.gain = static_cast<double>(gain * kSampleGains[sample % kBuiltInSampleCount]);
  v.sample = sample;
  v.active = 1;
  v.releasing = 0;
  return slot;
}

void release_voices(VoiceBank& bank, std::uint64_t frame) noexcept {
  for (OneShotVoice& v : bank.voices) {
    // kNoRelease is the largest value, so the first release replaces it; after 500, a call with
    // 300 moves it to 300 and one with 700 changes nothing.
    if (v.active == 1) v.release = std::min(v.release, frame);
  }
}

std::span<const DrumSubstitute> drum_substitute_table() noexcept { return kSubstitutes; }

DrumFallbackMap build_drum_fallback_map() noexcept {
  DrumFallbackMap map{};
  for (std::uint8_t key : kBuiltInDrumKeys) map[key] = {1, key};
  for (const DrumSubstitute& row : kSubstitutes) {
    // Built-in keys were mapped to themselves above, so their own rows must not redirect them.
    if (map[row.key].present) continue;
    for (std::uint8_t i = 0; i < row.count; ++i) {
      // Key 52 lists 57, 49, 55: 57 is not built in, so 49 is taken. Key 41 lists no built-in key
      // and stays absent.
      if (is_built_in_key(row.substitutes[i])) {
        map[row.key] = {1, row.substitutes[i]};
        break;
      }
    }
  }
  return map;
}

std::uint8_t sample_for_drum_key(std::uint8_t built_in_key) noexcept {
  switch (built_in_key) {
    case 36: return static_cast<std::uint8_t>(ClickSample::Kick);
    case 38: return static_cast<std::uint8_t>(ClickSample::Snare);
    case 42: return static_cast<std::uint8_t>(ClickSample::ClosedHat);
    case 46: return static_cast<std::uint8_t>(ClickSample::OpenHat);
    // Takes 49 but also any other key, including the 0 of an absent map entry, so check present
    // before calling.
    default: return static_cast<std::uint8_t>(ClickSample::Crash);
  }
}

}  // namespace chordova::engine
