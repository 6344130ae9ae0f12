/*
 * Mixes several synthesizers into one stereo pair, and supplies a sine-tone synthesizer that logs
 * its messages. create_gm_synth asks one bank for each synthesizer, and render sums the slots that
 * are filled. In RecordingSynthesizer, messages start or release voices in a fixed pool and
 * render_block advances them frame by frame. rendered_ is the clock that stamps messages, so a
 * message is heard from the start of the next rendered block.
 */
#include "engine/general_midi.h"

#include <algorithm>
#include <cmath>

namespace chordova::engine {

bool GeneralMidiSynth::has_all() const noexcept {
  return std::all_of(synthesizers.begin(), synthesizers.end(), [](const auto& s) { return s != nullptr; });
}

bool GeneralMidiSynth::any_ramp_moving() const noexcept {
  return std::any_of(channel_gains.begin(), channel_gains.end(), [](const GainRamp& r) { return r.moving(); });
}

void GeneralMidiSynth::render(float* left, float* right, std::size_t frames) noexcept {
  bool first = true;
  for (auto& synth : synthesizers) {
    if (!synth) continue;
    if (first) {
      synth->render_block(left, right, frames);
      first = false;
      continue;
    }
    // render_block replaces its buffers, so later synthesizers go through scratch and are added
    // from there, at most 1024 frames at a time: 2500 frames take 1024, 1024 and 452.
    for (std::size_t done = 0; done < frames;) {
      const std::size_t n = std::min(kScratch, frames - done);
      synth->render_block(left_scratch.data(), right_scratch.data(), n);
      for (std::size_t j = 0; j < n; ++j) {
        left[done + j] += left_scratch[j];
        right[done + j] += right_scratch[j];
      }
      done += n;
    }
  }
  if (first) {
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
  }
}

base::Expected<std::unique_ptr<GeneralMidiSynth>, std::string> create_gm_synth(
    std::shared_ptr<const SynthesizerSource> bank, std::uint32_t rate) {
  auto wrapper = std::make_unique<GeneralMidiSynth>();
  // The first failure discards the wrapper with the synthesizers made so far. bank must not be
  // null, and is moved only after this loop has used it.
  for (auto& synth : wrapper->synthesizers) {
    auto made = bank->make(rate);
    if (!made) return base::unexpected(made.error());
    synth = std::move(*made);
  }
  wrapper->bank = std::move(bank);
  wrapper->sample_rate = rate;
  return wrapper;
}

RecordingSynthesizer::RecordingSynthesizer(std::uint32_t rate, std::size_t capacity) : rate_(rate) {
  // Appending within the reserved capacity does not reallocate; process_midi_message relies on
  // this to stay free of allocation.
  messages_.reserve(capacity);
  gains_.fill(1.0f);
}

void RecordingSynthesizer::render_block(float* left, float* right, std::size_t frames) noexcept {
  ++render_calls_;
  for (std::size_t j = 0; j < frames; ++j) {
    double sum_l = 0, sum_r = 0;
    for (Voice& v : voices_) {
      if (!v.active) continue;
      double s = std::sin(v.phase) * v.level * 0.15 * gains_[v.channel];
      if (v.fade_length > 0) {
        // A fade of 4 frames scales by 4/4, 3/4, 2/4 and 1/4, after which the voice is free.
        s *= static_cast<double>(v.fade_left) / static_cast<double>(v.fade_length);
        if (v.fade_left == 0 || --v.fade_left == 0) v.active = false;
      }
      v.phase += v.increment;
      if (v.phase >= 2 * M_PI) v.phase -= 2 * M_PI;
      v.level *= v.decay;
      if (v.level < 1e-4) v.active = false;
      sum_l += s;
      sum_r += s;
    }
    left[j] = static_cast<float>(sum_l);
    right[j] = static_cast<float>(sum_r);
  }
  if (inject_nan_ && frames > 0) {
    left[0] = std::nanf("");
    right[0] = std::nanf("");
    inject_nan_ = false;
  }
  rendered_ += frames;
}

void RecordingSynthesizer::process_midi_message(std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                                                std::uint8_t data2) noexcept {
  if (messages_.size() < messages_.capacity()) {
    messages_.push_back({rendered_, channel, status, data1, data2});
  } else {
    ++dropped_;
  }
  // Comes after the logging, so messages for channels out of range are recorded but not played.
  if (channel >= 16) return;
  if (status == 0x90 && data2 > 0) {
    auto slot = std::find_if(voices_.begin(), voices_.end(), [](const Voice& v) { return !v.active; });
    // With all 32 voices busy, the first is cut off and reused. Key 69 sounds at 440 Hz, key 81 at
    // 880.
    if (slot == voices_.end()) slot = voices_.begin();
    *slot = Voice{true, channel, data1, 0.0,
                  2 * M_PI * 440.0 * std::pow(2.0, (data1 - 69) / 12.0) / std::max<std::uint32_t>(rate_, 1),
                  data2 / 127.0, std::exp(-1.0 / (0.6 * std::max<std::uint32_t>(rate_, 1))), 0, 0};
  } else if (status == 0x80 || (status == 0x90 && data2 == 0)) {
    // 50 ms, or 2401 frames at 48000; the added 1 keeps the length above zero, which would mean no
    // fade.
    const auto release = static_cast<std::uint64_t>(0.05 * rate_) + 1;
    for (Voice& v : voices_) {
      if (v.active && v.channel == channel && v.key == data1 && v.fade_length == 0) {
        v.fade_left = v.fade_length = release;
      }
    }
  }
}

void RecordingSynthesizer::fade_channel_voices(std::uint8_t channel, std::uint64_t frames) noexcept {
  for (Voice& v : voices_) {
    if (!v.active || v.channel != channel) continue;
    if (frames == 0) {
      v.active = false;
    } else if (v.fade_length == 0 || frames < v.fade_left) {
      // Shortening a running fade keeps its present gain: with 1200 of 2400 frames left (gain
      // 0.5), a new fade of 100 gets length 200, and 100 / 200 is still 0.5. Rounding up keeps the
      // gain from jumping upwards. fade_left is the divisor, so it is replaced afterwards.
      v.fade_length = v.fade_length == 0 ? frames : (frames * v.fade_length + v.fade_left - 1) / v.fade_left;
      v.fade_left = frames;
    }
  }
}

void RecordingSynthesizer::set_channel_gain(std::uint8_t channel, float gain) noexcept {
  if (channel < 16) gains_[channel] = gain;
}

float RecordingSynthesizer::channel_gain(std::uint8_t channel) const noexcept {
  return channel < 16 ? gains_[channel] : 0.0f;
}

base::Expected<std::unique_ptr<Synthesizer>, std::string> RecordingSynthesizerSource::make(
    std::uint32_t rate) const {
  if (rate < 16000 || rate > 192000) return base::unexpected(std::string("SampleRateOutOfRange"));
  return std::unique_ptr<Synthesizer>(std::make_unique<RecordingSynthesizer>(rate));
}

}  // namespace chordova::engine
