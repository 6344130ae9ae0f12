#include "engine/song_json.h"

#include <fmt/format.h>

namespace chordova::engine {

namespace {

using nlohmann::json;

template <class T>
T number(const json& j, const char* key, T fallback) {
  if (!j.contains(key)) return fallback;
  return j.at(key).get<T>();
}

Pluck pluck_from_json(const json& j) {
  Pluck p;
  for (const json& point : j.value("curve", json::array())) {
    p.curve.push_back({point.at(0).get<std::uint64_t>(), point.at(1).get<float>()});
  }
  p.tick = number<std::uint64_t>(j, "tick", 0);
  p.end_tick = number<std::uint64_t>(j, "endTick", p.tick);
  p.gain = number<float>(j, "gain", 1.0f);
  p.vibrato = number<float>(j, "vibrato", 0.0f);
  p.let_ring = j.value("letRing", false) ? 1 : 0;
  p.cue = number<std::uint8_t>(j, "cue", 0);
  p.channel = number<std::uint8_t>(j, "channel", 0);
  p.string = number<std::uint8_t>(j, "string", 0);
  p.key = number<std::uint8_t>(j, "key", 0);
  p.velocity = number<std::uint8_t>(j, "velocity", 0);
  p.technique = number<std::uint8_t>(j, "technique", 0);
  p.stroke = number<std::uint8_t>(j, "stroke", 0);
  return p;
}

}  // namespace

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
    e.data = static_cast<std::uint16_t>(std::min<std::uint64_t>(d1, 0xFFFF));
    return e;
  }
  if (d1 > 255) return base::unexpected(fmt::format("data byte {} out of range", d1));
  const std::uint64_t second = kind == 0 || kind == 2 ? std::min<std::uint64_t>(d2, 255) : 0;
  e.data = static_cast<std::uint16_t>(d1 | second << 8);
  return e;
}

base::Expected<SongInput, std::string> song_input_from_json(const json& j) {
  try {
    SongInput in;
    in.ppq = j.at("ppq").get<std::uint32_t>();
    in.beat_ticks = j.at("beatTicks").get<std::uint64_t>();
    in.end_tick = j.value("endTick", std::uint64_t{0});
    for (const json& t : j.at("tempos")) in.tempos.emplace_back(t.at(0).get<std::uint64_t>(), t.at(1).get<double>());
    for (const json& e : j.value("events", json::array())) {
      auto event = event_from_midi(e.at(0).get<std::uint64_t>(), e.at(1).get<std::uint64_t>(),
                                   e.at(2).get<std::uint64_t>(), e.at(3).get<std::uint64_t>(),
                                   e.at(4).get<std::uint64_t>());
      if (!event) return base::unexpected(event.error());
      in.events.push_back(*event);
    }
    for (const json& c : j.value("clicks", json::array())) {
      in.clicks.push_back({c.at(0).get<std::uint64_t>(), static_cast<std::uint8_t>(c.at(1).get<bool>() ? 1 : 0)});
    }
    for (const json& p : j.value("passes", json::array())) in.passes.push_back(p.get<std::uint64_t>());
    for (const json& p : j.value("plucks", json::array())) in.plucks.push_back(pluck_from_json(p));
    for (const json& s : j.value("sampled", json::array())) {
      in.sampled.emplace_back(s.at(0).get<std::uint8_t>(), s.at(1).get<std::uint8_t>());
    }
    return in;
  } catch (const json::exception& e) {
    return base::unexpected(std::string(e.what()));
  }
}

base::Expected<SongInput, std::string> parse_song_input(std::string_view text) {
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
  static constexpr int kStatus[] = {0x90, 0x80, 0xB0, 0xC0, 0xE0};
  for (const TimelineEvent& e : in.events) {
    if (e.kind > 4) continue;
    if (e.kind == 4) {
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
