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
