// The synthesizer's preallocated voices: the active ones always come first.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "fontvoice/voice.h"

namespace chordova::fontvoice {

class VoiceCollection {
 public:
  VoiceCollection(size_t polyphony, size_t block_size);

  // A voice for a new note: the same channel's voice of exclusive class e
  // (e ≠ 0) started by an earlier note-on than `note_on`, else a free one,
  // else the one with the lowest priority (more played wins a tie, then the
  // first in order). The regions of one note-on never end each other.
  Voice& request(int channel, int exclusive_class, uint64_t note_on) noexcept;

  // Removes the active voice at `index` by moving the last active one into its place.
  void remove_at(size_t index) noexcept;

  std::span<Voice> active() noexcept { return {voices_.data(), active_}; }
  std::span<const Voice> active() const noexcept { return {voices_.data(), active_}; }
  size_t active_count() const noexcept { return active_; }
  size_t capacity() const noexcept { return voices_.size(); }

 private:
  std::vector<float> buffers_;
  std::vector<Voice> voices_;
  size_t active_ = 0;
};

}  // namespace chordova::fontvoice
