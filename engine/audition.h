// Auditioned notes: a short phrase of timed start and end events played on
// channel 63, outside the song, either on a pack sound slot or a General MIDI
// program.
#pragma once

#include <array>
#include <cstdint>

namespace chordova::engine {

inline constexpr std::uint8_t kAuditionChannel = 63;
inline constexpr std::size_t kAuditionEvents = 128;

struct AuditionEvent {
  double time = 0;     // ms after the request's start
  double release = 0;  // ms; 0 = the instrument's own release
  std::uint32_t note_id = 0;
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;  // 0 marks an end event
  std::uint8_t string = 0;
};

struct AuditionRequest {
  std::array<AuditionEvent, kAuditionEvents> events{};
  std::uint64_t count = 0;
  std::uint64_t next = 0;
  double start_frame = 0;
  double frames_per_ms = 0;
  std::uint8_t target_kind = 0;  // 1 sound slot, 0 General MIDI program
  std::uint8_t target = 27;
};

}  // namespace chordova::engine
