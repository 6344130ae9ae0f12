#include "platform/audio/heard_origin.h"

#include <algorithm>
#include <cmath>

namespace chordova::platform::audio {

void HeardOrigin::take_report(double heard_read_ns, std::uint64_t read_index, bool moved) noexcept {
  ++reports_;
  const double origin = heard_read_ns - static_cast<double>(read_index) * byte_ns_;
  const double off = origin - origin_ns_;
  if (!known_ || moved) {
    origin_ns_ = origin;
    known_ = true;
    off_side_ = 0;
    return;
  }
  if (std::abs(off) <= kOutlierNs) {
    origin_ns_ += std::clamp(off * kGain, -kMaxMoveNs, kMaxMoveNs);
    off_side_ = 0;
    return;
  }
  const int side = off > 0 ? 1 : -1;
  if (side != off_side_) {
    off_side_ = side;
    off_since_ns_ = heard_read_ns;
  } else if (heard_read_ns - off_since_ns_ >= kRelockNs) {
    origin_ns_ = origin;
    off_side_ = 0;
  }
}

std::optional<double> HeardOrigin::heard_ns(std::uint64_t write_index) const noexcept {
  if (!known_) return std::nullopt;
  return origin_ns_ + static_cast<double>(write_index) * byte_ns_;
}

}  // namespace chordova::platform::audio
