// Hand-made standard MIDI file bytes for the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace chordova::engine::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes tag(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

inline Bytes le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

inline Bytes vlq(std::uint32_t v) {
  Bytes out{std::uint8_t(v & 0x7F)};
  while (v >>= 7) out.insert(out.begin(), std::uint8_t(0x80 | (v & 0x7F)));
  return out;
}

// A header chunk.
inline Bytes mthd(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
  return tag("MThd") + be32(6) +
         Bytes{std::uint8_t(format >> 8), std::uint8_t(format), std::uint8_t(tracks >> 8),
               std::uint8_t(tracks), std::uint8_t(division >> 8), std::uint8_t(division)};
}

// A track chunk around raw event bytes (no end-of-track is added).
inline Bytes mtrk(const Bytes& events) { return tag("MTrk") + be32(std::uint32_t(events.size())) + events; }

// One event: delta time, then its bytes.
inline Bytes ev(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) { return vlq(delta) + Bytes(bytes); }

inline Bytes end_of_track(std::uint32_t delta) { return ev(delta, {0xFF, 0x2F, 0x00}); }

inline Bytes time_signature(std::uint32_t delta, std::uint8_t beats, std::uint8_t power) {
  return ev(delta, {0xFF, 0x58, 0x04, beats, power, 0x18, 0x08});
}

inline Bytes note_on(std::uint32_t delta, std::uint8_t key, std::uint8_t velocity) {
  return ev(delta, {0x90, key, velocity});
}

// A whole file of one format with the given tracks' event bytes.
inline Bytes smf(std::uint16_t format, std::uint16_t division, std::initializer_list<Bytes> tracks) {
  Bytes out = mthd(format, std::uint16_t(tracks.size()), division);
  for (const auto& t : tracks) out = out + mtrk(t);
  return out;
}

}  // namespace chordova::engine::test
