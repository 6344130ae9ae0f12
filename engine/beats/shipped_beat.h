// The eight drum grooves built into the program: each MIDI file is read once
// into a sorted hit list that the audio thread plays without parsing or
// allocating.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "engine/beats/midi_file.h"

namespace chordova::engine {

struct BeatHit {
  std::uint64_t tick = 0;  // from the start of the groove
  std::uint8_t key = 0;    // General MIDI drum key
  std::uint8_t velocity = 0;  // 1 to 127
};

struct ShippedBeat {
  std::vector<BeatHit> hits;  // sorted by tick; equal ticks keep file order
  std::uint32_t ticks_per_quarter = 0;
  std::uint32_t bars = 0;  // loop length
  std::uint8_t beats_per_bar = 0;
  std::uint8_t beat_unit = 0;  // 4 for quarter notes, at most 128

  // Ticks of one beat of the groove (4 × ticks per quarter ÷ beat unit).
  std::uint64_t beat_ticks() const noexcept {
    return beat_unit == 0 ? 0 : std::uint64_t{ticks_per_quarter} * 4 / beat_unit;
  }
};

enum class BeatErrorKind : std::uint8_t {
  NotMidi,              // the MIDI reader refused the file
  Format2,              // independent sequences
  Timecode,             // SMPTE time instead of ticks per quarter note
  NoHit,                // no note-on with a velocity above 0
  TimeSignature,        // unusable time signature or resolution
  TooManyBeats,         // numerator of 17 or more
  TimeSignatureChange,  // a time signature other than the first
};

struct BeatError {
  BeatErrorKind kind = BeatErrorKind::NotMidi;
  MidiError midi;           // NotMidi
  std::uint8_t beats = 0;   // TimeSignature, TooManyBeats: the numerator
  std::uint8_t power = 0;   // TimeSignature: the denominator's power of two
  std::uint32_t bar = 0;    // TimeSignatureChange: 1-based bar of the change
};

std::string to_string(const BeatError& error);

base::Expected<ShippedBeat, BeatError> read_beat(std::span<const std::uint8_t> bytes);

// The groove ids in beat-index order; the index is what MetronomeParams carries.
inline constexpr std::array<std::string_view, 8> kShippedBeatIds = {
    "rock-straight-eighths",     "rock-halftime-sixteenths", "hard-rock-crash-quarters",
    "punk-skate-beat",           "metal-triplet-double-bass", "metal-blast-beat",
    "reggae-one-drop-swing",     "reggaeton-dembow",
};

std::optional<std::uint8_t> shipped_beat_index(std::string_view id) noexcept;

// A file built into the executable.
struct EmbeddedFile {
  std::string_view name;
  std::span<const std::uint8_t> bytes;
};

// The groove files in beat-index order (generated at build time).
std::span<const EmbeddedFile> shipped_beat_files() noexcept;

// Reads every file; one that does not read is a defect of the program and
// panics with "a shipped beat reads".
std::vector<ShippedBeat> read_shipped_beats(std::span<const EmbeddedFile> files);

// The eight grooves, read on the first call (later and concurrent callers get
// the same records) and kept for the life of the process.
std::span<const ShippedBeat> load_shipped_beats();

}  // namespace chordova::engine
