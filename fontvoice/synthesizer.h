// A General MIDI synthesizer of 16 channels over one shared bank. Built once
// (everything that grows is allocated here), then driven by one thread:
// MIDI messages between blocks, channel fades, and stereo blocks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "fontvoice/block_mix.h"
#include "fontvoice/channel.h"
#include "fontvoice/chorus.h"
#include "fontvoice/reverb.h"
#include "fontvoice/soundfont.h"
#include "fontvoice/voice_collection.h"

namespace chordova::fontvoice {

struct SynthesizerSettings {
  int32_t sample_rate = 48000;
  uint32_t block_size = 64;
  uint32_t maximum_polyphony = 128;
  bool with_effects = false;
};

struct SynthesizerSettingsError {
  enum class Kind { SampleRateOutOfRange, BlockSizeOutOfRange, MaximumPolyphonyOutOfRange };
  Kind kind = Kind::SampleRateOutOfRange;
  int64_t value = 0;
  // `SampleRateOutOfRange(8000)` and the like.
  std::string debug_text() const;
};

class Synthesizer {
 public:
  static constexpr int kChannelCount = 16;
  static constexpr float kMasterVolume = 0.5f;

  Synthesizer(Synthesizer&&) noexcept = default;
  Synthesizer& operator=(Synthesizer&&) noexcept = default;
  Synthesizer(const Synthesizer&) = delete;
  Synthesizer& operator=(const Synthesizer&) = delete;

  // One channel message; `command` is the status byte without its channel bits.
  void process_midi_message(int channel, int command, int data1, int data2) noexcept;
  // Fades the channel's voices out over `frames` samples; 0 stops them at the next block.
  void fade_channel_voices(uint32_t channel, uint64_t frames) noexcept;
  // Note off for every playing voice of the channel.
  void release_channel_voices(int channel) noexcept;
  // Fills both buffers (replacing their contents); they must be of equal length.
  void render_block(std::span<float> left, std::span<float> right) noexcept;

  std::array<Channel, kChannelCount>& channels() noexcept { return channels_; }
  const std::array<Channel, kChannelCount>& channels() const noexcept { return channels_; }
  const VoiceCollection& voices() const noexcept { return voices_; }
  const SoundFont& bank() const noexcept { return *bank_; }
  const SynthesizerSettings& settings() const noexcept { return settings_; }
  int64_t minimum_voice_length() const noexcept { return minimum_length_; }
  // The preset a note on the channel would play now, or null for an empty bank
  // or a channel outside 0 to 15.
  const SoundFontPreset* preset_for(int channel) const noexcept;

 private:
  friend base::Expected<Synthesizer, SynthesizerSettingsError> synthesizer_new(std::shared_ptr<const SoundFont>,
                                                                               const SynthesizerSettings&);
  Synthesizer(std::shared_ptr<const SoundFont> bank, const SynthesizerSettings& settings);

  void note_on(int channel, int key, int velocity) noexcept;
  void note_off(int channel, int key) noexcept;
  void control_change(int channel, int controller, int value) noexcept;
  std::optional<size_t> find_preset(int64_t key) const noexcept;
  void render_chunk(size_t n) noexcept;
  void run_effects(size_t n) noexcept;

  std::shared_ptr<const SoundFont> bank_;
  SynthesizerSettings settings_;
  std::array<Channel, kChannelCount> channels_{};
  // The channels as this block's voices read them.
  std::array<ChannelBlock, kChannelCount> channel_blocks_{};
  VoiceCollection voices_;
  std::vector<std::pair<int64_t, uint32_t>> preset_map_;  // sorted by key
  std::optional<size_t> default_preset_;
  int64_t minimum_length_ = 0;
  uint64_t note_ons_ = 0;  // note-ons so far; tells the voices of one note-on apart
  std::vector<float> mix_left_, mix_right_;
  BlockMixer mixer_;
  std::vector<VoiceBlock> blocks_;  // the sounding voices' blocks of the chunk, room for every voice
  std::unique_ptr<SynthChorus> chorus_;
  std::unique_ptr<SynthReverb> reverb_;
  std::vector<float> chorus_in_left_, chorus_in_right_, chorus_out_left_, chorus_out_right_;
  std::vector<float> reverb_in_, reverb_out_left_, reverb_out_right_;
};

// Checks the sample rate (16000 to 192000), the block size (8 to 1024) and the
// polyphony (8 to 256), in that order, and builds the synthesizer.
base::Expected<Synthesizer, SynthesizerSettingsError> synthesizer_new(std::shared_ptr<const SoundFont> bank,
                                                                      const SynthesizerSettings& settings);

}  // namespace chordova::fontvoice
