/*
 * Turns a raw SongInput into the sorted, checked Song that playback reads, and answers time and
 * position lookups on it. build_song checks the input, adds a start and an end event for each
 * pluck, sorts the lists, adds up the tempo points and then walks the events once to take the
 * chase marks. The lookups are binary searches, so they depend on that sorting, and the tempo map
 * must hold at least one point. Ticks and seconds are converted through TempoMap alone.
 */
#include "engine/song.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace chordova::engine {

namespace {

// Orders events that share a tick: ends, then controller, program and bend changes, then starts. A
// key struck again at the tick where it ends is thus released first, and a new note starts with
// the settings made at its tick.
int kind_priority(std::uint8_t kind) noexcept {
  switch (static_cast<EventKind>(kind)) {
    case EventKind::NoteOff:
    case EventKind::PluckEnd:
      return 0;
    case EventKind::NoteOn:
    case EventKind::PluckStart:
      return 2;
    default:
      return 1;
  }
}

// PluckStart and PluckEnd fall to the default and are refused: build_song creates them after this
// check, so their pluck indexes are its own. A bend uses the whole 16-bit field as one number, the
// other kinds use its two bytes.
bool event_valid(const TimelineEvent& e) noexcept {
  if (e.channel >= kChannels) return false;
  switch (static_cast<EventKind>(e.kind)) {
    case EventKind::NoteOn:
    case EventKind::ControlChange:
      return e.data1() < 128 && e.data2() < 128;
    case EventKind::NoteOff:
    case EventKind::ProgramChange:
      return e.data1() < 128;
    case EventKind::PitchBend:
      return e.data < 16384;
    default:
      return false;
  }
}

// An end equal to the start passes, because build_song lengthens such a pluck. An empty curve
// passes too.
bool pluck_valid(const Pluck& p) noexcept {
  if (p.channel >= kChannels || p.end_tick < p.tick || p.key >= 128 || p.velocity >= 128) return false;
  if (!std::isfinite(p.gain) || !std::isfinite(p.vibrato)) return false;
  if (p.curve.size() > kMaxCurvePoints) return false;
  return std::all_of(p.curve.begin(), p.curve.end(),
                     [](const CurvePoint& c) { return std::isfinite(c.cents); });
}

// Folds one event into the channel's state. Notes and plucks leave it unchanged.
void apply_to_state(ChannelState& s, const TimelineEvent& e) noexcept {
  switch (static_cast<EventKind>(e.kind)) {
    case EventKind::ControlChange: {
      const std::uint8_t value = e.data2();
      switch (e.data1()) {
        case 0: s.bank = value; break;
        case 1: s.modulation = value; break;
        // Data entry sets the bend range only while RPN 0/0 is selected. The state starts at
        // 127/127, so controller 6 does nothing until 101 and 100 have both been set to 0.
        case 6:
          if (s.rpn_high == 0 && s.rpn_low == 0) s.bend_range = value;
          break;
        case 7: s.volume = value; break;
        case 10: s.pan = value; break;
        case 11: s.expression = value; break;
        case 64: s.sustain = value; break;
        case 100: s.rpn_low = value; break;
        case 101: s.rpn_high = value; break;
        // Bank, program, volume, pan and bend range keep their values through this reset.
        case 121:
          s.rpn_high = 127;
          s.rpn_low = 127;
          s.bend = 8192;
          s.modulation = 0;
          s.expression = 127;
          s.sustain = 0;
          break;
        default: break;
      }
      break;
    }
    case EventKind::ProgramChange: s.program = e.data1(); break;
    case EventKind::PitchBend: s.bend = e.data; break;
    default: break;
  }
}

// Both lists must be in ascending order: next moves forward only, so one walk over the events
// serves all the passes.
std::vector<ChaseMark> build_chase_marks(const std::vector<TimelineEvent>& events,
                                         const std::vector<std::uint64_t>& passes) {
  std::vector<ChaseMark> marks;
  marks.reserve(passes.size());
  ChaseMark running;
  std::size_t next = 0;
  for (std::uint64_t p : passes) {
    // The comparison is strict, so an event on the pass tick is not folded in but is the one
    // event_index points to. Events at 0, 100 and 960 with a pass at 960 give index 2.
    while (next < events.size() && events[next].tick < p) {
      const TimelineEvent& e = events[next];
      apply_to_state(running.channels[e.channel % kChannels], e);
      ++next;
    }
    running.tick = p;
    running.event_index = next;
    marks.push_back(running);
  }
  return marks;
}

}  // namespace

std::string_view song_error_text(SongError error) noexcept {
  switch (error) {
    case SongError::ZeroResolution: return "ZeroResolution";
    case SongError::TempoMustStartAtTickZero: return "TempoMustStartAtTickZero";
    case SongError::InvalidBpm: return "InvalidBpm";
    case SongError::InvalidMessage: return "InvalidMessage";
    case SongError::InvalidPluck: return "InvalidPluck";
  }
  // Reached only by a value that is none of the enumerators.
  return "InvalidMessage";
}

// Extends from the last tempo point at or before the tick, at that point's bpm. With ppq 960 and
// 120 bpm from tick 480 at 0.3 s, tick 960 gives 0.3 + 0.25 = 0.55 s.
double TempoMap::tick_to_seconds(double tick) const noexcept {
  auto it = std::upper_bound(points.begin(), points.end(), tick,
                             [](double t, const TempoPoint& p) { return t < static_cast<double>(p.tick); });
  // A tick before the first point is measured back from it. An empty list has no front(), so
  // build_song must have filled the points.
  const TempoPoint& p = it == points.begin() ? points.front() : *(it - 1);
  return p.seconds + (tick - static_cast<double>(p.tick)) * 60.0 / (static_cast<double>(ppq) * p.bpm);
}

// The inverse, searching by each point's stored seconds. The result keeps its fraction.
double TempoMap::seconds_to_tick(double seconds) const noexcept {
  auto it = std::upper_bound(points.begin(), points.end(), seconds,
                             [](double s, const TempoPoint& p) { return s < p.seconds; });
  const TempoPoint& p = it == points.begin() ? points.front() : *(it - 1);
  return static_cast<double>(p.tick) + (seconds - p.seconds) * static_cast<double>(ppq) * p.bpm / 60.0;
}

// Taking the input by value lets the lists be sorted in place and moved into the song.
base::Expected<Song, SongError> build_song(SongInput input) {
  using base::unexpected;
  // The checks run in this order: the first that fails is the answer.
  if (input.ppq == 0 || input.beat_ticks == 0) return unexpected(SongError::ZeroResolution);
  // Stable, so tempos on one tick keep their input order and the last one given wins when the
  // points are built.
  std::stable_sort(input.tempos.begin(), input.tempos.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (input.tempos.empty() || input.tempos.front().first != 0) {
    return unexpected(SongError::TempoMustStartAtTickZero);
  }
  // Tempos that a later one on the same tick will replace are checked as well.
  for (const auto& [tick, bpm] : input.tempos) {
    if (!std::isfinite(bpm) || !(bpm > 0)) return unexpected(SongError::InvalidBpm);
  }
  for (const TimelineEvent& e : input.events) {
    if (!event_valid(e)) return unexpected(SongError::InvalidMessage);
  }
  Song song;
  song.ppq = input.ppq;
  song.beat_ticks = input.beat_ticks;
  for (const auto& [channel, slot] : input.sampled) {
    if (channel >= kChannels) return unexpected(SongError::InvalidMessage);
    // Marks the channel as played from a sample slot; a repeated channel keeps its last slot.
    song.sampled[channel] = {1, slot};
  }
  for (std::size_t i = 0; i < input.plucks.size(); ++i) {
    const Pluck& p = input.plucks[i];
    if (!pluck_valid(p)) return unexpected(SongError::InvalidPluck);
    // Lasts at least one tick, since an end sorts ahead of a start on the same tick. At the
    // largest tick, adding 1 would wrap to 0, so the end stays there.
    const std::uint64_t end = std::max(p.end_tick, p.tick == std::numeric_limits<std::uint64_t>::max()
                                                       ? p.tick
                                                       : p.tick + 1);
    // Stays valid because the plucks are moved into the song without being reordered.
    const auto index = static_cast<std::uint32_t>(i);
    input.events.push_back({static_cast<std::uint8_t>(EventKind::PluckStart), p.channel, 0, index, p.tick});
    input.events.push_back({static_cast<std::uint8_t>(EventKind::PluckEnd), p.channel, 0, index, end});
  }
  // Must come before the sort, so that a velocity-0 note on gets the priority of a note off.
  for (TimelineEvent& e : input.events) {
    if (e.kind == static_cast<std::uint8_t>(EventKind::NoteOn) && e.data2() == 0) {
      e.kind = static_cast<std::uint8_t>(EventKind::NoteOff);
    }
  }
  // Stability matters for controllers on one tick: 101, 100 and 6 work only in the order given.
  std::stable_sort(input.events.begin(), input.events.end(),
                   [](const TimelineEvent& a, const TimelineEvent& b) {
                     if (a.tick != b.tick) return a.tick < b.tick;
                     return kind_priority(a.kind) < kind_priority(b.kind);
                   });
  std::stable_sort(input.clicks.begin(), input.clicks.end(),
                   [](const Click& a, const Click& b) { return a.tick < b.tick; });
  // Tick 0 is added so that chase_marks has at least one entry; passes 1920, 960, 1920 become 0,
  // 960, 1920.
  input.passes.push_back(0);
  std::sort(input.passes.begin(), input.passes.end());
  input.passes.erase(std::unique(input.passes.begin(), input.passes.end()), input.passes.end());
  song.tempo_map.ppq = input.ppq;
  auto& points = song.tempo_map.points;
  for (const auto& [tick, bpm] : input.tempos) {
    if (points.empty()) {
      points.push_back({tick, bpm, 0.0});
    } else if (points.back().tick == tick) {
      // The seconds stay as they are, since they depend on the tempo before this tick.
      points.back().bpm = bpm;
    } else {
      const TempoPoint& prev = points.back();
      // Computed before push_back, which may move the storage that prev refers to.
      const double seconds = prev.seconds + static_cast<double>(tick - prev.tick) * 60.0 /
                                                (static_cast<double>(input.ppq) * prev.bpm);
      points.push_back({tick, bpm, seconds});
    }
  }
  for (const TimelineEvent& e : input.events) song.used_channels |= std::uint64_t{1} << (e.channel % 64);
  // Needs the sorted events, so it runs after the sort and before they are moved away.
  song.chase_marks = build_chase_marks(input.events, input.passes);
  song.end_tick = input.end_tick;
  // The end is only ever pushed later, and a pluck's end event counts too.
  if (!input.events.empty()) song.end_tick = std::max(song.end_tick, input.events.back().tick);
  if (!input.clicks.empty()) song.end_tick = std::max(song.end_tick, input.clicks.back().tick);

  song.events = std::move(input.events);
  song.clicks = std::move(input.clicks);
  song.plucks = std::move(input.plucks);
  return song;
}

double tick_to_seconds(const Song& song, std::uint64_t tick) noexcept {
  return song.tempo_map.tick_to_seconds(static_cast<double>(tick));
}

double song_end_seconds(const Song& song) noexcept { return tick_to_seconds(song, song.end_tick); }

// Index of the first event not before `seconds`, or the event count if there is none. An event
// exactly at that time is still to come.
std::size_t event_index_at(const Song& song, double seconds) noexcept {
  auto it = std::partition_point(song.events.begin(), song.events.end(), [&](const TimelineEvent& e) {
    return tick_to_seconds(song, e.tick) < seconds;
  });
  return static_cast<std::size_t>(it - song.events.begin());
}

std::size_t click_index_at(const Song& song, double seconds) noexcept {
  auto it = std::partition_point(song.clicks.begin(), song.clicks.end(), [&](const Click& c) {
    return tick_to_seconds(song, c.tick) < seconds;
  });
  return static_cast<std::size_t>(it - song.clicks.begin());
}

// A tick before the first mark gets the first mark. The reference points into the song and lives
// as long as its chase_marks.
const ChaseMark& chase_mark_at(const Song& song, double tick) noexcept {
  auto it = std::upper_bound(song.chase_marks.begin(), song.chase_marks.end(), tick,
                             [](double t, const ChaseMark& m) { return t < static_cast<double>(m.tick); });
  return it == song.chase_marks.begin() ? song.chase_marks.front() : *(it - 1);
}

}  // namespace chordova::engine
