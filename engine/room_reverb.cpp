/*
 * Feeds each sample to eight damped feedback combs, sums them and passes the sum through four
 * all-passes in turn. The delay lines must come from room_reverb_new, because reverb_process reads
 * them without checking for an empty one.
 */
#include "engine/room_reverb.h"

#include <algorithm>
#include <cmath>

namespace chordova::engine {

namespace {

constexpr std::array<double, 8> kCombLengths = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<double, 4> kAllPassLengths = {556, 441, 341, 225};

std::size_t line_length(double length, double spread, double rate) {
  const double scaled = std::round((length + spread) * rate / 44100.0);
  // At 48000 Hz with no spread, 1116 gives round(1214.69) = 1215 frames; the minimum of 1 keeps
  // each line readable.
  return scaled >= 1 ? static_cast<std::size_t>(scaled) : 1;
}

}  // namespace

RoomReverb room_reverb_new(double spread, double rate) {
  RoomReverb r;
  for (std::size_t i = 0; i < r.combs.size(); ++i) r.combs[i].line.assign(line_length(kCombLengths[i], spread, rate), 0.0f);
  for (std::size_t i = 0; i < r.all_passes.size(); ++i) {
    r.all_passes[i].line.assign(line_length(kAllPassLengths[i], spread, rate), 0.0f);
  }
  return r;
}

float reverb_process(RoomReverb& reverb, float x, float feedback) noexcept {
  float y = 0;
  for (RoomReverb::Comb& c : reverb.combs) {
    const float out = c.line[c.pos];
    // The low-pass sits inside the loop, so high frequencies die away faster with each pass.
    c.memory = c.memory * 0.4f + out * 0.6f;
    c.line[c.pos] = x + c.memory * feedback;
    if (++c.pos == c.line.size()) c.pos = 0;
    y += out;
  }
  for (RoomReverb::AllPass& a : reverb.all_passes) {
    const float b = a.line[a.pos];
    // Stored before y is replaced, since the line needs this stage's input.
    a.line[a.pos] = b * 0.5f + y;
    y = b - y;
    if (++a.pos == a.line.size()) a.pos = 0;
  }
  return y;
}

void clear_reverb(RoomReverb& reverb) noexcept {
  for (RoomReverb::Comb& c : reverb.combs) {
    std::fill(c.line.begin(), c.line.end(), 0.0f);
    c.memory = 0;
  }
  // Positions may stay, as every slot now holds zero.
  for (RoomReverb::AllPass& a : reverb.all_passes) std::fill(a.line.begin(), a.line.end(), 0.0f);
}

}  // namespace chordova::engine
