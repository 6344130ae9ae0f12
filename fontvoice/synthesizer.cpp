/*
 * Turns channel messages into voices and voices into stereo samples. The constructor indexes the
 * bank's presets and sizes the buffers; after that a message edits a Channel record or starts,
 * releases or fades voices in the pool. Rendering cuts the request into chunks of at most one
 * block: each chunk snapshots the channels, advances the voices, mixes the sounding ones in groups
 * and, with effects on, adds chorus and reverb. A message therefore first shows in the next chunk
 * rendered.
 */
#include "fontvoice/synthesizer.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "fontvoice/block_mix.h"
#include "fontvoice/programming_error.h"

namespace chordova::fontvoice {

using base::unexpected;

namespace {

// Sorts by bank first and patch second, as long as the patch stays within 0 to 65535. Bank 128,
// patch 0 gives 8388608.
int64_t preset_key(int64_t bank, int64_t patch) noexcept { return bank * 65536 + patch; }

}  // namespace

std::string SynthesizerSettingsError::debug_text() const {
  switch (kind) {
    case Kind::SampleRateOutOfRange: return fmt::format("SampleRateOutOfRange({})", value);
    case Kind::BlockSizeOutOfRange: return fmt::format("BlockSizeOutOfRange({})", value);
    case Kind::MaximumPolyphonyOutOfRange: return fmt::format("MaximumPolyphonyOutOfRange({})", value);
  }
  return "SampleRateOutOfRange";
}

base::Expected<Synthesizer, SynthesizerSettingsError> synthesizer_new(std::shared_ptr<const SoundFont> bank,
                                                                      const SynthesizerSettings& s) {
  using K = SynthesizerSettingsError::Kind;
  if (s.sample_rate < 16000 || s.sample_rate > 192000) {
    return unexpected(SynthesizerSettingsError{K::SampleRateOutOfRange, s.sample_rate});
  }
  if (s.block_size < 8 || s.block_size > 1024) {
    return unexpected(SynthesizerSettingsError{K::BlockSizeOutOfRange, s.block_size});
  }
  if (s.maximum_polyphony < 8 || s.maximum_polyphony > 256) {
    return unexpected(SynthesizerSettingsError{K::MaximumPolyphonyOutOfRange, s.maximum_polyphony});
  }
  // The bank must not be null: the constructor reads its presets.
  return Synthesizer(std::move(bank), s);
}

// The minimum voice length is 2 ms in whole samples: 48000 / 500 is 96, and 44100 / 500 rounds
// down to 88.
Synthesizer::Synthesizer(std::shared_ptr<const SoundFont> bank, const SynthesizerSettings& s)
    : bank_(std::move(bank)),
      settings_(s),
      voices_(s.maximum_polyphony, s.block_size),
      minimum_length_(s.sample_rate / 500),
      mix_left_(s.block_size, 0.0f),
      mix_right_(s.block_size, 0.0f),
      mixer_(s.block_size, s.with_effects),
      blocks_(s.maximum_polyphony) {
  // Preset map: a later preset with the same key wins; the default is the
  // smallest key, the first one on a tie.
  const auto& presets = bank_->presets;
  preset_map_.reserve(presets.size());
  for (size_t i = 0; i < presets.size(); ++i) {
    preset_map_.emplace_back(preset_key(presets[i].bank_number, presets[i].patch_number), static_cast<uint32_t>(i));
  }
  // The sort has to be stable: entries with equal keys stay in bank order, which both the default
  // and the removal of duplicates below rely on.
  std::stable_sort(preset_map_.begin(), preset_map_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Taken before the duplicates go. If presets 0 and 4 share the smallest key, the default is 0
  // while a lookup of that key finds 4.
  if (!preset_map_.empty()) default_preset_ = preset_map_.front().second;
  // Of equal keys keep the last one in bank order.
  std::vector<std::pair<int64_t, uint32_t>> unique;
  unique.reserve(preset_map_.size());
  for (const auto& entry : preset_map_) {
    if (!unique.empty() && unique.back().first == entry.first) unique.back() = entry;
    else unique.push_back(entry);
  }
  preset_map_ = std::move(unique);

  for (int c = 0; c < kChannelCount; ++c) channels_[static_cast<size_t>(c)] = Channel::initial(c);

  if (s.with_effects) {
    chorus_ = std::make_unique<SynthChorus>(s.sample_rate);
    reverb_ = std::make_unique<SynthReverb>(s.sample_rate);
    for (auto* v : {&chorus_in_left_, &chorus_in_right_, &chorus_out_left_, &chorus_out_right_, &reverb_in_,
                    &reverb_out_left_, &reverb_out_right_}) {
      v->assign(s.block_size, 0.0f);
    }
  }
}

// The result indexes the bank's presets, not the map. lower_bound may stop at a larger key, hence
// the equality test.
std::optional<size_t> Synthesizer::find_preset(int64_t key) const noexcept {
  const auto it = std::lower_bound(preset_map_.begin(), preset_map_.end(), key,
                                   [](const auto& entry, int64_t k) { return entry.first < k; });
  if (it == preset_map_.end() || it->first != key) return std::nullopt;
  return it->second;
}

const SoundFontPreset* Synthesizer::preset_for(int channel) const noexcept {
  if (channel < 0 || channel >= kChannelCount) return nullptr;
  const Channel& ch = channels_[static_cast<size_t>(channel)];
  auto index = find_preset(preset_key(ch.bank_number, ch.patch_number));
  // A preset missing below bank 128 falls back to the same patch in bank 0, one missing from bank
  // 128 up to bank 128, patch 0. So bank 3, patch 80 tries key 80, and bank 133, patch 4 tries
  // 8388608.
  if (!index) index = ch.bank_number < 128 ? find_preset(preset_key(0, ch.patch_number)) : find_preset(preset_key(128, 0));
  if (!index) index = default_preset_;
  return index ? &bank_->presets[*index] : nullptr;
}

void Synthesizer::process_midi_message(int channel, int command, int data1, int data2) noexcept {
  if (channel < 0 || channel >= kChannelCount) return;
  Channel& ch = channels_[static_cast<size_t>(channel)];
  switch (command) {
    case 0x80: note_off(channel, data1); break;
    case 0x90:
      if (data2 == 0) note_off(channel, data1);
      else note_on(channel, data1, data2);
      break;
    case 0xB0: control_change(channel, data1, data2); break;
    case 0xC0: ch.patch_number = data1; break;
    // data2 holds the upper seven bits: 64 and 0 make 8192, a bend of 0; 0 and 0 make -1; 127 and
    // 127 make 8191 / 8192, just short of 1.
    case 0xE0: ch.pitch_bend = static_cast<float>((data2 * 128 + data1) - 8192) / 8192.0f; break;
    default: break;  // key and channel pressure, and anything else
  }
}

void Synthesizer::note_off(int channel, int key) noexcept {
  for (Voice& v : voices_.active()) {
    if (v.channel() == channel && v.key() == key) v.request_note_off();
  }
}

// Starts one voice for each pair of preset region and instrument region that both cover the key
// and velocity; without such a pair no voice starts.
void Synthesizer::note_on(int channel, int key, int velocity) noexcept {
  const SoundFontPreset* preset = preset_for(channel);
  if (preset == nullptr) return;
  // One serial serves all voices of this note-on, so that regions sharing an exclusive class can
  // be told from an earlier note of that class, which they replace.
  const uint64_t serial = ++note_ons_;
  for (const PresetRegion& pr : preset->regions) {
    if (!pr.contains(key, velocity)) continue;
    const SoundFontInstrument& inst = bank_->instruments[pr.instrument_index];
    for (const InstrumentRegion& ir : inst.regions) {
      if (!ir.contains(key, velocity)) continue;
      // The voice handed out may still be playing another note, taken over for its class or
      // because the pool is full, so start has to set it up afresh.
      Voice& voice = voices_.request(channel, ir.gen(kExclusiveClass), serial);
      voice.start(pr, ir, channel, key, velocity, settings_.sample_rate, minimum_length_);
      voice.set_note_on(serial);
    }
  }
}

void Synthesizer::control_change(int channel, int controller, int value) noexcept {
  Channel& ch = channels_[static_cast<size_t>(channel)];
  switch (controller) {
    case 0: ch.bank_number = ch.is_percussion ? value + 128 : value; break;
    case 1: ch.modulation = with_coarse(ch.modulation, value); break;
    case 33: ch.modulation = with_fine(ch.modulation, value); break;
    case 6:
      // Data entry applies to the parameter selected last; after an NRPN select it is dropped
      // until controller 100 or 101 selects an RPN again.
      if (ch.data_entry_mode != DataEntryMode::Rpn) break;
      // RPN 2 is centred on 64, so 70 means 6 up, and it takes no fine part. An rpn of -1 matches
      // none of these.
      if (ch.rpn == 0) ch.pitch_bend_range = with_coarse(ch.pitch_bend_range, value);
      else if (ch.rpn == 1) ch.fine_tune = with_coarse(ch.fine_tune, value);
      else if (ch.rpn == 2) ch.coarse_tune = static_cast<int16_t>(value - 64);
      break;
    case 38:
      if (ch.data_entry_mode != DataEntryMode::Rpn) break;
      if (ch.rpn == 0) ch.pitch_bend_range = with_fine(ch.pitch_bend_range, value);
      else if (ch.rpn == 1) ch.fine_tune = with_fine(ch.fine_tune, value);
      break;
    case 7: ch.volume = with_coarse(ch.volume, value); break;
    case 39: ch.volume = with_fine(ch.volume, value); break;
    case 10: ch.pan = with_coarse(ch.pan, value); break;
    case 42: ch.pan = with_fine(ch.pan, value); break;
    case 11: ch.expression = with_coarse(ch.expression, value); break;
    case 43: ch.expression = with_fine(ch.expression, value); break;
    case 64: ch.hold_pedal = value >= 64; break;
    case 91: ch.reverb_send = static_cast<uint8_t>(value); break;
    case 93: ch.chorus_send = static_cast<uint8_t>(value); break;
    case 98:
    case 99: ch.data_entry_mode = DataEntryMode::Nrpn; break;
    case 100:
      ch.rpn = with_fine(ch.rpn, value);
      ch.data_entry_mode = DataEntryMode::Rpn;
      break;
    case 101:
      ch.rpn = with_coarse(ch.rpn, value);
      ch.data_entry_mode = DataEntryMode::Rpn;
      break;
    case 120: {
      // 30 ms of samples, 1440 at 48 kHz. Converting a negative double to unsigned would be
      // undefined, hence the guard.
      const double frames = settings_.sample_rate * 0.03;
      fade_channel_voices(static_cast<uint32_t>(channel), frames > 0 ? static_cast<uint64_t>(frames) : 0);
      break;
    }
    // Volume, pan, sends, tuning, bend range, bank and patch keep their values. With rpn at -1,
    // data entry changes nothing until a parameter is selected anew.
    case 121:
      ch.modulation = 0;
      ch.expression = 127 * 128;
      ch.rpn = -1;
      ch.hold_pedal = false;
      ch.pitch_bend = 0;
      break;
    case 123: release_channel_voices(channel); break;
    default: break;
  }
}

void Synthesizer::fade_channel_voices(uint32_t channel, uint64_t frames) noexcept {
  for (Voice& v : voices_.active()) {
    if (static_cast<uint32_t>(v.channel()) == channel) v.fade(frames);
  }
}

void Synthesizer::release_channel_voices(int channel) noexcept {
  for (Voice& v : voices_.active()) {
    if (v.channel() == channel) v.request_note_off();
  }
}

void Synthesizer::render_block(std::span<float> left, std::span<float> right) noexcept {
  // The copies below take their length from left, so a shorter right would be overrun.
  if (left.size() != right.size()) {
    programming_error("The output buffers for the left and right must be the same length.");
  }
  size_t written = 0;
  while (written < left.size()) {
    const size_t n = std::min<size_t>(settings_.block_size, left.size() - written);
    render_chunk(n);
    std::copy_n(mix_left_.begin(), n, left.begin() + static_cast<std::ptrdiff_t>(written));
    std::copy_n(mix_right_.begin(), n, right.begin() + static_cast<std::ptrdiff_t>(written));
    written += n;
  }
}

void Synthesizer::render_chunk(size_t n) noexcept {
  const std::span<const int16_t> wave = bank_->wave_data;
  // sounding counts the blocks filled, mixed those already handed to the mixer; the blocks between
  // them still wait for a full group.
  size_t sounding = 0, mixed = 0;
  for (size_t c = 0; c < channels_.size(); ++c) channel_blocks_[c] = ChannelBlock::of(channels_[c]);
  for (size_t i = 0; i < voices_.active_count();) {
    Voice& v = voices_.active()[i];
    // A voice's state is ten cache lines: bring the next one in while this one works.
    if (i + 1 < voices_.active_count()) {
      const auto* next = reinterpret_cast<const char*>(&voices_.active()[i + 1]);
      for (size_t at = 0; at < sizeof(Voice); at += 64) __builtin_prefetch(next + at);
    }
    if (!v.prepare(static_cast<int>(n), channel_blocks_[static_cast<size_t>(v.channel())], wave)) {
      voices_.remove_at(i);  // the voice moved into place i is processed next
      continue;
    }
    ++i;
    if (v.waiting()) continue;
    VoiceBlock& b = blocks_[sounding++];
    v.describe_block(b);
    const VoiceGains& p = v.previous_gains();
    const VoiceGains& c = v.gains();
    // Each gain runs from the previous block's value to this one's, so a change doesn't click at
    // the block border.
    b.left = gain_ramp(kMasterVolume * p.left, kMasterVolume * c.left, n);
    b.right = gain_ramp(kMasterVolume * p.right, kMasterVolume * c.right, n);
    if (chorus_) {
      // The sends leave out kMasterVolume, because run_effects applies it to what the effects
      // return. The reverb input is mono: left and right summed.
      b.chorus_left = gain_ramp(p.chorus * p.left, c.chorus * c.left, n);
      b.chorus_right = gain_ramp(p.chorus * p.right, c.chorus * c.right, n);
      b.reverb = gain_ramp(SynthReverb::kInputGain * p.reverb * (p.left + p.right),
                           SynthReverb::kInputGain * c.reverb * (c.left + c.right), n);
    }
    // A full group is mixed at once, while its blocks are still in the nearest cache.
    if (sounding - mixed == BlockMixer::kLanes) {
      mixer_.mix_group({blocks_.data() + mixed, BlockMixer::kLanes}, n, mixed == 0);
      mixed = sounding;
    }
  }
  if (sounding > mixed) mixer_.mix_group({blocks_.data() + mixed, sounding - mixed}, n, mixed == 0);
  // Cleared even when nothing sounds, so that the caller gets silence and not the last chunk.
  std::fill_n(mix_left_.begin(), n, 0.0f);
  std::fill_n(mix_right_.begin(), n, 0.0f);
  MixOutputs out{.left = mix_left_.data(), .right = mix_right_.data()};
  if (chorus_) {
    std::fill_n(chorus_in_left_.begin(), n, 0.0f);
    std::fill_n(chorus_in_right_.begin(), n, 0.0f);
    std::fill_n(reverb_in_.begin(), n, 0.0f);
    out.chorus_left = chorus_in_left_.data();
    out.chorus_right = chorus_in_right_.data();
    out.reverb = reverb_in_.data();
  }
  if (sounding > 0) mixer_.add_to(n, out);
  // Runs without any sounding voice too, so that reverb tails go on after the notes end.
  if (chorus_) run_effects(n);
}

// Adds to the dry mix, so it must follow add_to. The reverb hears only its own send, not the
// chorus output.
void Synthesizer::run_effects(size_t n) noexcept {
  chorus_->process({chorus_in_left_.data(), n}, {chorus_in_right_.data(), n}, {chorus_out_left_.data(), n},
                   {chorus_out_right_.data(), n});
  for (size_t i = 0; i < n; ++i) {
    mix_left_[i] += kMasterVolume * chorus_out_left_[i];
    mix_right_[i] += kMasterVolume * chorus_out_right_[i];
  }
  reverb_->process({reverb_in_.data(), n}, {reverb_out_left_.data(), n}, {reverb_out_right_.data(), n});
  for (size_t i = 0; i < n; ++i) {
    mix_left_[i] += kMasterVolume * reverb_out_left_[i];
    mix_right_[i] += kMasterVolume * reverb_out_right_[i];
  }
}

}  // namespace chordova::fontvoice
