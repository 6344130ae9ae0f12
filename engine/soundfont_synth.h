// The SoundFont synthesizer behind the engine's General MIDI interface: one
// bank shared by every synthesizer made from it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/expected.h"
#include "engine/general_midi.h"
#include "fontvoice/soundfont.h"
#include "fontvoice/synthesizer.h"

namespace chordova::engine {

class SoundFontSynthesizer final : public Synthesizer {
 public:
  explicit SoundFontSynthesizer(fontvoice::Synthesizer synth) : synth_(std::move(synth)) {}

  void render_block(float* left, float* right, std::size_t frames) noexcept override {
    synth_.render_block({left, frames}, {right, frames});
  }
  void process_midi_message(std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                            std::uint8_t data2) noexcept override {
    if (channel < fontvoice::Synthesizer::kChannelCount) synth_.process_midi_message(channel, status, data1, data2);
  }
  void fade_channel_voices(std::uint8_t channel, std::uint64_t frames) noexcept override {
    if (channel < fontvoice::Synthesizer::kChannelCount) synth_.fade_channel_voices(channel, frames);
  }
  void set_channel_gain(std::uint8_t channel, float gain) noexcept override {
    if (channel < fontvoice::Synthesizer::kChannelCount) synth_.channels()[channel].gain = gain;
  }
  float channel_gain(std::uint8_t channel) const noexcept override {
    return channel < fontvoice::Synthesizer::kChannelCount ? synth_.channels()[channel].gain : 0.0f;
  }

 private:
  fontvoice::Synthesizer synth_;
};

// Synthesizers for the engine: block 64, polyphony 128, no reverb or chorus.
class SoundFontSource final : public SynthesizerSource {
 public:
  explicit SoundFontSource(std::shared_ptr<const fontvoice::SoundFont> bank) : bank_(std::move(bank)) {}
  base::Expected<std::unique_ptr<Synthesizer>, std::string> make(std::uint32_t rate) const override;
  const std::shared_ptr<const fontvoice::SoundFont>& bank() const noexcept { return bank_; }

 private:
  std::shared_ptr<const fontvoice::SoundFont> bank_;
};

// Reads a bank from an open file; the error is the reader's debug text.
base::Expected<std::shared_ptr<const SoundFontSource>, std::string> read_soundfont_source(int fd);

// Opens and reads a bank file; "{path}: {system error}" when it does not open.
base::Expected<std::shared_ptr<const SoundFontSource>, std::string> load_soundfont_source(
    const std::filesystem::path& path);

}  // namespace chordova::engine
