// Starting, releasing and ending sampler voices.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/gain_ramp.h"
#include "engine/pack_sampler.h"

namespace chordova::engine {

namespace {

// Second-order low- or high-pass, Q 1/sqrt(2), audio cookbook form.
void set_filter(TechniqueFilter& f, double cutoff, double rate, bool high) noexcept {
  // Keeps the cutoff below half the sample rate, so that w stays under pi and alpha positive; at
  // 44100 the ceiling is 19845 Hz.
  cutoff = std::min(cutoff, 0.45 * rate);
  const double w = 2 * std::numbers::pi * cutoff / rate;
  const double alpha = std::sin(w) / (2 * (1 / std::numbers::sqrt2));
  const double c = std::cos(w);
  // Every coefficient is divided by a0 here, so run_filter needs no division per frame.
  const double a0 = 1 + alpha;
  if (high) {
    f.b0 = (1 + c) / 2 / a0;
    f.b1 = -(1 + c) / a0;
  } else {
    f.b0 = (1 - c) / 2 / a0;
    f.b1 = (1 - c) / a0;
  }
  f.b2 = f.b0;
  f.a1 = -2 * c / a0;
  f.a2 = (1 - alpha) / a0;
  f.on = true;
}

// Used only when the region chosen was not made for the requested technique. It sets both a tone
// filter and a decay, and any technique without a case leaves the filter off, so the voice plays
// plainly.
void set_technique_filter(TechniqueFilter& f, std::uint8_t technique, std::uint8_t note, double rate) noexcept {
  f = TechniqueFilter{};
  const double f0 = 440.0 * std::pow(2.0, (int{note} - 69) / 12.0);
  double time = 0;
  switch (technique) {
    case 1:
      // Follows the note at three times its frequency but not below 400 Hz: note 40 is about 82
      // Hz, so 247 is raised to 400.
      set_filter(f, std::max(3 * f0, 400.0), rate, false);
      f.filtered = 1;
      time = 0.1;
      break;
    case 2:
      set_filter(f, 1200.0, rate, false);
      f.filtered = 1;
      time = 0.012;
      break;
    case 3:
    case 4:
      set_filter(f, std::max(1.0, 2 * f0), rate, true);
      f.filtered = 1;
      // The high-passed signal is added to the untouched one, which lifts the upper part instead
      // of removing the lower.
      f.dry = 1;
      time = 1.0;
      break;
    default:
      return;
  }
  // A per-frame factor that brings the level to 1/e after `time` seconds. render_voice ends the
  // voice once the level is below 0.00001, so this also limits how long it sounds.
  f.decay = std::exp(-1.0 / (time * rate));
}

}  // namespace

std::uint32_t PackSampler::frames_of(double seconds) const noexcept { return frames_for(rate_, seconds); }

void PackSampler::start_voice(const VoiceStart& request, const SamplerInstrument& inst, std::uint8_t instrument,
                              const SamplerRegion& region, std::uint8_t technique, bool fallback,
                              float gain) noexcept {
  const packs::LoadedSample& sample = inst.source->samples[region.sample];
  const std::size_t size = sample.frames.size();
  const std::uint32_t sample_rate = std::max<std::uint32_t>(1, sample.sample_rate);

  double semitones = region.tune / 100.0;
  // Key-mapped instruments play each sample at its own pitch, apart from the region's tuning.
  if (!inst.has_key_map) semitones += int{request.note} - int{region.root};
  // These techniques ignore both transposition and tuning. In a fallback the region belongs to
  // technique 0, so it must still be tuned to the note.
  if (!fallback && (technique == 2 || technique == 7 || technique == 8)) semitones = 0;
  const double ratio = std::pow(2.0, semitones / 12.0);

  const std::uint32_t short_fade = frames_of(128.0 / 44100.0);
  // Starting inside the sample would click, so any nonzero offset gets a fade-in of about 3 ms.
  std::uint32_t fade = region.offset != 0 ? short_fade : 0;
  std::uint32_t release_frames = frames_of(region.release > 0 ? region.release : 0.03);

  std::uint64_t start = region.offset;
  // Skips the attack: finds the loudest frame in the first 50 ms after the offset and starts 15 ms
  // behind it. At 44100 that is a search of 2205 frames and a further 661. Equal peaks resolve to
  // the last one because of the >=.
  if (request.cue == 1 && region.technique_low != 5 && region.technique_low != 6) {
    const std::uint64_t window = static_cast<std::uint64_t>(0.05 * sample_rate);
    const std::uint64_t end = std::min<std::uint64_t>(size, start + window);
    std::uint64_t peak = start;
    int peak_value = -1;
    for (std::uint64_t i = start; i < end; ++i) {
      const int value = std::abs(int{sample.frames[i]});
      if (value >= peak_value) {
        peak_value = value;
        peak = i;
      }
    }
    start = peak + static_cast<std::uint64_t>(0.015 * sample_rate);
    fade = short_fade;
  } else if (request.cue == 2) {
    // Skips about 23 ms of the sample and uses one fade of about 12 ms both for the start and for
    // the later release.
    start += static_cast<std::uint64_t>(sample_rate * 1024.0 / 44100.0);
    fade = frames_of(512.0 / 44100.0);
    release_frames = fade;
  }
  // Must come before a voice is picked, or a start beyond the sample's end would cut off a
  // sounding voice for nothing.
  if (start >= size) return;

  SamplerVoice* voice = nullptr;
  for (auto& v : voices_) {
    if (!v.active) {
      voice = &v;
      break;
    }
  }
  // With no free voice the one with the lowest serial, the oldest, is taken over at once without a
  // fade.
  if (voice == nullptr) {
    voice = &*std::min_element(voices_.begin(), voices_.end(),
                               [](const SamplerVoice& a, const SamplerVoice& b) { return a.serial < b.serial; });
  }
  SamplerVoice& v = *voice;
  // Clears the filter memory, fades and release counters of the previous note, which would
  // otherwise carry into this one.
  v = SamplerVoice{};
  v.serial = ++serial_;
  v.curve_seconds = request.curve_seconds;
  v.curve_cents = request.curve_cents;
  v.curve_points = std::min<std::uint8_t>(request.curve_points, kMaxCurvePoints);
  v.note_start = request.note_start;
  v.note_end = request.note_end;
  v.vibrato = request.vibrato;
  v.pitch = request.start_pitch;
  if (fallback) set_technique_filter(v.filter, technique, request.note, rate_);
  v.gain = gain;
  v.sample = region.sample;
  v.position = static_cast<double>(start);
  // Sample frames advanced per output frame: a 44100 sample at a 48000 output with ratio 1 steps
  // by 0.91875.
  v.step = static_cast<double>(sample_rate) / rate_ * ratio;
  // choke_string compares this with the current count to spare voices started since the last
  // rendering.
  v.start_counter = rendered_;
  v.pluck_id = request.pluck_id;
  v.fade_left = v.fade_length = fade;
  v.release_frames = release_frames;
  // An empty or reversed loop is ignored, since wrapping subtracts the loop's length and needs it
  // positive.
  v.loops = region.loop == 1 && region.loop_end > region.loop_start;
  v.loop_start = region.loop_start;
  v.loop_end = region.loop_end;
  v.channel = request.channel;
  v.note = request.note;
  v.string = request.string;
  v.instrument = instrument;
  v.active = true;
  v.let_ring = request.let_ring;
  strip_voice_started(strips_, request.channel);
}

// Keeps the current level: left / length stays the same when shortened.
void PackSampler::release_voice(SamplerVoice& v, std::uint32_t frames) noexcept {
  const std::uint32_t l = std::max<std::uint32_t>(1, frames);
  v.release_delay = 0;
  if (v.release_length == 0) {
    v.release_length = v.release_left = l;
    return;
  }
  const std::uint32_t r = v.release_left;
  // A release can only get shorter. Past this line r is greater than l, which is at least 1, so
  // the division below never meets zero.
  if (l >= r) return;
  const std::uint64_t n = v.release_length;
  v.release_left = l;
  // Rounds up while keeping the ratio: 500 left of 1000, cut to 100, gives a length of 200, still
  // at half level.
  v.release_length = static_cast<std::uint32_t>((std::uint64_t{l} * n + r - 1) / r);
}

// Releases the pluck's voices and then plays at most one release sound, however many voices shared
// the id. If all were already fading or gone, there is none.
void PackSampler::note_off(std::uint8_t channel, std::int32_t pluck_id, const Pluck* pluck) noexcept {
  bool released = false;
  std::uint8_t note = 0, string = 0;
  for (auto& v : voices_) {
    if (!v.active || v.channel != channel || v.pluck_id != pluck_id || v.release_length != 0) continue;
    release_voice(v, v.release_frames);
    if (!released) {
      note = v.note;
      string = v.string;
    }
    released = true;
  }
  if (!released) return;
  // Without a pluck (an audition note) it ends as a sustained pluck at its start cue.
  const std::uint8_t cue = pluck != nullptr ? pluck->cue : 0;
  const std::uint8_t technique = pluck != nullptr ? pluck->technique : 0;
  // The pluck's own key and string take precedence over those remembered from the first released
  // voice.
  if (pluck != nullptr) {
    note = pluck->key;
    string = pluck->string;
  }
  if (cue == 2 || technique == 2) return;
  // Called after the loop because it may start a voice in the same array.
  start_release_sound(channel, note, string);
}

void PackSampler::release_id(std::uint8_t channel, std::int32_t pluck_id, std::uint32_t frames) noexcept {
  for (auto& v : voices_) {
    // A voice already fading (a string cut, a channel fade) keeps its own fade.
    if (v.active && v.channel == channel && v.pluck_id == pluck_id && v.release_length == 0) release_voice(v, frames);
  }
}

void PackSampler::choke_string(std::uint8_t channel, std::uint8_t string, std::uint32_t frames,
                               bool with_id_only) noexcept {
  const std::uint32_t l = std::max<std::uint32_t>(1, frames);
  for (auto& v : voices_) {
    // Spared are voices already fading, those meant to ring, and those started since the last
    // rendering, so a new note does not silence itself.
    if (!v.active || v.channel != channel || v.string != string || v.release_length != 0 || v.let_ring ||
        v.start_counter == rendered_ || (with_id_only && v.pluck_id < 0)) {
      continue;
    }
    v.release_delay = 0;
    v.release_length = v.release_left = l;
  }
}

void PackSampler::release_channel(std::uint8_t channel) noexcept {
  const std::uint32_t l = std::max<std::uint32_t>(1, frames_of(0.004));
  for (auto& v : voices_) {
    // Unlike release_id, this also shortens fades already running, so the whole channel is quiet
    // within about 4 ms.
    if (v.active && v.channel == channel) release_voice(v, l);
  }
  // The strip is told how far into the block rendering has got, so its own release begins where
  // the voices' does.
  strip_release_channel(strips_, channel, rendered_offset_);
}

void PackSampler::release_all() noexcept {
  const std::uint32_t l = std::max<std::uint32_t>(1, frames_of(0.004));
  for (auto& v : voices_) {
    if (v.active) release_voice(v, l);
  }
  strip_release_all(strips_, rendered_offset_);
}

void PackSampler::release_all_except(std::uint8_t channel) noexcept {
  const std::uint32_t l = std::max<std::uint32_t>(1, frames_of(0.004));
  for (auto& v : voices_) {
    if (v.active && v.channel != channel) release_voice(v, l);
  }
  for (std::uint8_t c = 0; c < kChannels; ++c) {
    if (c != channel) strip_release_channel(strips_, c, rendered_offset_);
  }
}

void PackSampler::set_sample_rate(std::uint32_t rate) {
  rate = std::max<std::uint32_t>(1, rate);
  if (rate == rate_) return;
  rate_ = rate;
  // Steps, fades and filters were worked out for the old rate, so running voices are dropped. Gain
  // ramps count old frames too and jump to their targets.
  for (auto& v : voices_) v.active = false;
  for (auto& c : channels_) {
    c.gain = c.gain_target;
    c.gain_step = 0;
    c.gain_left = 0;
  }
  rebuild_amp_models(strips_, rate_);
}

}  // namespace chordova::engine
