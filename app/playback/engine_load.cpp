/*
 * Reads a piece from JSON, converts it to the engine's song and queues it, unless a newer piece
 * has been announced meanwhile. The readers work from the inside out: small ones decode tuples,
 * and `read_load_request` applies them to whole lists, keeping channel events raw. `load_piece`
 * then converts those events, builds the song without the rings lock and takes it just for the
 * last generation check and the push. Errors travel as text, and the first one found ends the
 * work.
 */
#include "app/playback/engine_load.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/command_args.h"
#include "base/log.h"

namespace chordova::app::playback {
namespace {

using base::RecordReader;

// Stores a good result in `out` and returns nothing, or returns the error and leaves `out` alone.
// Chained with `||`, the calls stop at the first error, so the order of the chain decides which
// error is reported.
template <class T>
std::optional<std::string> take(Read<T> r, T& out) {
  if (!r) return r.error();
  out = std::move(*r);
  return std::nullopt;
}

Read<float> read_f32_value(const Json& v) { return read_f32(v); }

Read<ChannelEvent> read_channel_event(const Json& value) {
  auto tuple = open_tuple(value, 5);
  if (!tuple) return base::unexpected(tuple.error());
  ChannelEvent e;
  std::optional<std::string> error;
  // `data1` is read as 16 bits because a pitch bend carries its whole value there;
  // `convert_events` limits it to 255 for the other kinds.
  if ((error = take(base::json_u64(value[0]), e.tick)) || (error = take(base::json_u8(value[1]), e.status)) ||
      (error = take(base::json_u8(value[2]), e.channel)) || (error = take(base::json_u16(value[3]), e.data1)) ||
      (error = take(base::json_u8(value[4]), e.data2)))
    return base::unexpected(*error);
  return e;
}

Read<engine::CurvePoint> read_curve_point(const Json& value) {
  auto pair = read_pair(value, base::json_u64, read_f32_value);
  if (!pair) return base::unexpected(pair.error());
  return engine::CurvePoint{pair->first, pair->second};
}

Read<engine::Click> read_click(const Json& value) {
  auto pair = read_pair(value, base::json_u64, base::json_bool);
  if (!pair) return base::unexpected(pair.error());
  return engine::Click{pair->first, static_cast<std::uint8_t>(pair->second ? 1 : 0)};
}

Read<std::pair<std::uint64_t, double>> read_tempo(const Json& value) {
  return read_pair(value, base::json_u64, base::json_f64);
}

Read<std::pair<std::uint8_t, std::uint8_t>> read_sampled(const Json& value) {
  return read_pair(value, base::json_u8, base::json_u8);
}

Read<std::uint8_t> read_cue(const Json& value) {
  // The position in this list becomes the engine's cue number, so reordering it would change the
  // meaning: "start" is 0 and "slideStep" is 2.
  auto index = read_unit_variant(value, {"start", "afterAttack", "slideStep"});
  if (!index) return base::unexpected(index.error());
  return static_cast<std::uint8_t>(*index);
}

}  // namespace

Read<engine::Pluck> read_pluck(const Json& value) {
  auto record = RecordReader::open(value, "struct PluckJson",
                                   {{"tick"}, {"endTick"}, {"channel"}, {"string"}, {"key"}, {"velocity"},
                                    {"technique"}, {"stroke"}, {"cue"}, {"gain"}, {"letRing"},
                                    {"vibrato", false}, {"curve", false}});
  if (!record) return base::unexpected(record.error());
  const RecordReader& r = *record;
  engine::Pluck p;
  bool let_ring = false;
  std::optional<std::string> e;
  if ((e = take(base::json_u64(r["tick"]), p.tick)) || (e = take(base::json_u64(r["endTick"]), p.end_tick)) ||
      (e = take(base::json_u8(r["channel"]), p.channel)) || (e = take(base::json_u8(r["string"]), p.string)) ||
      (e = take(base::json_u8(r["key"]), p.key)) || (e = take(base::json_u8(r["velocity"]), p.velocity)) ||
      (e = take(base::json_u8(r["technique"]), p.technique)) || (e = take(base::json_u8(r["stroke"]), p.stroke)) ||
      (e = take(read_cue(r["cue"]), p.cue)) || (e = take(read_f32(r["gain"]), p.gain)) ||
      (e = take(base::json_bool(r["letRing"]), let_ring)))
    return base::unexpected(*e);
  p.let_ring = let_ring ? 1 : 0;
  // Optional fields are read only when present; otherwise the defaults of `Pluck` stay.
  if (r.has("vibrato") && (e = take(read_f32(r["vibrato"]), p.vibrato))) return base::unexpected(*e);
  if (r.has("curve") && (e = take(read_list(r["curve"], read_curve_point), p.curve))) return base::unexpected(*e);
  return p;
}

Read<LoadRequest> read_load_request(const Json& value) {
  auto record = RecordReader::open(value, "struct LoadRequest",
                                   {{"ppq"}, {"beatTicks"}, {"endTick"}, {"tempos"}, {"events"}, {"clicks"},
                                    {"passes"}, {"plucks", false}, {"sampled", false}});
  if (!record) return base::unexpected(record.error());
  const RecordReader& r = *record;
  LoadRequest request;
  engine::SongInput& s = request.song;
  std::optional<std::string> e;
  if ((e = take(base::json_u32(r["ppq"]), s.ppq)) || (e = take(base::json_u64(r["beatTicks"]), s.beat_ticks)) ||
      (e = take(base::json_u64(r["endTick"]), s.end_tick)) ||
      (e = take(read_list(r["tempos"], read_tempo), s.tempos)) ||
      (e = take(read_list(r["events"], read_channel_event), request.events)) ||
      (e = take(read_list(r["clicks"], read_click), s.clicks)) ||
      (e = take(read_list(r["passes"], base::json_u64), s.passes)))
    return base::unexpected(*e);
  if (r.has("plucks") && (e = take(read_list(r["plucks"], read_pluck), s.plucks))) return base::unexpected(*e);
  if (r.has("sampled") && (e = take(read_list(r["sampled"], read_sampled), s.sampled))) return base::unexpected(*e);
  return request;
}

Read<std::vector<engine::TimelineEvent>> convert_events(const std::vector<ChannelEvent>& events) {
  std::vector<engine::TimelineEvent> out;
  out.reserve(events.size());
  for (const ChannelEvent& in : events) {
    engine::TimelineEvent e;
    e.tick = in.tick;
    e.channel = in.channel;
    switch (in.status) {
      case 0x80: e.kind = 1; break;
      // By MIDI convention a note-on with velocity 0 is a note-off.
      case 0x90: e.kind = in.data2 == 0 ? 1 : 0; break;
      case 0xB0: e.kind = 2; break;
      case 0xC0: e.kind = 3; break;
      case 0xE0: e.kind = 4; break;
      // The status must come without a channel in its low bits: 0x91 ends here, since the channel
      // has its own field.
      default: return base::unexpected(fmt::format("unknown MIDI status {:#x}", static_cast<unsigned>(in.status)));
    }
    if (e.kind == 4) {
      e.data = in.data1;
    } else {
      if (in.data1 > 255) return base::unexpected(fmt::format("data byte {} out of range", in.data1));
      // The second byte goes above the first for note-ons and controllers: key 60 with velocity 90
      // gives 60 + 90 * 256 = 23100. For note-offs and program changes it is dropped.
      const std::uint16_t high = (e.kind == 0 || e.kind == 2) ? in.data2 : 0;
      e.data = static_cast<std::uint16_t>(in.data1 | (high << 8));
    }
    out.push_back(e);
  }
  return out;
}

std::optional<std::string> load_piece(Audio* audio, std::atomic<std::uint64_t>& newest, LoadRequest request,
                                      std::uint64_t generation) {
  // Returns before the generation is raised, so a call without an output leaves the counter as it
  // was.
  if (audio == nullptr) return std::string(kNoAudioOutput);
  // Raised before checking, so a newer piece that fails still wins.
  raise_to(newest, generation);
  auto events = convert_events(request.events);
  if (!events) return events.error();
  request.song.events = std::move(*events);
  auto song = engine::build_song(std::move(request.song));
  if (!song) return std::string(engine::song_error_text(song.error()));
  auto boxed = std::make_unique<engine::Song>(std::move(*song));

  {
    auto ends = audio->rings.lock_ignoring_poison();
    // Checking under the lock keeps pieces in order: a newer load raises the counter before it
    // takes this lock, so an older one arriving after its push sees the change and is dropped.
    // With 5 announced, generation 4 fails the comparison.
    if (newest.load() == generation) return push_locked(*ends, engine::EngineCommand::load_song(std::move(boxed)));
  }
  boxed.reset();  // freed after the lock is released
  // Being overtaken counts as success, so the caller gets no error.
  base::log_info(kPlaybackTarget, "piece {} dropped, a newer one was sent", generation);
  return std::nullopt;
}

}  // namespace chordova::app::playback
