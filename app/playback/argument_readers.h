// Readers of the metronome, drone and audition arguments: strict by key (or
// by position in the array form), unknown keys ignored, with the texts the
// interface sees inside the dispatcher's argument error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/playback/json_readers.h"

namespace chordova::app::playback {

struct RampJson {
  std::int64_t start = 0;
  std::int64_t target = 0;
  std::int64_t increase = 0;
  std::int64_t every = 0;
};

struct MetronomeSound {
  std::uint8_t kind = 0;   // 0 click, 1 drum groove
  std::uint8_t index = 0;  // the groove's beat index
};

struct MetronomeJson {
  std::int64_t bpm = 0;
  std::int64_t beats = 0;
  std::vector<bool> accents;
  std::uint8_t subdivision = 0;
  MetronomeSound sound;
  std::int64_t skip_percent = 0;
  std::optional<RampJson> ramp;
  bool count_in = false;
  bool muted = false;
  std::uint64_t start_bar = 0;
};

struct DroneJson {
  std::uint8_t note = 0;
  float gain = 0;
};

struct AuditionNoteJson {
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;
  std::uint8_t string = 0;
  double offset_ms = 0;
  double length_ms = 0;
  double release_ms = 0;
};

struct AuditionTargetJson {
  enum class Kind { Program, Slot };
  Kind kind = Kind::Program;
  std::uint8_t number = 0;
};

// "none" 0, "eighth" 1, "triplet" 2; also as {"triplet": null}.
Read<std::uint8_t> read_click_subdivision(const Json& value);
// "click" or one of the eight groove ids; else `no metronome sound "x"`.
Read<MetronomeSound> read_metronome_sound(const Json& value);
Read<RampJson> read_ramp(const Json& value);
Read<MetronomeJson> read_metronome(const Json& value);
Read<DroneJson> read_drone(const Json& value);
Read<AuditionNoteJson> read_audition_note(const Json& value);
Read<AuditionTargetJson> read_audition_target(const Json& value);

// The field names of these records, for refusing a repeated key.
inline constexpr std::array<std::string_view, 14> kMetronomeFields = {
    "bpm", "beats", "accents", "subdivision", "sound", "skipPercent", "ramp", "countIn", "muted", "startBar",
    "start", "target", "increase", "every"};
inline constexpr std::array<std::string_view, 2> kDroneFields = {"note", "gain"};
inline constexpr std::array<std::string_view, 8> kAuditionFields = {
    "key", "velocity", "string", "offsetMs", "lengthMs", "releaseMs", "program", "slot"};

}  // namespace chordova::app::playback
