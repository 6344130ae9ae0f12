/*
 * Reads JSON into a SongInput and writes one back, with read failures returned as text.
 * parse_song_input parses the text and passes the value to song_input_from_json, whose catch
 * blocks turn OutOfRange and the JSON library's exceptions into error strings. The helpers may
 * therefore throw, but must be called inside that try. Numbers are checked here for fitting their
 * fields; musical limits such as 64 channels or a nonzero ppq are left to build_song.
 */
#include "engine/song_json.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace chordova::engine {

namespace {

using nlohmann::json;

// A whole number that does not fit where it goes; plain conversion would wrap it.
struct OutOfRange {
  std::string text;
};

// A non-negative whole number that fits T, or OutOfRange naming the field.
template <class T>
T whole(const json& v, const char* what) {
  constexpr auto kMax = std::numeric_limits<T>::max();
  // Asked first because the library also counts unsigned values as integers, and those above the
  // signed 64-bit maximum would be misread in the next branch.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= kMax) return static_cast<T>(n);
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= kMax) return static_cast<T>(n);
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // As a double, the 64-bit maximum rounds up to 2^64, so the comparison with kMax would let
    // 2^64 through to a cast that cannot hold it; the last test stops that. 3840.0 passes as 3840,
    // while 480.5 fails the floor test.
    if (d >= 0 && d == std::floor(d) && d <= static_cast<double>(kMax) &&
        (sizeof(T) < sizeof(std::uint64_t) || d < 18446744073709551616.0)) {
      return static_cast<T>(d);
    }
  } else {
    return v.get<T>();  // not a number: the JSON library's own type error
  }
  throw OutOfRange{fmt::format("{} {} out of range", what, v.dump())};
}

// The fallback covers a missing key only: a key holding null still goes to whole and fails. The
// key doubles as the field name in the error.
template <class T>
T whole_or(const json& j, const char* key, T fallback) {
  return j.contains(key) ? whole<T>(j.at(key), key) : fallback;
}

// Does not test for finite values; pluck_valid does that for gain and vibrato.
float real_or(const json& j, const char* key, float fallback) {
  return j.contains(key) ? j.at(key).get<float>() : fallback;
}

Pluck pluck_from_json(const json& j) {
  Pluck p;
  for (const json& point : j.value("curve", json::array())) {
    p.curve.push_back({whole<std::uint64_t>(point.at(0), "curve tick"), point.at(1).get<float>()});
  }
  p.tick = whole_or<std::uint64_t>(j, "tick", 0);
  // Read after tick, which is its fallback. A pluck without endTick has no length here, and
  // build_song gives it one tick.
  p.end_tick = whole_or<std::uint64_t>(j, "endTick", p.tick);
  p.gain = real_or(j, "gain", 1.0f);
  p.vibrato = real_or(j, "vibrato", 0.0f);
  p.let_ring = j.value("letRing", false) ? 1 : 0;
  p.cue = whole_or<std::uint8_t>(j, "cue", 0);
  p.channel = whole_or<std::uint8_t>(j, "channel", 0);
  p.string = whole_or<std::uint8_t>(j, "string", 0);
  p.key = whole_or<std::uint8_t>(j, "key", 0);
  p.velocity = whole_or<std::uint8_t>(j, "velocity", 0);
  p.technique = whole_or<std::uint8_t>(j, "technique", 0);
  p.stroke = whole_or<std::uint8_t>(j, "stroke", 0);
  return p;
}

}  // namespace

// The status carries no channel, so 0x90 is known but 0x91 is refused. The kind numbers set below
// are those of EventKind.
base::Expected<TimelineEvent, std::string> event_from_midi(std::uint64_t tick, std::uint64_t status,
                                                           std::uint64_t channel, std::uint64_t d1, std::uint64_t d2) {
  TimelineEvent e;
  e.tick = tick;
  // Channels of 256 and more cannot be stored; build_song refuses 64 to 255.
  e.channel = static_cast<std::uint8_t>(std::min<std::uint64_t>(channel, 255));
  std::uint8_t kind;
  switch (status) {
    case 0x90: kind = d2 == 0 ? 1 : 0; break;
    case 0x80: kind = 1; break;
    case 0xB0: kind = 2; break;
    case 0xC0: kind = 3; break;
    case 0xE0: kind = 4; break;
    default: return base::unexpected(fmt::format("unknown MIDI status {}", status));
  }
  e.kind = kind;
  if (kind == 4) {
    // The bend comes whole in d1 and d2 is unused. Clamping keeps a large value invalid: cut to 16
    // bits, 73728 would become 8192, a valid centre bend, while 65535 is refused by build_song.
    e.data = static_cast<std::uint16_t>(std::min<std::uint64_t>(d1, 0xFFFF));
    return e;
  }
  // Values from 128 to 255 fit the byte and pass here; build_song refuses them.
  if (d1 > 255) return base::unexpected(fmt::format("data byte {} out of range", d1));
  // Kept for note on and controllers, dropped for note off and program change. The clamp to 255
  // leaves a large value out of range instead of wrapping it into a valid one.
  const std::uint64_t second = kind == 0 || kind == 2 ? std::min<std::uint64_t>(d2, 255) : 0;
  // Key 60 with velocity 100 gives 60 + 100 * 256 = 25660.
  e.data = static_cast<std::uint16_t>(d1 | second << 8);
  return e;
}

// ppq, beatTicks and tempos are required, since at() throws when a key is missing; the other keys
// default to zero or an empty list.
base::Expected<SongInput, std::string> song_input_from_json(const json& j) {
  try {
    SongInput in;
    in.ppq = whole<std::uint32_t>(j.at("ppq"), "ppq");
    in.beat_ticks = whole<std::uint64_t>(j.at("beatTicks"), "beatTicks");
    in.end_tick = whole_or<std::uint64_t>(j, "endTick", 0);
    for (const json& t : j.at("tempos")) in.tempos.emplace_back(whole<std::uint64_t>(t.at(0), "tempo tick"), t.at(1).get<double>());
    for (const json& e : j.value("events", json::array())) {
      // Five elements are needed even for kinds that ignore the last one.
      auto event = event_from_midi(whole<std::uint64_t>(e.at(0), "event tick"), whole<std::uint64_t>(e.at(1), "status"),
                                   whole<std::uint64_t>(e.at(2), "channel"), whole<std::uint64_t>(e.at(3), "data byte"),
                                   whole<std::uint64_t>(e.at(4), "data byte"));
      if (!event) return base::unexpected(event.error());
      in.events.push_back(*event);
    }
    for (const json& c : j.value("clicks", json::array())) {
      in.clicks.push_back({whole<std::uint64_t>(c.at(0), "click tick"), static_cast<std::uint8_t>(c.at(1).get<bool>() ? 1 : 0)});
    }
    for (const json& p : j.value("passes", json::array())) in.passes.push_back(whole<std::uint64_t>(p, "pass tick"));
    for (const json& p : j.value("plucks", json::array())) in.plucks.push_back(pluck_from_json(p));
    for (const json& s : j.value("sampled", json::array())) {
      in.sampled.emplace_back(whole<std::uint8_t>(s.at(0), "sampled channel"), whole<std::uint8_t>(s.at(1), "slot"));
    }
    return in;
  } catch (const OutOfRange& e) {
    // OutOfRange is not derived from the library's exception type, so it needs its own handler.
    return base::unexpected(e.text);
  } catch (const json::exception& e) {
    return base::unexpected(std::string(e.what()));
  }
}

base::Expected<SongInput, std::string> parse_song_input(std::string_view text) {
  // The false turns off parse exceptions; bad text gives a discarded value instead.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return base::unexpected(std::string("the song is not valid JSON"));
  return song_input_from_json(j);
}

nlohmann::json song_input_to_json(const SongInput& in) {
  json j;
  j["ppq"] = in.ppq;
  j["beatTicks"] = in.beat_ticks;
  j["endTick"] = in.end_tick;
  j["tempos"] = json::array();
  for (const auto& [tick, bpm] : in.tempos) j["tempos"].push_back({tick, bpm});
  j["events"] = json::array();
  // Indexed by kind, so the order must match EventKind 0 to 4.
  static constexpr int kStatus[] = {0x90, 0x80, 0xB0, 0xC0, 0xE0};
  for (const TimelineEvent& e : in.events) {
    // Pluck events are left out: build_song makes them again from the plucks, and no status stands
    // for them.
    if (e.kind > 4) continue;
    if (e.kind == 4) {
      // The whole bend goes in the d1 place, where event_from_midi reads it.
      j["events"].push_back({e.tick, kStatus[4], e.channel, e.data, 0});
    } else {
      j["events"].push_back({e.tick, kStatus[e.kind], e.channel, e.data1(), e.data2()});
    }
  }
  j["clicks"] = json::array();
  for (const Click& c : in.clicks) j["clicks"].push_back({c.tick, c.bar_start != 0});
  j["passes"] = in.passes;
  j["plucks"] = json::array();
  for (const Pluck& p : in.plucks) {
    json curve = json::array();
    for (const CurvePoint& c : p.curve) curve.push_back({c.tick, c.cents});
    j["plucks"].push_back({{"curve", curve}, {"tick", p.tick}, {"endTick", p.end_tick}, {"gain", p.gain},
                           {"vibrato", p.vibrato}, {"letRing", p.let_ring != 0}, {"cue", p.cue},
                           {"channel", p.channel}, {"string", p.string}, {"key", p.key},
                           {"velocity", p.velocity}, {"technique", p.technique}, {"stroke", p.stroke}});
  }
  j["sampled"] = json::array();
  for (const auto& [channel, slot] : in.sampled) j["sampled"].push_back({channel, slot});
  return j;
}

}  // namespace chordova::engine
