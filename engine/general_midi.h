// The engine's General MIDI side: four 16-channel synthesizers over one bank,
// engine channel c playing MIDI channel c % 16 of synthesizer c / 16, with a
// gain ramp per engine channel. Synthesizer is the seam the SoundFont
// synthesizer plugs into; RecordingSynthesizer is a stand-in that records the
// messages it gets (and sounds them as plain sine tones).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"
#include "engine/gain_ramp.h"

namespace chordova::engine {

// One synthesizer of 16 MIDI channels. Audio-thread methods never allocate.
class Synthesizer {
 public:
  virtual ~Synthesizer() = default;
  // Replaces (does not add to) `frames` frames of left and right.
  virtual void render_block(float* left, float* right, std::size_t frames) noexcept = 0;
  // status carries no channel bits; channels >= 16 are ignored.
  virtual void process_midi_message(std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                                    std::uint8_t data2) noexcept = 0;
  virtual void fade_channel_voices(std::uint8_t channel, std::uint64_t frames) noexcept = 0;
  virtual void set_channel_gain(std::uint8_t channel, float gain) noexcept = 0;
  virtual float channel_gain(std::uint8_t channel) const noexcept = 0;
};

// Makes synthesizers for a rate from one shared bank (control side only).
class SynthesizerSource {
 public:
  virtual ~SynthesizerSource() = default;
  virtual base::Expected<std::unique_ptr<Synthesizer>, std::string> make(std::uint32_t rate) const = 0;
};

class GeneralMidiSynth {
 public:
  static constexpr std::size_t kSynthesizers = 4;
  static constexpr std::size_t kScratch = 1024;

  std::array<std::unique_ptr<Synthesizer>, kSynthesizers> synthesizers;
  std::vector<float> left_scratch = std::vector<float>(kScratch);
  std::vector<float> right_scratch = std::vector<float>(kScratch);
  std::shared_ptr<const SynthesizerSource> bank;
  std::array<GainRamp, 64> channel_gains{};
  std::uint32_t sample_rate = 0;

  Synthesizer* for_channel(std::uint8_t channel) const noexcept {
    return channel < 64 ? synthesizers[channel / 16].get() : nullptr;
  }
  bool has_all() const noexcept;
  bool any_ramp_moving() const noexcept;

  // Renders all four: the first replaces left/right, the others add.
  void render(float* left, float* right, std::size_t frames) noexcept;
};

// Four synthesizers at `rate`, or the first one's error.
base::Expected<std::unique_ptr<GeneralMidiSynth>, std::string> create_gm_synth(
    std::shared_ptr<const SynthesizerSource> bank, std::uint32_t rate);

// A recorded message: the synthesizer's frames rendered so far when it came.
struct RecordedMessage {
  std::uint64_t frame;
  std::uint8_t channel;
  std::uint8_t status;
  std::uint8_t data1;
  std::uint8_t data2;
};

// Stand-in synthesizer: keeps every message (up to a fixed capacity) with the
// frame at which it arrived and plays notes as decaying sines.
class RecordingSynthesizer final : public Synthesizer {
 public:
  explicit RecordingSynthesizer(std::uint32_t rate, std::size_t capacity = 1 << 16);

  void render_block(float* left, float* right, std::size_t frames) noexcept override;
  void process_midi_message(std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                            std::uint8_t data2) noexcept override;
  void fade_channel_voices(std::uint8_t channel, std::uint64_t frames) noexcept override;
  void set_channel_gain(std::uint8_t channel, float gain) noexcept override;
  float channel_gain(std::uint8_t channel) const noexcept override;

  const std::vector<RecordedMessage>& messages() const noexcept { return messages_; }
  std::uint64_t dropped() const noexcept { return dropped_; }
  std::uint64_t frames_rendered() const noexcept { return rendered_; }
  std::uint64_t render_calls() const noexcept { return render_calls_; }
  std::uint32_t sample_rate() const noexcept { return rate_; }
  // Makes the next rendered sample not a number (to test the output stage).
  void inject_nan() noexcept { inject_nan_ = true; }

 private:
  struct Voice {
    bool active = false;
    std::uint8_t channel = 0;
    std::uint8_t key = 0;
    double phase = 0;
    double increment = 0;
    double level = 0;
    double decay = 1;
    std::uint64_t fade_left = 0;
    std::uint64_t fade_length = 0;
  };

  std::uint32_t rate_;
  std::vector<RecordedMessage> messages_;
  std::uint64_t dropped_ = 0;
  std::uint64_t rendered_ = 0;
  std::uint64_t render_calls_ = 0;
  std::array<float, 16> gains_{};
  std::array<Voice, 32> voices_{};
  bool inject_nan_ = false;
};

// A source of RecordingSynthesizers; remembers nothing about them.
class RecordingSynthesizerSource final : public SynthesizerSource {
 public:
  base::Expected<std::unique_ptr<Synthesizer>, std::string> make(std::uint32_t rate) const override;
};

}  // namespace chordova::engine
