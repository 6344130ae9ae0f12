/*
 * Turns MIDI bytes into a loopable drum groove and keeps the built-in grooves in memory. read_beat
 * gathers the audible notes and time signatures of all tracks, settles on one signature, derives
 * the bar length from it and rounds the groove up to whole bars; the first failed check ends the
 * work with a BeatError. read_shipped_beats treats such an error as fatal, and load_shipped_beats
 * runs it once and hands out views of the stored result.
 */
#include "engine/beats/shipped_beat.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/panic.h"

namespace chordova::engine {
namespace {

using base::unexpected;

// The defaults mean 4/4 (denominator 2^2) and apply when the file sets no signature at tick 0.
struct Signature {
  std::uint64_t tick = 0;
  std::uint8_t beats = 4;
  std::uint8_t power = 2;
};

// Clamps to the largest 32-bit value, so a huge tick count does not wrap round to a small bar
// number.
std::uint32_t saturate_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

BeatError beat_error(BeatErrorKind kind) {
  BeatError error;
  error.kind = kind;
  return error;
}

}  // namespace

base::Expected<ShippedBeat, BeatError> read_beat(std::span<const std::uint8_t> bytes) {
  auto file = read_midi_file(bytes);
  if (!file) {
    BeatError error = beat_error(BeatErrorKind::NotMidi);
    error.midi = file.error();
    return unexpected(error);
  }
  if (file->format == 2) return unexpected(beat_error(BeatErrorKind::Format2));
  // Has to precede the resolution check, because ticks_per_quarter() is 0 for SMPTE files.
  if (file->smpte()) return unexpected(beat_error(BeatErrorKind::Timecode));

  ShippedBeat beat;
  std::vector<Signature> signatures;
  std::uint64_t length = 0;
  for (const auto& track : file->tracks) {
    for (const auto& event : track.events) {
      // In MIDI a note-on with velocity 0 means note off.
      if (event.kind == MidiEventKind::NoteOn && event.data2 > 0) {
        beat.hits.push_back(BeatHit{event.tick, event.data1, event.data2});
      } else if (event.kind == MidiEventKind::TimeSignature) {
        signatures.push_back(Signature{event.tick, event.data1, event.data2});
      }
    }
    length = std::max(length, track.length);
  }

  // Signatures arrive track by track; the stable sort lets the earlier track win at equal ticks.
  std::stable_sort(signatures.begin(), signatures.end(),
                   [](const Signature& a, const Signature& b) { return a.tick < b.tick; });
  Signature chosen;
  if (!signatures.empty() && signatures.front().tick == 0) chosen = signatures.front();

  const std::uint64_t per_quarter = file->ticks_per_quarter();
  // Rules out zero divisors below and keeps the unit within 128, which fits beat_unit.
  if (per_quarter == 0 || chosen.beats == 0 || chosen.power > 7) {
    BeatError error = beat_error(BeatErrorKind::TimeSignature);
    error.beats = chosen.beats;
    error.power = chosen.power;
    return unexpected(error);
  }
  if (chosen.beats >= 17) {
    BeatError error = beat_error(BeatErrorKind::TooManyBeats);
    error.beats = chosen.beats;
    return unexpected(error);
  }
  const std::uint64_t unit = std::uint64_t{1} << chosen.power;
  // A beat must be whole ticks: 3 ticks per quarter in eighths gives 12 % 8 = 4 and is refused.
  if ((4 * per_quarter) % unit != 0) {
    BeatError error = beat_error(BeatErrorKind::TimeSignature);
    error.beats = chosen.beats;
    error.power = chosen.power;
    return unexpected(error);
  }
  // For example, 480 ticks per quarter in 6/8 give 1920 / 8 * 6 = 1440.
  const std::uint64_t per_bar = 4 * per_quarter / unit * chosen.beats;

  // Repeats of the chosen signature pass. With 1920-tick bars a change at tick 3840 is reported in
  // bar 3840 / 1920 + 1 = 3.
  for (const auto& signature : signatures) {
    if (signature.beats != chosen.beats || signature.power != chosen.power) {
      BeatError error = beat_error(BeatErrorKind::TimeSignatureChange);
      error.bar = saturate_u32(signature.tick / per_bar + 1);
      return unexpected(error);
    }
  }

  std::stable_sort(beat.hits.begin(), beat.hits.end(),
                   [](const BeatHit& a, const BeatHit& b) { return a.tick < b.tick; });
  if (beat.hits.empty()) return unexpected(beat_error(BeatErrorKind::NoHit));

  // A hit takes up its own tick, hence + 1: with 1920-tick bars a hit at 15360 needs nine bars,
  // while a track that merely ends there needs eight.
  const std::uint64_t span = std::max(beat.hits.back().tick + 1, length);
  beat.ticks_per_quarter = static_cast<std::uint32_t>(per_quarter);
  beat.bars = saturate_u32((span + per_bar - 1) / per_bar);
  beat.beats_per_bar = chosen.beats;
  beat.beat_unit = static_cast<std::uint8_t>(unit);
  return beat;
}

std::string to_string(const BeatError& error) {
  switch (error.kind) {
    case BeatErrorKind::NotMidi: return to_string(error.midi);
    case BeatErrorKind::Format2: return "a format 2 MIDI file holds independent sequences";
    case BeatErrorKind::Timecode: return "the MIDI file counts time in SMPTE frames";
    case BeatErrorKind::NoHit: return "the MIDI file has no note to play";
    case BeatErrorKind::TimeSignature:
      return fmt::format("unusable time signature {}/2^{}", error.beats, error.power);
    case BeatErrorKind::TooManyBeats:
      return fmt::format("a time signature of {} beats is too many", error.beats);
    case BeatErrorKind::TimeSignatureChange:
      return fmt::format("the time signature changes in bar {}", error.bar);
  }
  return "unreadable drum beat";
}

std::optional<std::uint8_t> shipped_beat_index(std::string_view id) noexcept {
  for (std::size_t i = 0; i < kShippedBeatIds.size(); ++i) {
    if (kShippedBeatIds[i] == id) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// Keeps the order of the files, so a groove's position is its beat index.
std::vector<ShippedBeat> read_shipped_beats(std::span<const EmbeddedFile> files) {
  std::vector<ShippedBeat> beats;
  beats.reserve(files.size());
  for (const auto& file : files) {
    auto beat = read_beat(file.bytes);
    if (!beat) base::panic(fmt::format("a shipped beat reads: {}: {}", file.name, to_string(beat.error())));
    beats.push_back(std::move(*beat));
  }
  return beats;
}

std::span<const ShippedBeat> load_shipped_beats() {
  // Function-local statics are initialised once; concurrent callers wait.
  static const std::vector<ShippedBeat> beats = read_shipped_beats(shipped_beat_files());
  return beats;
}

}  // namespace chordova::engine
