// Prints what the MIDI reader makes of a file: the header, each track's
// events, and the groove the metronome would play from it.
//   beat_dump [--events] FILE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine/beats/midi_file.h"
#include "engine/beats/shipped_beat.h"

namespace {

using namespace chordova::engine;

// The switch has no default, so a compiler that warns about unhandled enumerators will point here
// when MidiEventKind gains a kind; until a case is added, such a value prints as "?".
const char* kind_name(MidiEventKind kind) {
  switch (kind) {
    case MidiEventKind::NoteOff: return "note-off";
    case MidiEventKind::NoteOn: return "note-on";
    case MidiEventKind::PolyPressure: return "poly-pressure";
    case MidiEventKind::ControlChange: return "control";
    case MidiEventKind::ProgramChange: return "program";
    case MidiEventKind::ChannelPressure: return "pressure";
    case MidiEventKind::PitchBend: return "bend";
    case MidiEventKind::Tempo: return "tempo";
    case MidiEventKind::TimeSignature: return "time-signature";
  }
  return "?";
}

// Answers false only when the file cannot be opened or parsed as MIDI. A readable file that makes
// no groove still counts as a success, so the exit status speaks for the MIDI reader alone.
bool dump(const std::string& path, bool events) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fmt::print(stderr, "{}: cannot open\n", path);
    return false;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. Stream-buffer iterators take the bytes as they are, whitespace included.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto file = read_midi_file(bytes);
  if (!file) {
    fmt::print(stderr, "{}: {}\n", path, to_string(file.error()));
    return false;
  }
  fmt::print("{}: format {}, {} tracks, division {}{}\n", path, file->format, file->tracks.size(),
             file->division, file->smpte() ? " (SMPTE)" : "");
  for (std::size_t t = 0; t < file->tracks.size(); ++t) {
    const auto& track = file->tracks[t];
    fmt::print("  track {}: {} events, length {} ticks\n", t, track.events.size(), track.length);
    if (!events) continue;
    for (const auto& e : track.events) {
      // Channels are held from 0 and shown from 1, so channel 9 prints as 10.
      fmt::print("    {:>8} {:<14} ch {:>2} {:>3} {:>3} {}\n", e.tick, kind_name(e.kind), e.channel + 1, e.data1,
                 e.data2, e.value);
    }
  }
  // Parses the same bytes afresh instead of building on `file`.
  auto beat = read_beat(bytes);
  if (!beat) {
    fmt::print("  not a groove: {}\n", to_string(beat.error()));
    return true;
  }
  fmt::print("  groove: {} hits, {} bars of {}/{}, {} ticks per quarter\n", beat->hits.size(), beat->bars,
             beat->beats_per_bar, beat->beat_unit, beat->ticks_per_quarter);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool events = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--events") {
      // Dumping starts after this loop, so the flag covers every file wherever it stands among the
      // arguments.
      events = true;
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty()) {
    fmt::print(stderr, "usage: beat_dump [--events] FILE...\n");
    return 2;
  }
  bool ok = true;
  // dump stands left of && so that a failed file does not short-circuit the ones after it.
  for (const auto& path : paths) ok = dump(path, events) && ok;
  return ok ? 0 : 1;
}
