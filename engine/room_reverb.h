// One side of the strips' shared room reverb: eight damped combs in
// parallel, then four all-passes in series.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace chordova::engine {

struct RoomReverb {
  struct Comb {
    std::vector<float> line;
    std::size_t pos = 0;
    float memory = 0;
  };
  struct AllPass {
    std::vector<float> line;
    std::size_t pos = 0;
  };
  std::array<Comb, 8> combs;
  std::array<AllPass, 4> all_passes;
};

// Line lengths are the 44.1 kHz ones plus the spread, scaled to the rate.
RoomReverb room_reverb_new(double spread, double rate);
float reverb_process(RoomReverb& reverb, float x, float feedback) noexcept;
void clear_reverb(RoomReverb& reverb) noexcept;

}  // namespace chordova::engine
