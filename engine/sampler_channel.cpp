// Channel state and channel messages of the sampler.
#include <algorithm>

#include "engine/pack_sampler.h"

namespace chordova::engine {

namespace {

bool is_cymbal(std::uint8_t note) noexcept {
  switch (note) {
    case 49: case 51: case 52: case 53: case 55: case 57: case 59: return true;
    default: return false;
  }
}

bool is_hi_hat(std::uint8_t note) noexcept {
  switch (note) {
    case 22: case 26: case 42: case 44: case 46: return true;
    default: return false;
  }
}

}  // namespace

void PackSampler::set_channel_instrument(std::uint8_t channel, bool played, std::uint8_t slot) noexcept {
  SamplerChannel& c = channels_[channel % kChannels];
  // A slot past the loaded instruments counts as no instrument, and the index falls back to 0, so
  // has_instrument must be read before the index is trusted.
  c.has_instrument = played && slot < instruments_.size();
  c.instrument = c.has_instrument ? slot : 0;
}

bool PackSampler::channel_has_instrument(std::uint8_t channel) const noexcept {
  return channels_[channel % kChannels].has_instrument;
}

void PackSampler::set_channel_gain(std::uint8_t channel, float gain) noexcept {
  SamplerChannel& c = channels_[channel % kChannels];
  // Setting gain and target together and zeroing the count cancels a ramp still under way.
  c.gain = c.gain_target = gain;
  c.gain_step = 0;
  c.gain_left = 0;
}

void PackSampler::ramp_channel_gain(std::uint8_t channel, float gain, std::uint32_t frames) noexcept {
  // Zero frames would divide by zero below, so the gain is set at once.
  if (frames == 0) {
    set_channel_gain(channel, gain);
    return;
  }
  SamplerChannel& c = channels_[channel % kChannels];
  c.gain_target = gain;
  // Steps from the gain held now, so a new ramp can replace an unfinished one: 0.2 to 1.0 over 400
  // frames adds 0.002 a frame.
  c.gain_step = (gain - c.gain) / static_cast<float>(frames);
  c.gain_left = frames;
}

void PackSampler::release_where(std::uint8_t channel, bool midi_only, int note, bool hi_hats,
                                std::uint32_t frames) noexcept {
  for (auto& v : voices_) {
    if (!v.active || v.channel != channel || (midi_only && v.pluck_id != -1)) continue;
    // A negative note matches every voice on the channel; hi_hats widens a single note to all the
    // hi-hat notes.
    if ((note < 0 || v.note == note) || (hi_hats && is_hi_hat(v.note))) release_voice(v, frames);
  }
}

void PackSampler::midi_note_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) noexcept {
  SamplerChannel& c = channels_[channel];
  const bool keyed = c.has_instrument && c.instrument < instruments_.size() && instruments_[c.instrument].has_key_map;
  const std::uint32_t choke = std::max<std::uint32_t>(1, frames_of(0.03));
  // A struck cymbal gives its earlier voices a delay and a release of 0.05 s each, and skips those
  // already releasing so that their fade isn't restarted. Other notes release their earlier voices
  // over 0.03 s, and in a keyed instrument any hi-hat also releases the rest: a 42 ends a ringing
  // 46.
  if (keyed && is_cymbal(note)) {
    const std::uint32_t ring = frames_of(0.05);
    for (auto& v : voices_) {
      if (!v.active || v.channel != channel || v.pluck_id != -1 || v.note != note || v.release_length != 0) continue;
      v.release_delay = ring;
      v.release_length = v.release_left = std::max<std::uint32_t>(1, ring);
    }
  } else {
    release_where(channel, true, note, keyed && is_hi_hat(note), choke);
  }
  // The stroke flips only when rendered_ has moved since the last note, so notes of one chord
  // share it: from 0, the first turns it to 1 and the others keep 1. A value of 2 forces the next
  // note to 0.
  if (c.alternation == 2) {
    c.alternation = 0;
  } else if (rendered_ != c.last_note) {
    c.alternation ^= 1;
  }
  c.last_note = rendered_;
  // The default pluck_id of -1 marks the voice as a MIDI one, which is how note-offs and later
  // strikes find it.
  VoiceStart v;
  v.channel = channel;
  v.note = note;
  note_on(v, velocity, c.alternation == 1);
}

void PackSampler::midi_note_off(std::uint8_t channel, std::uint8_t note) noexcept {
  const bool sustain = channels_[channel].sustain;
  for (auto& v : voices_) {
    if (!v.active || v.channel != channel || v.pluck_id != -1 || v.note != note || v.release_length != 0) continue;
    // With the pedal down the voice is only marked; controller 64 releases it when the pedal comes
    // up.
    if (sustain) {
      v.held = true;
    } else {
      release_voice(v, v.release_frames);
    }
  }
}

void PackSampler::control_change(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) noexcept {
  SamplerChannel& c = channels_[channel];
  const std::uint32_t short_release = std::max<std::uint32_t>(1, frames_of(0.03));
  switch (controller) {
    case 6:
      // Data entry sets the bend range only while registered parameter 0/0 is selected.
      if (c.rpn_high == 0 && c.rpn_low == 0) c.bend_range = value;
      break;
    case 7: c.volume = value; break;
    case 10: c.pan = value; break;
    case 11: c.expression = value; break;
    case 100: c.rpn_low = value; break;
    case 101: c.rpn_high = value; break;
    case 64: {
      const bool on = value >= 64;
      // Only the change from down to up releases held voices; repeated values below 64 do nothing.
      if (c.sustain && !on) {
        for (auto& v : voices_) {
          if (v.active && v.channel == channel && v.held) {
            v.held = false;
            release_voice(v, short_release);
          }
        }
      }
      c.sustain = on;
      break;
    }
    case 120: release_channel(channel); break;
    case 121:
      c.bend = 0;
      // 127/127 selects no parameter, so a later controller 6 leaves the bend range alone. Volume
      // and pan keep their values.
      c.rpn_high = c.rpn_low = 127;
      c.expression = 127;
      c.sustain = false;
      break;
    // Releases plucked voices as well as MIDI ones, whatever the pedal's state.
    case 123: release_where(channel, false, -1, false, short_release); break;
    default: break;
  }
}

void PackSampler::midi(std::uint8_t channel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept {
  // The helpers index channels_ without a check of their own and rely on this one. The channel
  // comes from the argument, and the status byte's low four bits are ignored.
  if (channel >= kChannels || status >= 0xF0) return;
  const std::uint8_t kind = status & 0xF0;
  if (kind == 0x80 || kind == 0x90) {
    const SamplerChannel& c = channels_[channel];
    if (c.has_instrument && c.instrument < instruments_.size()) {
      const SamplerInstrument& inst = instruments_[c.instrument];
      // Note-offs go through the same map as note-ons, so they reach the note that was started; a
      // negative entry drops the message.
      if (inst.has_key_map) {
        if (data1 > 127) return;
        const std::int16_t mapped = inst.key_map[data1];
        if (mapped < 0) return;
        data1 = static_cast<std::uint8_t>(mapped);
      }
    }
    // A note-on with velocity 0 is a note-off, as MIDI defines it.
    if (kind == 0x90 && data2 > 0) {
      midi_note_on(channel, data1, data2);
    } else {
      midi_note_off(channel, data1);
    }
  } else if (kind == 0xB0) {
    control_change(channel, data1, data2);
  } else if (kind == 0xE0) {
    // Joins two 7-bit halves around a centre of zero: data2 64 with data1 0 gives 0, both 0 give
    // -8192, both 127 give 8191.
    channels_[channel].bend = (data2 * 128 + data1) - 8192;
  }
}

}  // namespace chordova::engine
