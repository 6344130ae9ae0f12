/*
 * Hands out synthesizer voices from a pool sized once in the constructor. The first active_
 * entries of voices_ are in use: request lengthens that prefix or reuses a voice inside it, and
 * remove_at shortens it.
 */
#include "fontvoice/voice_collection.h"

#include <utility>

namespace chordova::fontvoice {

VoiceCollection::VoiceCollection(size_t polyphony, size_t block_size)
    : buffers_(polyphony * block_size, 0.0f), voices_(polyphony) {
  // With blocks of 64 samples, voice 2 gets the floats from 128 on. buffers_ must not be resized
  // later, or these pointers dangle.
  for (size_t i = 0; i < polyphony; ++i) voices_[i].attach(buffers_.data() + i * block_size);
}

Voice& VoiceCollection::request(int channel, int exclusive_class, uint64_t note_on) noexcept {
  if (exclusive_class != 0) {
    for (size_t i = 0; i < active_; ++i) {
      const Voice& v = voices_[i];
      if (v.exclusive_class() == exclusive_class && v.channel() == channel && v.note_on() != note_on) {
        return voices_[i];
      }
    }
  }
  if (active_ < voices_.size()) return voices_[active_++];
  size_t chosen = 0;
  float best = voices_[0].priority();
  int64_t best_played = voices_[0].played();
  for (size_t i = 1; i < active_; ++i) {
    const float p = voices_[i].priority();
    // Written as a negation so that a NaN priority is skipped too.
    if (!(p <= best)) continue;
    const int64_t played = voices_[i].played();
    if (p < best || played > best_played) {
      chosen = i;
      best = p;
      best_played = played;
    }
  }
  return voices_[chosen];
}

void VoiceCollection::remove_at(size_t index) noexcept {
  // The index must be below active_, so the count is at least 1 here.
  --active_;
  // Swapping keeps each voice's own block buffer with it.
  if (index != active_) std::swap(voices_[index], voices_[active_]);
}

}  // namespace chordova::fontvoice
