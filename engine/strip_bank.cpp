/*
 * Runs each channel's voices through its tone chain, mixes the result onto the stereo bus and
 * feeds one reverb shared by the channels. A strip goes from idle to sounding when a voice starts,
 * and back to idle once its tail has run out; a release takes it through fading and flushing
 * instead. The calls that start and release only set state, which render_strips acts on and
 * advances once per buffer. The reverb keeps its own countdown and fade, so it can outlast the
 * strips that fed it.
 */
#include "engine/strip_bank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace chordova::engine {

namespace {

// Four milliseconds in frames: 192 at 48000, 176 at 44100. At least 1, since render_strips divides
// by it.
std::uint64_t fade_frames(std::uint32_t rate) noexcept {
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::round(0.004 * rate)));
}

// Only a sounding strip starts a fade. One already fading keeps its start and can only get
// shorter, so a second stop never makes it louder; idle and flushing strips are left alone.
void release_strip(Strip& s, std::uint64_t offset, std::uint64_t fade) noexcept {
  if (!s.chain) return;
  if (s.state == StripState::sounding) {
    s.state = StripState::fading;
    s.fade_start = offset;
    s.value = fade;
  } else if (s.state == StripState::fading) {
    s.value = std::min(s.value, fade);
  }
}

// Advances the tail state for a buffer of n frames; true when a fade ended.
bool advance_tail(Strip& s, bool rendered, std::uint64_t n) noexcept {
  switch (s.state) {
    case StripState::idle:
      return false;
    case StripState::sounding:
      // Voices in this buffer restart the full tail; without them it runs down. A tail of 5412 in
      // buffers of 512 leaves 292 after ten, so the eleventh ends it.
      if (rendered) {
        s.value = s.chain->tail;
      } else {
        if (s.value <= n) s.state = StripState::idle;
        s.value = s.value > n ? s.value - n : 0;
      }
      return false;
    case StripState::fading: {
      // The part of the fade that falls in this buffer. A start at 400 of 512 uses 112 frames of
      // 192, and the other 80 continue from frame 0 of the next buffer.
      const std::uint64_t e = s.fade_start > n ? 0 : n - s.fade_start;
      if (s.value > e) {
        s.fade_start = 0;
        s.value -= e;
        return false;
      }
      s.state = StripState::flushing;
      s.value = s.chain->tail;
      return true;
    }
    case StripState::flushing:
      if (s.value <= n) s.state = StripState::idle;
      s.value = s.value > n ? s.value - n : 0;
      return false;
  }
  return false;
}

void render_reverb(StripBank& bank, float* left, float* right, std::size_t n) noexcept {
  // NaN compares unequal to 0 and so counts as input.
  const bool fed = std::any_of(bank.send.begin(), bank.send.begin() + static_cast<std::ptrdiff_t>(n),
                               [](float v) { return !(v == 0.0f); });
  // Any input restarts the countdown; with none and the countdown at zero, the reverb is skipped
  // altogether.
  if (fed) {
    bank.reverb_countdown = bank.reverb_tail;
  } else if (bank.reverb_countdown == 0) {
    return;
  }
  ReverbFade& fade = bank.reverb_fade;
  for (std::size_t j = 0; j < n; ++j) {
    float gain = 1;
    if (fade.delay > 0) {
      --fade.delay;
    } else if (fade.length > 0) {
      if (fade.left == 0) {
        // The fade has run out: the reverb is silent until a strip feeds it again.
        clear_reverb(bank.left);
        clear_reverb(bank.right);
        fade = {};
        bank.reverb_countdown = 0;
        return;
      }
      // Counting down before dividing makes the first faded frame 191/192 and the last exactly 0.
      --fade.left;
      gain = static_cast<float>(fade.left) / static_cast<float>(fade.length);
    }
    const float x = bank.send[j] * 0.015f;
    left[j] += reverb_process(bank.left, x, bank.feedback) * gain;
    right[j] += reverb_process(bank.right, x, bank.feedback) * gain;
  }
  bank.reverb_countdown = bank.reverb_countdown > n ? bank.reverb_countdown - n : 0;
  // What is still in the lines is dropped, so the next sound starts from an empty reverb with no
  // old fade.
  if (bank.reverb_countdown == 0) {
    clear_reverb(bank.left);
    clear_reverb(bank.right);
    fade = {};
  }
}

}  // namespace

ChannelGains channel_gains(const StripLevel& level) noexcept {
  const double e = level.expression * static_cast<double>(level.volume) / 127.0 / 127.0;
  const double gain = e * e;
  // Pan 0 is all left and 127 all right; 64 with volume 100 and expression 127 gives about 0.436
  // and 0.441.
  const double angle = level.pan / 127.0 * std::numbers::pi / 2;
  return {static_cast<float>(gain * std::cos(angle)), static_cast<float>(gain * std::sin(angle))};
}

StripBank build_strips(std::vector<ChannelChain> chains, std::uint32_t rate) {
  StripBank bank;
  bank.rate = std::max<std::uint32_t>(1, rate);
  for (auto& [channel, chain] : chains) {
    if (channel < static_cast<std::uint32_t>(kChannels) && chain) bank.strips[channel].chain = std::move(chain);
  }
  float largest = 0;
  for (Strip& s : bank.strips) {
    if (!s.chain) continue;
    s.buffer.assign(kStripFrames, 0.0f);
    const float size = s.chain->tone ? s.chain->tone->reverb_size : 0.0f;
    if (!std::isnan(size)) largest = std::max(largest, size);
  }
  // Feedback stays within 0.7 and 0.98. Below 1 the combs decay, and the logarithm in the tail
  // formula is not zero.
  bank.feedback = 0.7f + 0.28f * std::clamp(largest, 0.0f, 1.0f);
  bank.left = room_reverb_new(0, bank.rate);
  bank.right = room_reverb_new(23, bank.rate);
  std::size_t longest = 0;
  for (const auto& c : bank.right.combs) longest = std::max(longest, c.line.size());
  if (longest > 0) {
    // Frames until the longest comb has fallen by 60 dB, a factor of 1000. At feedback 0.7 that
    // takes about 19.4 passes through the line.
    bank.reverb_tail = static_cast<std::uint64_t>(
        std::ceil(-std::log(1000.0) / std::log(static_cast<double>(bank.feedback)) * static_cast<double>(longest)));
  }
  bank.send.assign(kStripFrames, 0.0f);
  return bank;
}

void rebuild_amp_models(StripBank& bank, std::uint32_t rate) {
  std::vector<ChannelChain> chains;
  for (std::uint32_t c = 0; c < static_cast<std::uint32_t>(kChannels); ++c) {
    const Strip& s = bank.strips[c];
    if (!s.chain || !s.chain->tone) continue;
    auto rebuilt = build_tone_chain(s.chain->tone, rate);
    if (rebuilt) chains.emplace_back(c, std::make_shared<ToneChain>(std::move(*rebuilt)));
  }
  // The whole bank is replaced, so every strip starts idle and the reverb empty.
  bank = build_strips(std::move(chains), rate);
}

void strip_voice_started(StripBank& bank, std::uint8_t channel) noexcept {
  Strip& s = bank.strips[channel % kChannels];
  if (!s.chain) return;
  s.state = StripState::sounding;
  s.value = s.chain->tail;
}

void strip_release_channel(StripBank& bank, std::uint8_t channel, std::uint64_t offset) noexcept {
  const std::uint64_t fade = fade_frames(bank.rate);
  const std::size_t c = channel % kChannels;
  release_strip(bank.strips[c], offset, fade);
  // The reverb fades only if this channel alone has fed it; otherwise the stop would cut off other
  // channels' reverb.
  if (bank.reverb_mask == (std::uint64_t{1} << c) && bank.reverb_countdown > 0 && !bank.reverb_fade.set()) {
    bank.reverb_fade = {fade, fade, offset};
  }
}

void strip_release_all(StripBank& bank, std::uint64_t offset) noexcept {
  const std::uint64_t fade = fade_frames(bank.rate);
  for (Strip& s : bank.strips) release_strip(s, offset, fade);
  if (bank.reverb_countdown > 0 && !bank.reverb_fade.set()) bank.reverb_fade = {fade, fade, offset};
}

void render_strips(StripBank& bank, const std::array<StripLevel, kChannels>& levels, float* left, float* right,
                   std::size_t frames) noexcept {
  const std::size_t n = std::min(frames, kStripFrames);
  const double fade = static_cast<double>(fade_frames(bank.rate));
  std::fill_n(bank.send.begin(), n, 0.0f);
  for (std::size_t c = 0; c < static_cast<std::size_t>(kChannels); ++c) {
    Strip& s = bank.strips[c];
    if (!s.chain || s.state == StripState::idle) continue;
    // The state at the buffer's start decides the mixing below, so it is copied before
    // advance_tail changes it.
    const StripState was = s.state;
    const std::uint64_t start = s.fade_start, value = s.value;
    const bool fade_ended = advance_tail(s, (bank.rendered_mask >> c) & 1, n);

    const std::span<float> buffer{s.buffer.data(), n};
    process_tone_chain(*s.chain, buffer);

    if (was != StripState::flushing) {
      const auto [gl, gr] = channel_gains(levels[c]);
      const float mix = s.chain->tone ? s.chain->tone->reverb_mix : 0.0f;
      const float gs = (gl + gr) * std::clamp(mix, 0.0f, 1.0f) * 0.5f;
      if (gs != 0) bank.reverb_mask |= std::uint64_t{1} << c;
      for (std::size_t j = 0; j < n; ++j) {
        float u = s.ramp.value_at(static_cast<std::uint32_t>(j)) * buffer[j];
        if (was == StripState::fading && j >= start) {
          // Doubles keep the difference from wrapping once the fade is over. Dividing by the full
          // length lets a continued fade resume at its level: 80 frames left start at 80/192.
          u *= static_cast<float>(std::max(0.0, static_cast<double>(value) - static_cast<double>(j - start)) / fade);
        }
        left[j] += gl * u;
        right[j] += gr * u;
        bank.send[j] += gs * u;
      }
    }
    // Cleared only now, because the faded frames above still needed the chain's state.
    if (fade_ended) clear_tone_chain(*s.chain);
    // The buffer must be silent when voices next start adding into it.
    if (s.state == StripState::idle) std::fill(buffer.begin(), buffer.end(), 0.0f);
  }
  render_reverb(bank, left, right, n);
  if (bank.reverb_countdown == 0) bank.reverb_mask = 0;
}

}  // namespace chordova::engine
