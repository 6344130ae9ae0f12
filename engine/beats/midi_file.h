// Standard MIDI file reader: formats 0, 1 and 2, also inside a RIFF "RMID"
// wrapper. Every track's events come out with absolute ticks; sysex and the
// meta events nobody plays are skipped. Lengths from the file are checked
// against the bytes really present before anything is read or reserved.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

namespace chordova::engine {

enum class MidiEventKind : std::uint8_t {
  NoteOff,          // data1 key, data2 velocity
  NoteOn,           // data1 key, data2 velocity; velocity 0 is kept as it stands
  PolyPressure,     // data1 key, data2 pressure
  ControlChange,    // data1 controller, data2 value
  ProgramChange,    // data1 program
  ChannelPressure,  // data1 pressure
  PitchBend,        // value 0 to 16383, 8192 is the centre
  Tempo,            // value microseconds per quarter note
  TimeSignature,    // data1 numerator, data2 denominator as a power of two
};

struct MidiEvent {
  std::uint64_t tick = 0;  // from the start of the track
  MidiEventKind kind = MidiEventKind::NoteOn;
  std::uint8_t channel = 0;  // 0 to 15; 0 for meta events
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::uint32_t value = 0;
};

struct MidiTrack {
  std::vector<MidiEvent> events;  // in file order, so ticks never fall
  std::uint64_t length = 0;       // tick of the track's last event of any kind
};

struct MidiFile {
  std::uint16_t format = 0;  // 0, 1 or 2
  // The header's division word. Bit 15 set: SMPTE frames, else ticks per
  // quarter note.
  std::uint16_t division = 0;
  std::vector<MidiTrack> tracks;

  bool smpte() const noexcept { return (division & 0x8000u) != 0; }
  std::uint16_t ticks_per_quarter() const noexcept { return smpte() ? 0 : division; }
};

enum class MidiErrorKind : std::uint8_t {
  NotMidi,            // no "MThd" (nor an RMID wrapper around one)
  NoDataChunk,        // an RMID wrapper without its "data" chunk
  BadHeader,          // header chunk shorter than six bytes
  UnknownFormat,      // format word above 2
  Truncated,          // a chunk or an event runs past the end of its bytes
  TrackCount,         // the header announces another number of tracks
  Format0Tracks,      // format 0 with more than one track
  NoRunningStatus,    // a data byte where a status byte is needed
  BadStatus,          // a system status byte that files may not carry
  BadDataByte,        // a channel event's data byte above 127
  LengthTooLong,      // a variable-length number of more than four bytes
};

struct MidiError {
  MidiErrorKind kind = MidiErrorKind::NotMidi;
  std::uint64_t offset = 0;  // byte offset in the file where it was noticed
  std::uint32_t count = 0;   // TrackCount: tracks found; BadStatus: the byte
  std::uint32_t expected = 0;  // TrackCount: tracks announced
};

std::string to_string(const MidiError& error);

base::Expected<MidiFile, MidiError> read_midi_file(std::span<const std::uint8_t> bytes);

// One event of a file with the track it came from, for players that need all
// tracks in one stream.
struct MergedMidiEvent {
  MidiEvent event;
  std::uint32_t track = 0;
};

// All tracks' events in tick order; at equal ticks lower tracks come first and
// each track keeps its own order. Meant for formats 0 and 1, whose tracks
// share one timeline.
std::vector<MergedMidiEvent> merge_tracks(const MidiFile& file);

}  // namespace chordova::engine
