#include "platform/audio/heard_origin.h"

#include <cmath>

namespace chordova::platform::audio {

void HeardOrigin::take_report(double heard_read_ns, std::uint64_t read_index) noexcept {
  const double origin = heard_read_ns - static_cast<double>(read_index) * byte_ns_;
  if (!known_ || std::abs(origin - origin_ns_) > kStepNs) {
    origin_ns_ = origin;
  } else {
    origin_ns_ += (origin - origin_ns_) * kSmoothing;
  }
  known_ = true;
  ++reports_;
}

std::optional<double> HeardOrigin::heard_ns(std::uint64_t write_index) const noexcept {
  if (!known_) return std::nullopt;
  return origin_ns_ + static_cast<double>(write_index) * byte_ns_;
}

}  // namespace chordova::platform::audio
