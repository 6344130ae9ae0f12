#include "platform/audio/heard_origin.h"

#include <algorithm>
#include <cmath>

namespace chordova::platform::audio {

void HeardOrigin::take_report(double heard_read_ns, std::uint64_t read_index, bool moved) noexcept {
  ++reports_;
  const double origin = heard_read_ns - static_cast<double>(read_index) * byte_ns_;
  if (!known_ || moved || finding_) {
    if (moved || !finding_) candidates_ = {};
    finding_ = true;
    const Candidate& fit = agree(origin, heard_read_ns);
    if (fit.agreeing >= kAgreeing) take(fit);
    return;
  }
  const double off = origin - origin_ns_;
  if (std::abs(off) <= kOutlierNs) {
    origin_ns_ += std::clamp(off * kGain, -kMaxMoveNs, kMaxMoveNs);
    candidates_ = {};
    away_ = 0;
    return;
  }
  ++away_;
  const Candidate& fit = agree(origin, heard_read_ns);
  if (fit.agreeing >= kAgreeing && 2 * fit.agreeing > away_ && heard_read_ns - fit.first_ns >= kFollowNs) take(fit);
}

HeardOrigin::Candidate& HeardOrigin::agree(double origin_ns, double at_ns) noexcept {
  Candidate* fit = nullptr;
  for (Candidate& c : candidates_) {
    if (c.agreeing > 0 && std::abs(origin_ns - c.origin_ns) <= kAgreeNs) fit = &c;
  }
  if (fit) {
    fit->origin_ns += (origin_ns - fit->origin_ns) / ++fit->agreeing;
  } else {
    fit = &*std::min_element(candidates_.begin(), candidates_.end(),
                             [](const Candidate& a, const Candidate& b) { return a.agreeing < b.agreeing; });
    *fit = {1, origin_ns, at_ns};
  }
  return *fit;
}

void HeardOrigin::take(const Candidate& c) noexcept {
  origin_ns_ = c.origin_ns;
  known_ = true;
  finding_ = false;
  candidates_ = {};
  away_ = 0;
}

std::optional<double> HeardOrigin::heard_ns(std::uint64_t write_index) const noexcept {
  if (!known_) return std::nullopt;
  return origin_ns_ + static_cast<double>(write_index) * byte_ns_;
}

}  // namespace chordova::platform::audio
