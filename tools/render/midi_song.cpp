/*
 * Turns a MIDI file into the engine's song and renders it to a WAV. Control runs from
 * render_midi_file, which reads and parses the bytes, through song_input_from_midi to render_song,
 * and a failure at any of these steps returns at once as a message. The conversion walks the
 * merged tracks once and sorts events into tempos, channel events and time signatures. The end
 * tick has to be known before add_clicks runs, because the last time signature's beats are laid up
 * to it.
 */
#include "tools/render/midi_song.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/folders.h"

namespace chordova::render {

using engine::EventKind;
using engine::MidiEventKind;
using engine::TimelineEvent;

namespace {

// A time signature in force from its tick: numerator beats, each one 2^power-th of a whole note.
// The defaults spell 4/4 at tick 0, which add_clicks inserts as Meter{}.
struct Meter {
  std::uint64_t tick = 0;
  std::uint32_t numerator = 4;
  std::uint32_t power = 2;
};

// The first byte goes low: key 36 at velocity 100 gives 36 + 100 * 256 = 25636.
std::uint16_t pair(std::uint8_t d1, std::uint8_t d2) { return static_cast<std::uint16_t>(d1 | d2 << 8); }

// Channel messages the engine plays; pressure has no engine event.
std::optional<TimelineEvent> channel_event(const engine::MidiEvent& e) {
  TimelineEvent t;
  t.channel = e.channel;
  t.tick = e.tick;
  switch (e.kind) {
    case MidiEventKind::NoteOn:
      // MIDI treats a note-on of velocity 0 as a note-off, so it leaves here as one, carrying the
      // key alone.
      if (e.data2 == 0) {
        t.kind = static_cast<std::uint8_t>(EventKind::NoteOff);
        t.data = e.data1;
      } else {
        t.kind = static_cast<std::uint8_t>(EventKind::NoteOn);
        t.data = pair(e.data1, e.data2);
      }
      return t;
    case MidiEventKind::NoteOff:
      t.kind = static_cast<std::uint8_t>(EventKind::NoteOff);
      t.data = e.data1;
      return t;
    case MidiEventKind::ControlChange:
      t.kind = static_cast<std::uint8_t>(EventKind::ControlChange);
      t.data = pair(e.data1, e.data2);
      return t;
    case MidiEventKind::ProgramChange:
      t.kind = static_cast<std::uint8_t>(EventKind::ProgramChange);
      t.data = e.data1;
      return t;
    case MidiEventKind::PitchBend:
      t.kind = static_cast<std::uint8_t>(EventKind::PitchBend);
      // Bends are 14-bit; without the clamp a larger value could wrap in the narrowing cast.
      t.data = static_cast<std::uint16_t>(std::min<std::uint32_t>(e.value, 16383));
      return t;
    default: return std::nullopt;
  }
}

// A click on every beat, accented at bar starts; a new time signature
// starts a new bar at its tick.
void add_clicks(engine::SongInput& in, std::vector<Meter> meters) {
  const std::uint64_t quarter = in.ppq;
  // Drops signatures the beat loop can't use: a zero numerator would divide by zero, and a beat
  // must be a whole number of ticks. At 100 ticks a quarter, 32nds fail as 400 % 32 = 16. The
  // power test comes before the shift to bound it.
  meters.erase(std::remove_if(meters.begin(), meters.end(),
                              [&](const Meter& m) {
                                return m.numerator == 0 || m.power > 7 || (4 * quarter) % (1u << m.power) != 0;
                              }),
               meters.end());
  // Ticks before the first usable signature count as 4/4.
  if (meters.empty() || meters.front().tick != 0) meters.insert(meters.begin(), Meter{});
  // One beat length for the whole song, taken from the first signature even when later ones
  // differ.
  in.beat_ticks = 4 * quarter / (1u << meters.front().power);
  for (std::size_t i = 0; i < meters.size(); ++i) {
    const Meter& m = meters[i];
    // The range is half open, so a click falling exactly on the end tick is left out.
    const std::uint64_t until = i + 1 < meters.size() ? meters[i + 1].tick : in.end_tick;
    const std::uint64_t beat = 4 * quarter / (1u << m.power);
    std::uint64_t n = 0;
    for (std::uint64_t tick = m.tick; tick < until; tick += beat, ++n) {
      const bool bar = n % m.numerator == 0;
      in.clicks.push_back({tick, static_cast<std::uint8_t>(bar)});
      if (bar) in.passes.push_back(tick);
    }
  }
}

}  // namespace

base::Expected<engine::SongInput, std::string> song_input_from_midi(const engine::MidiFile& file) {
  if (file.smpte()) return base::unexpected(std::string("MIDI files timed in SMPTE frames are not supported"));
  if (file.format == 2) return base::unexpected(std::string("MIDI files of format 2 are not supported"));
  // With no ticks in a quarter the beat length would be 0 and the loop in add_clicks would never
  // advance.
  if (file.ticks_per_quarter() == 0) return base::unexpected(std::string("the MIDI file has no resolution"));
  engine::SongInput in;
  in.ppq = file.ticks_per_quarter();
  std::vector<Meter> meters;
  for (const engine::MergedMidiEvent& merged : engine::merge_tracks(file)) {
    const engine::MidiEvent& e = merged.event;
    if (e.kind == MidiEventKind::Tempo) {
      if (e.value == 0) continue;
      // The event holds microseconds per quarter note: 400000 gives 150 BPM.
      const double bpm = 60e6 / e.value;
      // A later tempo on the same tick replaces the earlier one, so each tick holds one entry.
      if (!in.tempos.empty() && in.tempos.back().first == e.tick) in.tempos.back().second = bpm;
      else in.tempos.emplace_back(e.tick, bpm);
    } else if (e.kind == MidiEventKind::TimeSignature) {
      if (!meters.empty() && meters.back().tick == e.tick) meters.pop_back();
      meters.push_back({e.tick, e.data1, e.data2});
    } else if (auto t = channel_event(e)) {
      in.events.push_back(*t);
    }
  }
  if (in.tempos.empty() || in.tempos.front().first != 0) in.tempos.insert(in.tempos.begin(), {0, 120.0});
  for (const engine::MidiTrack& t : file.tracks) in.end_tick = std::max(in.end_tick, t.length);
  add_clicks(in, std::move(meters));
  return in;
}

std::filesystem::path default_soundfont() { return base::resource_folder() / "soundfont" / "FluidR3_GM.sf2"; }

base::Expected<RenderReport, std::string> render_midi_file(const std::filesystem::path& midi, RenderOptions options,
                                                           const std::filesystem::path& wav) {
  std::ifstream stream(midi, std::ios::binary);
  if (!stream) return base::unexpected("cannot read " + midi.string());
  // Stream buffer iterators take raw bytes; formatted reading would skip those that look like
  // whitespace.
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  auto file = engine::read_midi_file(bytes);
  if (!file) return base::unexpected(midi.string() + ": " + engine::to_string(file.error()));
  auto input = song_input_from_midi(*file);
  if (!input) return base::unexpected(midi.string() + ": " + input.error());
  if (!options.soundfont) options.soundfont = default_soundfont();
  return render_song(*input, options, wav);
}

}  // namespace chordova::render
