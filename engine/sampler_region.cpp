// Building the sampler from loaded instruments, and choosing a region for a note.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "engine/pack_sampler.h"

namespace chordova::engine {

// Flattens a loaded region into the sampler's own form, where the three controller ranges get a
// meaning: cc102 becomes the string range, cc103 the technique range and cc104 the stroke range.
// String and stroke keep a flag saying whether the range was given. Technique has no such flag, so
// choose_region tests its range for every region.
SamplerRegion to_sampler_region(const packs::LoadedRegion& r) noexcept {
  SamplerRegion s;
  s.sample = static_cast<std::uint32_t>(r.sample);
  s.loop = r.loops ? 1 : 0;
  s.loop_start = r.loop_start;
  s.loop_end = r.loop_end;
  s.offset = r.offset;
  s.tune = r.tune;
  s.gain = r.gain;
  s.release = r.release;
  s.technique_low = r.cc103_low;
  s.technique_high = r.cc103_high;
  s.has_string = r.cc102.present;
  s.string_low = r.cc102.low;
  s.string_high = r.cc102.high;
  s.has_stroke = r.cc104.present;
  s.stroke_low = r.cc104.low;
  s.stroke_high = r.cc104.high;
  s.trigger = r.release_trigger ? 1 : 0;
  s.key_low = r.lokey;
  s.key_high = r.hikey;
  s.root = r.pitch_keycenter;
  s.velocity_low = r.lovel;
  s.velocity_high = r.hivel;
  s.sequence_length = r.seq_length;
  s.sequence_position = r.seq_position;
  return s;
}

// Instruments keep their positions, because a channel's instrument number indexes this list. A
// null entry therefore becomes an instrument without regions, for which choose_region returns null
// and no voice starts.
std::unique_ptr<PackSampler> sampler_new(std::vector<std::shared_ptr<const packs::LoadedInstrument>> instruments,
                                         std::vector<ChannelChain> chains, std::uint32_t rate) {
  std::vector<SamplerInstrument> built;
  built.reserve(instruments.size());
  for (auto& source : instruments) {
    SamplerInstrument inst;
    if (source) {
      for (const auto& r : source->regions) {
        // A region naming a sample that is not there could never play safely.
        if (r.sample < source->samples.size()) inst.regions.push_back(to_sampler_region(r));
      }
      // A key map also changes playback: choose_region then insists on the key range, and
      // start_voice stops transposing by the distance to the root. Keys that are not playable, or
      // are above 127, map to -1.
      if (source->drum_keys) {
        inst.has_key_map = true;
        for (std::size_t k = 0; k < 128; ++k) {
          const packs::DrumKey& d = (*source->drum_keys)[k];
          inst.key_map[k] = d.playable && d.key < 128 ? static_cast<std::int16_t>(d.key) : std::int16_t{-1};
        }
      }
    }
    // Moved last, since the loops above still read through the pointer. The instrument must hold
    // on to it, because voices read their sample frames from this source while they sound.
    inst.source = std::move(source);
    built.push_back(std::move(inst));
  }
  return std::make_unique<PackSampler>(std::move(built), std::move(chains), rate);
}

// The rate is raised to at least 1 for the strips and the member alike, because voice steps and
// the render clock divide by it.
PackSampler::PackSampler(std::vector<SamplerInstrument> instruments, std::vector<ChannelChain> chains,
                         std::uint32_t rate)
    : instruments_(std::move(instruments)),
      strips_(build_strips(std::move(chains), std::max<std::uint32_t>(1, rate))),
      rate_(std::max<std::uint32_t>(1, rate)) {}

namespace {

bool contains(std::uint8_t low, std::uint8_t high, unsigned v) noexcept { return v >= low && v <= high; }

// How far v lies outside the range, 0 inside it: 85 against 60..80 gives 5.
unsigned distance(std::uint8_t low, std::uint8_t high, unsigned v) noexcept {
  if (v < low) return low - v;
  if (v > high) return v - high;
  return 0;
}

unsigned string_distance(const SamplerRegion& r, std::uint8_t s) noexcept {
  if (s == 0) return 0;
  if (!r.has_string) return 1;
  if (contains(r.string_low, r.string_high, s)) return 0;
  return std::min(255u, 2 + distance(r.string_low, r.string_high, s));
}

// Tells whether two regions are alternates of one sound for the round robin. Key range, sample and
// sequence position are left out of the comparison, so members may differ in those.
bool same_group(const SamplerRegion& a, const SamplerRegion& b) noexcept {
  return a.root == b.root && a.velocity_low == b.velocity_low && a.velocity_high == b.velocity_high &&
         a.has_string == b.has_string && a.string_low == b.string_low && a.string_high == b.string_high &&
         a.technique_low == b.technique_low && a.technique_high == b.technique_high &&
         a.has_stroke == b.has_stroke && a.stroke_low == b.stroke_low && a.stroke_high == b.stroke_high &&
         a.trigger == b.trigger;
}

// The velocity at which note_on applies no velocity scaling. A range that contains 79 uses 79,
// then 47 and 95 are tried in that order, and the midpoint is the last resort: 1..127 gives 79,
// 1..60 gives 47, 80..127 gives 95 and 100..127 gives 113.
int reference_velocity(const SamplerRegion& r) noexcept {
  const int lo = r.velocity_low;
  const int hi = std::max<int>(lo, r.velocity_high);
  if (lo < 80 && hi >= 79) return 79;
  if (lo < 48 && hi >= 47) return 47;
  if (lo < 96 && hi >= 95) return 95;
  return (lo + hi) / 2;
}

}  // namespace

const SamplerRegion* PackSampler::choose_region(const SamplerInstrument& inst, std::uint8_t note,
                                                std::uint8_t string, std::uint8_t& technique,
                                                std::uint8_t velocity, bool stroke, bool& fallback) noexcept {
  // Release regions never qualify here. The key range is binding only with a key map; otherwise it
  // is just a preference in the tuple below, so a note outside all ranges still finds a region to
  // transpose.
  auto candidate = [&](const SamplerRegion& r, std::uint8_t t) {
    return r.trigger == 0 && contains(r.technique_low, r.technique_high, t) &&
           (!inst.has_key_map || contains(r.key_low, r.key_high, note));
  };
  fallback = false;
  bool any = std::any_of(inst.regions.begin(), inst.regions.end(),
                         [&](const SamplerRegion& r) { return candidate(r, technique); });
  // Nothing covers the requested technique, so technique 0 stands in. The caller's variable is
  // overwritten, and fallback tells start_voice to imitate the missing technique with a filter.
  if (!any) {
    fallback = technique != 0;
    technique = 0;
    any = std::any_of(inst.regions.begin(), inst.regions.end(),
                      [&](const SamplerRegion& r) { return candidate(r, 0); });
    if (!any) return nullptr;
  }
  // Narrow by string distance, then velocity distance, then the tuple; earliest wins ties.
  unsigned best_string = 256;
  for (const auto& r : inst.regions) {
    if (candidate(r, technique)) best_string = std::min(best_string, string_distance(r, string));
  }
  // Velocity is compared only among regions that tied on string, so a better string match wins
  // even when its velocity layer is further off.
  unsigned best_velocity = 256;
  for (const auto& r : inst.regions) {
    if (candidate(r, technique) && string_distance(r, string) == best_string) {
      best_velocity = std::min(best_velocity, distance(r.velocity_low, r.velocity_high, velocity));
    }
  }
  const unsigned a = stroke ? 1 : 0;
  const SamplerRegion* winner = nullptr;
  std::tuple<int, int, int, int, int> best{};
  for (const auto& r : inst.regions) {
    if (!candidate(r, technique) || string_distance(r, string) != best_string ||
        distance(r.velocity_low, r.velocity_high, velocity) != best_velocity) {
      continue;
    }
    // Compared left to right: inside the key range, nearest root, matching stroke, lower root,
    // lower sequence position. For note 61 with roots 60 and 62, both one semitone away and
    // otherwise equal, root 60 wins.
    const std::tuple<int, int, int, int, int> key{
        contains(r.key_low, r.key_high, note) ? 0 : 1, std::abs(int{note} - int{r.root}),
        r.has_stroke && !contains(r.stroke_low, r.stroke_high, a) ? 1 : 0, r.root, r.sequence_position};
    if (winner == nullptr || key < best) {
      winner = &r;
      best = key;
    }
  }
  if (winner == nullptr || winner->sequence_length < 2) return winner;
  // Mixes the group's properties into a counter slot. Without a stroke range 2 is used, which
  // keeps such groups apart from strokes 0 and 1. Groups that land on the same slot share a
  // counter, which shifts their order but still gives a position within the sequence.
  const unsigned key = (winner->has_string ? winner->string_low * 4u : 0u) + winner->root * 32u +
                       (winner->has_stroke ? winner->stroke_low : 2u);
  const unsigned slot = (key * 131u + winner->velocity_low * 7u + winner->technique_low) % kRoundRobinSlots;
  const std::uint8_t c = round_robin_[slot]++;
  // Sequence positions count from 1: with length 3, counts 0, 1, 2, 3 give positions 1, 2, 3, 1.
  // If the group has no region at that position, the winner itself is played.
  const unsigned wanted = c % winner->sequence_length + 1u;
  for (const auto& r : inst.regions) {
    if (r.sequence_position == wanted && same_group(r, *winner)) return &r;
  }
  return winner;
}

void PackSampler::note_on(const VoiceStart& start, std::uint8_t velocity, bool stroke) noexcept {
  const SamplerChannel& ch = channels_[start.channel % kChannels];
  if (!ch.has_instrument || ch.instrument >= instruments_.size()) return;
  const SamplerInstrument& inst = instruments_[ch.instrument];
  std::uint8_t technique = start.technique;
  bool fallback = false;
  const SamplerRegion* region = choose_region(inst, start.note, start.string, technique, velocity, stroke, fallback);
  if (region == nullptr) return;
  // Each 16 velocity steps from the reference multiply the level by 2.15: with reference 79,
  // velocity 95 gives 2.15 and velocity 63 about 0.47.
  const double level = std::pow(2.15, (int{velocity} - reference_velocity(*region)) / 16.0);
  const float gain = static_cast<float>(level * 0.5 * region->gain * start.gain);
  // The filter and the pitch rule look at the requested technique.
  start_voice(start, inst, ch.instrument, *region, start.technique, fallback, gain);
}

// Picks among release regions only, ignoring velocity and key range: first one that does not
// contradict the string, then the nearest root. A region without a string range, or string 0,
// counts as no contradiction.
void PackSampler::start_release_sound(std::uint8_t channel, std::uint8_t note, std::uint8_t string) noexcept {
  const SamplerChannel& ch = channels_[channel % kChannels];
  if (!ch.has_instrument || ch.instrument >= instruments_.size()) return;
  const SamplerInstrument& inst = instruments_[ch.instrument];
  const SamplerRegion* winner = nullptr;
  std::pair<int, int> best{};
  for (const auto& r : inst.regions) {
    if (r.trigger != 1) continue;
    const std::pair<int, int> key{
        string != 0 && r.has_string && !contains(r.string_low, r.string_high, string) ? 1 : 0,
        std::abs(int{r.root} - int{note})};
    if (winner == nullptr || key < best) {
      winner = &r;
      best = key;
    }
  }
  if (winner == nullptr) return;
  VoiceStart v;
  v.channel = channel;
  v.note = note;
  v.string = string;
  // With technique 7 and no fallback, start_voice plays the sample untransposed.
  v.technique = 7;
  // A negative id lets choke_string pass over this voice when asked for voices with an id only.
  v.pluck_id = -1;
  start_voice(v, inst, ch.instrument, *winner, 7, false, winner->gain * 0.5f);
}

}  // namespace chordova::engine
