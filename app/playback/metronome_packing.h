// The metronome settings packed for the engine (clamped, skip share rounded
// to a multiple of 5) and the audition request built from the notes given.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/playback/argument_readers.h"
#include "base/expected.h"
#include "engine/audition.h"
#include "engine/engine_command.h"

namespace chordova::app::playback {

engine::MetronomeParams pack_metronome(const MetronomeJson& settings);

// Wall-clock nanoseconds since the Unix epoch; 1 before the epoch.
std::uint64_t metronome_seed();

inline constexpr std::uint8_t kDefaultAuditionProgram = 27;
inline constexpr std::size_t kMaxAuditionNotes = 64;

// Up to 64 playable notes as start and end events sorted by time (ends first
// at equal times); "No General-MIDI program {}" for a program of 128 or more.
base::Expected<std::unique_ptr<engine::AuditionRequest>, std::string> build_audition_request(
    const std::vector<AuditionNoteJson>& notes, const std::optional<AuditionTargetJson>& target);

}  // namespace chordova::app::playback
