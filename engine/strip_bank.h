// The sampler's 64 channel strips: a channel whose strip holds a tone chain
// has its voices rendered into the strip's buffer; once per output buffer the
// strips run through their chains onto the bus and into the shared room
// reverb. Built on the control side; render_strips never allocates.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/gain_ramp.h"
#include "engine/room_reverb.h"
#include "engine/song.h"
#include "engine/tone_chain.h"

namespace chordova::engine {

using ChannelChain = std::pair<std::uint32_t, std::shared_ptr<ToneChain>>;

enum class StripState : std::uint8_t { idle = 0, sounding = 1, fading = 2, flushing = 3 };

struct Strip {
  std::shared_ptr<ToneChain> chain;
  std::vector<float> buffer;  // kStripFrames with a chain, else empty
  StripState state = StripState::idle;
  std::uint64_t fade_start = 0;  // frame of the current buffer where a fade starts
  std::uint64_t value = 0;       // frames left of the tail or of the fade
  GainRamp ramp;                 // the channel's gain ramp at the buffer's start
};

struct ReverbFade {
  std::uint64_t left = 0, length = 0, delay = 0;
  bool set() const noexcept { return left != 0 || length != 0 || delay != 0; }
};

struct StripBank {
  std::array<Strip, kChannels> strips;
  RoomReverb left, right;
  std::uint64_t reverb_countdown = 0;
  std::uint64_t reverb_tail = 0;
  ReverbFade reverb_fade;
  float feedback = 0.7f;
  std::vector<float> send;  // kStripFrames
  std::uint64_t rendered_mask = 0;
  std::uint64_t reverb_mask = 0;
  std::uint32_t rate = 1;
};

// What the strips read of a channel when mixing.
struct StripLevel {
  std::uint8_t volume = 100, expression = 127, pan = 64;
};

// A channel's gains to the left and the right: the square of expression
// times volume, spread over a quarter circle by the pan.
struct ChannelGains {
  float left = 0, right = 0;
};
ChannelGains channel_gains(const StripLevel& level) noexcept;

// A pair for channel 64 or more is dropped; a later pair for a channel
// replaces an earlier one.
StripBank build_strips(std::vector<ChannelChain> chains, std::uint32_t rate);

// The same tones built again for a new rate; chains that fail are left out.
void rebuild_amp_models(StripBank& bank, std::uint32_t rate);

// A voice started on the channel: its strip sounds for the chain's tail.
void strip_voice_started(StripBank& bank, std::uint8_t channel) noexcept;
// Fades the channel's strip out from the given frame of the current buffer.
void strip_release_channel(StripBank& bank, std::uint8_t channel, std::uint64_t offset) noexcept;
void strip_release_all(StripBank& bank, std::uint64_t offset) noexcept;

// Runs every strip that is not idle through its chain and mixes it onto
// left and right; then the reverb.
void render_strips(StripBank& bank, const std::array<StripLevel, kChannels>& levels, float* left, float* right,
                   std::size_t frames) noexcept;

}  // namespace chordova::engine
