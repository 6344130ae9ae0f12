// Helpers for the engine's tests: an engine with stand-in synthesizers, a
// sampler that records what it is asked, song builders and onset finding.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/engine.h"

namespace chordova::engine::test {

// A sampler that only records calls (fixed storage, no allocation).
class RecordingSampler final : public Sampler {
 public:
  explicit RecordingSampler(std::uint32_t rate, std::size_t slots = 1) : rate_(rate), slots_(slots) {}
  std::uint32_t sample_rate() const noexcept override { return rate_; }
  std::size_t slot_count() const noexcept override { return slots_; }
  void set_sample_rate(std::uint32_t rate) override { rate_ = rate; }
  void set_channel_instrument(std::uint8_t channel, bool played, std::uint8_t) noexcept override {
    played_[channel] = played;
  }
  bool channel_has_instrument(std::uint8_t channel) const noexcept override { return played_[channel]; }
  void set_channel_gain(std::uint8_t channel, float gain) noexcept override { gains[channel] = gain; }
  void ramp_channel_gain(std::uint8_t channel, float gain, std::uint32_t) noexcept override { gains[channel] = gain; }
  void midi(std::uint8_t, std::uint8_t status, std::uint8_t, std::uint8_t) noexcept override {
    if (status == 0x90) ++note_ons;
  }
  void note_on(const VoiceStart& start, std::uint8_t, bool) noexcept override {
    ++note_ons;
    last_start = start;
  }
  void note_off(std::uint8_t, std::int32_t, const Pluck*) noexcept override { ++note_offs; }
  void release_id(std::uint8_t, std::int32_t, std::uint32_t frames) noexcept override { last_release = frames; }
  void choke_string(std::uint8_t, std::uint8_t, std::uint32_t, bool) noexcept override { ++chokes; }
  void release_channel(std::uint8_t) noexcept override { ++channel_releases; }
  void release_all() noexcept override { ++all_releases; }
  void release_all_except(std::uint8_t) noexcept override { ++all_releases; }
  void begin_block() noexcept override {}
  void render_voices(float*, float*, std::size_t, std::size_t, const SongClock&) noexcept override {}
  void render_strips(float*, float*, std::size_t) noexcept override {}

  std::array<float, kChannels> gains{};
  int note_ons = 0, note_offs = 0, chokes = 0, channel_releases = 0, all_releases = 0;
  std::uint32_t last_release = 0;
  VoiceStart last_start{};

 private:
  std::uint32_t rate_;
  std::size_t slots_;
  std::array<bool, kChannels> played_{};
};

struct Rig {
  std::shared_ptr<EngineRings> rings = make_engine_rings();
  std::unique_ptr<Engine> engine;
  std::array<RecordingSynthesizer*, 4> synths{};
  std::vector<float> output;  // everything rendered, interleaved stereo
  std::vector<EngineStatus> statuses;

  explicit Rig(double rate = 48000, bool with_synth = true) {
    engine = make_engine(rate, rings);
    prepare(*engine, rate, 2);
    if (with_synth) {
      auto wrapper = create_gm_synth(std::make_shared<RecordingSynthesizerSource>(), static_cast<std::uint32_t>(rate));
      for (std::size_t i = 0; i < 4; ++i) synths[i] = static_cast<RecordingSynthesizer*>((*wrapper)->synthesizers[i].get());
      send(EngineCommand::set_general_midi(std::move(*wrapper)));
    }
  }

  void send(EngineCommand command) { ASSERT_TRUE(push_command(*rings, command)); }

  // Renders `frames` in buffers of `buffer` frames, collecting status and
  // destroying retired objects as the control side would.
  void render(std::size_t frames, std::size_t buffer = 256) {
    std::vector<float> block(buffer * engine->channels);
    while (frames > 0) {
      const std::size_t n = std::min(frames, buffer);
      render_engine(*engine, block.data(), n);
      output.insert(output.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n * engine->channels));
      frames -= n;
      collect();
    }
  }

  void collect() {
    while (auto s = rings->status.pop()) statuses.push_back(*s);
    drain_disposal(*rings);
  }

  // Frames at which a note-on reached any synthesizer.
  std::vector<std::uint64_t> note_on_frames(std::uint8_t synth = 0) const {
    std::vector<std::uint64_t> frames;
    for (const RecordedMessage& m : synths[synth]->messages()) {
      if (m.status == 0x90 && m.data2 > 0) frames.push_back(m.frame);
    }
    return frames;
  }
};

// A song at `bpm` with 960 ticks a beat; `beats` clicks (bar starts every
// four) and a note on channel 0 on every beat listed in `note_beats`.
inline std::unique_ptr<Song> song_with(double bpm, std::uint64_t beats, const std::vector<std::uint64_t>& note_beats) {
  SongInput in;
  in.ppq = 960;
  in.beat_ticks = 960;
  in.end_tick = beats * 960;
  in.tempos = {{0, bpm}};
  for (std::uint64_t b = 0; b < beats; ++b) in.clicks.push_back({b * 960, static_cast<std::uint8_t>(b % 4 == 0)});
  for (std::uint64_t b : note_beats) {
    in.events.push_back({0, 0, static_cast<std::uint16_t>(60 | 100 << 8), 0, b * 960});
    in.events.push_back({1, 0, 60, 0, b * 960 + 480});
  }
  auto song = build_song(std::move(in));
  return std::make_unique<Song>(std::move(*song));
}

// Frames where sound starts after at least `quiet` silent frames, on the
// first channel of interleaved output with `channels` channels.
inline std::vector<std::size_t> onsets(const std::vector<float>& samples, std::size_t channels,
                                       std::size_t quiet = 2000) {
  std::vector<std::size_t> found;
  std::size_t silent = quiet;
  for (std::size_t i = 0; i * channels < samples.size(); ++i) {
    if (std::fabs(samples[i * channels]) > 1e-7f) {
      if (silent >= quiet) found.push_back(i);
      silent = 0;
    } else {
      ++silent;
    }
  }
  return found;
}

}  // namespace chordova::engine::test
