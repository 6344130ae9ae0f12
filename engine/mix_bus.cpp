// The mix bus: drone, one-shot click and drum voices, the General MIDI
// synthesizers and samplers rendered into the block buffers, and the master
// stage with volume, fixed output gain and peak limiter.
#include <algorithm>
#include <cmath>

#include "engine/engine.h"

namespace chordova::engine {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
// Longest stretch in frames rendered with unchanged channel gains while one of them is moving.
constexpr std::size_t kGainSlice = 64;

void render_drone(Drone& d, float* extras, std::size_t n) noexcept {
  // A closed gate at rest skips the work, and the phase stays where it was.
  if (d.gate.left == 0 && d.gate.target == 0) return;
  for (std::size_t j = 0; j < n; ++j) {
    const auto jj = static_cast<std::uint32_t>(j);
    const double gate = d.gate.value_at(jj);
    const double gain = d.gain.value_at(jj);
    extras[j] += static_cast<float>(std::sin(d.phase) * (gate * 0.15) * gain);
    d.phase += d.increment;
    // One subtraction is enough as long as the increment is below a full turn.
    if (d.phase >= kTwoPi) d.phase -= kTwoPi;
  }
  if (!std::isfinite(d.phase)) d.phase = 0;
  // value_at() counts from the start of the range, so both ramps move on once, after the loop.
  d.gate.advance(n);
  d.gain.advance(n);
}

void render_voices(VoiceBank& bank, float* extras, std::uint64_t first, std::size_t n) noexcept {
  for (OneShotVoice& v : bank.voices) {
    if (v.active != 1) continue;
    // The modulo keeps any stored sample number inside the table.
    const std::vector<float>& sample = bank.samples[v.sample % kBuiltInSampleCount];
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint64_t a = first + j;
      if (a < v.start) continue;
      const std::uint64_t position = a - v.start;
      if (position >= sample.size()) {
        v.active = 0;
        break;
      }
      if (a >= v.release) {
        if (v.releasing == 0) {
          v.releasing = 1;
          // The step is fixed once, from the level at which the release begins, so the fade takes
          // release_length frames whatever that level was.
          v.release_step = v.level / bank.release_length;
        }
        v.level -= v.release_step;
        if (v.level <= 0) {
          v.active = 0;
          break;
        }
      }
      const double click_gain = bank.click_gain.value_at(static_cast<std::uint32_t>(j));
      extras[j] += static_cast<float>(click_gain * (v.level * sample[position] * v.gain));
    }
  }
  // The voices share one gain ramp. Advancing it inside the voice loop would give each voice a
  // different part of the ramp.
  bank.click_gain.advance(n);
}

void render_synth(GeneralMidiSynth& synth, float* left, float* right, std::size_t n) noexcept {
  // With no gain moving, one call renders the whole range.
  if (!synth.any_ramp_moving()) {
    synth.render(left, right, n);
    return;
  }
  for (std::size_t done = 0; done < n;) {
    const std::size_t slice = std::min(kGainSlice, n - done);
    for (std::uint8_t c = 0; c < kChannels; ++c) {
      GainRamp& ramp = synth.channel_gains[c];
      if (!ramp.moving()) continue;
      // The gain a slice gets is the ramp's value at its end. A 240-frame ramp in a 256-frame
      // range has 48 frames left at the fourth slice, so that slice takes the target exactly.
      const float value = slice <= ramp.left ? ramp.current + ramp.step * static_cast<float>(slice) : ramp.target;
      if (Synthesizer* s = synth.for_channel(c)) s->set_channel_gain(c % 16, value);
      ramp.advance(slice);
    }
    synth.render(left + done, right + done, slice);
    done += slice;
  }
}

}  // namespace

// Clicks start a bank voice. A drum hit goes to the sampler kit if one is ready and otherwise
// through the fallback map, where a key without a built-in sample stays silent.
void trigger_hit(Engine& e, std::uint64_t frame, const Hit& hit) noexcept {
  if (hit.kind == HitKind::Click) {
    start_voice(e.mix.bank, frame, hit.click, 1.0f);
    return;
  }
  if (e.drums_ready()) {
    e.drums->midi(0, 0x90, hit.key, hit.velocity);
    return;
  }
  // Must come before the lookup, which uses the key as an index.
  if (hit.key >= 128) return;
  const FallbackEntry entry = e.drum_fallback[hit.key];
  if (entry.present == 0) return;
  if (std::find(kBuiltInDrumKeys.begin(), kBuiltInDrumKeys.end(), entry.key) == kBuiltInDrumKeys.end()) return;
  start_voice(e.mix.bank, frame, sample_for_drum_key(entry.key), static_cast<float>(hit.velocity) / 120.0f);
}

void update_drone_gate(Engine& e) noexcept {
  Drone& d = e.mix.drone;
  const float want = d.on && d.active ? 1.0f : 0.0f;
  // The fade starts just when the target changes, so repeated calls do not prolong it. At 48 kHz
  // it lasts 960 frames, and the lower bound of 1 avoids a ramp of no length.
  if (d.gate.target != want) d.gate.start(want, std::max<std::uint32_t>(1, frames_for(d.rate, 0.02)));
}

void set_drone(Engine& e, std::uint32_t present, float gain, std::uint8_t note) noexcept {
  Drone& d = e.mix.drone;
  if (present != 1) {
    // Pitch and gain are kept, so the drone fades out on its own note.
    d.on = false;
  } else {
    if (note >= 128) return;
    // Note 69 gives 440 Hz and note 57 gives 220 Hz. The phase is left alone, so a change of note
    // makes no jump in the wave.
    d.increment = 440.0 * std::pow(2.0, (note - 69) / 12.0) * kTwoPi / d.rate;
    if (std::isfinite(gain)) {
      const float g = std::clamp(gain, 0.0f, 2.0f);
      // A silent drone can take the new gain at once; a sounding one moves there over 5 ms to
      // avoid a click.
      if (d.gate.target == 0 && !d.gate.moving()) {
        d.gain.set(g);
      } else {
        d.gain.start(g, std::max<std::uint32_t>(1, frames_for(d.rate, 0.005)));
      }
    }
    d.on = true;
  }
  update_drone_gate(e);
}

void render_range(Engine& e, std::uint64_t base, std::uint64_t first, std::uint64_t end,
                  const SongClock& clock) noexcept {
  if (first >= end) return;
  // The mix buffers start at frame `base`: with base 1000, first 1064 and end 1256 the offset is
  // 64 and n is 192.
  const std::size_t offset = first - base;
  const std::size_t n = end - first;
  Mix& mix = e.mix;
  float* extras = mix.extras.data() + offset;
  float* left = mix.left.data() + offset;
  float* right = mix.right.data() + offset;
  std::fill(extras, extras + n, 0.0f);
  render_drone(mix.drone, extras, n);
  render_voices(mix.bank, extras, first, n);
  if (e.synth_ready()) {
    render_synth(*e.synth, left, right, n);
  } else {
    // Clears what an earlier block left, since without a synthesizer nothing else overwrites these
    // buffers before the samplers run.
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
  }
  if (e.instruments_ready()) e.instruments->render_voices(mix.left.data(), mix.right.data(), offset, n, clock);
  if (e.drums_ready()) e.drums->render_voices(mix.left.data(), mix.right.data(), offset, n, SongClock{});
}

void master_stage(Engine& e, float* out, std::size_t frames) noexcept {
  Mix& mix = e.mix;
  const float gain = mix.volume * kOutputGain;
  const std::uint32_t channels = e.channels;
  for (std::size_t j = 0; j < frames; ++j) {
    const float x = mix.extras[j];
    float l = (mix.left[j] + x) * gain;
    float r = (mix.right[j] + x) * gain;
    // A non-finite sample would stick in the limiter for good.
    if (!std::isfinite(l)) {
      l = 0;
      ++mix.non_finite;
    }
    if (!std::isfinite(r)) {
      r = 0;
      ++mix.non_finite;
    }
    // One gain from the louder side is applied to both, which keeps the stereo balance.
    const float g = mix.limiter.gain(std::max(std::fabs(l), std::fabs(r)));
    l *= g;
    r *= g;
    float* frame = out + j * channels;
    if (channels == 1) {
      frame[0] = (l + r) * 0.5f;
    } else {
      frame[0] = l;
      frame[1] = r;
      for (std::uint32_t c = 2; c < channels; ++c) frame[c] = (l + r) * 0.5f;
    }
  }
}

}  // namespace chordova::engine
