// The state of one MIDI channel of a synthesizer. Controllers are 14-bit
// values in 16-bit fields, the coarse part in bits 7 to 13.
#pragma once

#include <cstdint>

namespace chordova::fontvoice {

enum class DataEntryMode : uint8_t { None = 0, Rpn = 1, Nrpn = 2 };

struct Channel {
  int32_t bank_number = 0;
  int32_t patch_number = 0;
  float pitch_bend = 0.0f;  // −1 to just under 1
  float gain = 1.0f;        // written by the owner between renders
  uint16_t modulation = 0;
  uint16_t volume = 100 * 128;
  uint16_t pan = 64 * 128;
  uint16_t expression = 127 * 128;
  int16_t rpn = -1;
  int16_t pitch_bend_range = 2 * 128;  // semitones × 128 + cents
  int16_t coarse_tune = 0;             // semitones
  int16_t fine_tune = 8192;            // 14-bit, centre 8192
  uint8_t reverb_send = 40;
  uint8_t chorus_send = 0;
  DataEntryMode data_entry_mode = DataEntryMode::None;
  bool is_percussion = false;
  bool hold_pedal = false;

  static Channel initial(int index) noexcept {
    Channel c;
    if (index == 9) {
      c.bank_number = 128;
      c.is_percussion = true;
    }
    return c;
  }

  // Semitones of a full pitch-bend swing.
  float bend_semitones() const noexcept {
    return static_cast<float>(pitch_bend_range >> 7) + static_cast<float>(pitch_bend_range & 0x7F) * 0.01f;
  }
};

// A channel's controllers as the voices read them, worked out once per block.
struct ChannelBlock {
  const Channel* channel = nullptr;
  float pitch = 0;          // semitones: coarse and fine tune and the bend
  float wheel_vibrato = 0;  // semitones of vibrato the modulation wheel adds
  float level = 1;          // volume² × expression² × gain
  float reverb = 0, chorus = 0;

  static ChannelBlock of(const Channel& c) noexcept {
    ChannelBlock b;
    b.channel = &c;
    b.pitch = static_cast<float>(c.coarse_tune) + static_cast<float>(c.fine_tune - 8192) / 8192.0f +
              c.bend_semitones() * c.pitch_bend;
    b.wheel_vibrato = static_cast<float>(c.modulation) * 0.003051944f * 0.01f;
    const float level =
        (static_cast<float>(c.volume) * 6.103888e-5f) * (static_cast<float>(c.expression) * 6.103888e-5f);
    b.level = level * level * c.gain;
    b.reverb = static_cast<float>(c.reverb_send) / 127.0f;
    b.chorus = static_cast<float>(c.chorus_send) / 127.0f;
    return b;
  }
};

// Replace bits 7 and up, or bits 0 to 6, of a 14-bit controller.
template <class T>
T with_coarse(T field, int value) noexcept {
  return static_cast<T>((static_cast<int>(field) & 0x7F) | (value << 7));
}
template <class T>
T with_fine(T field, int value) noexcept {
  return static_cast<T>((static_cast<int>(field) & ~0x7F) | (value & 0x7F));
}

}  // namespace chordova::fontvoice
