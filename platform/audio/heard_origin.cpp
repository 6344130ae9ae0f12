#include "platform/audio/heard_origin.h"

#include <algorithm>
#include <cmath>

namespace chordova::platform::audio {

void HeardOrigin::take_report(double heard_read_ns, std::uint64_t read_index, bool moved) noexcept {
  ++reports_;
  const double origin = heard_read_ns - static_cast<double>(read_index) * byte_ns_;
  const double since_ns = shown_ ? heard_read_ns - last_report_ns_ : 0;
  last_report_ns_ = heard_read_ns;
  if (!known_ || moved || finding_) {
    if (moved || !finding_) {
      candidates_ = {};
      away_ = false;
      // What is heard moved: its first report is nearer than anything before.
      shown_ns_ = origin;
      shown_ = true;
      shown_agreeing_ = 0;
      known_ = false;
    }
    finding_ = true;
    const Candidate& fit = agree(origin);
    if (std::abs(fit.origin_ns - shown_ns_) <= kAgreeNs) {
      shown_agreeing_ = fit.agreeing;
    } else if (fit.agreeing > shown_agreeing_ && std::abs(fit.origin_ns - shown_ns_) > kOutlierNs) {
      // More reports agree a cycle away from the first: it was off.
      shown_ns_ = fit.origin_ns;
      shown_agreeing_ = fit.agreeing;
    }
    if (fit.agreeing >= kAgreeing) {
      take(fit);
      // A first report farther off than scatter goes (a server cycle off):
      // easing that out would keep heard times wrong for many seconds.
      if (std::abs(origin_ns_ - shown_ns_) > kOutlierNs) shown_ns_ = origin_ns_;
    }
    slew(since_ns);
    return;
  }
  const double off = origin - origin_ns_;
  if (std::abs(off) <= kOutlierNs) {
    // In place: reports away before it were scatter, not a move.
    if (away_) candidates_ = {};
    away_ = false;
    const double move = std::clamp(off * kGain, -kMaxMoveNs, kMaxMoveNs);
    origin_ns_ += move;
    shown_ns_ += move;
    slew(since_ns);
    return;
  }
  // Away: what is heard may have moved unannounced. Once enough away reports,
  // with none in place between them, agree on where, it did; easing there
  // would leave heard times off for seconds.
  away_ = true;
  const Candidate& fit = agree(origin);
  if (fit.agreeing >= kAgreeing) {
    origin_ns_ = fit.origin_ns;
    shown_ns_ = fit.origin_ns;
    candidates_ = {};
    away_ = false;
  }
  slew(since_ns);
}

void HeardOrigin::slew(double since_ns) noexcept {
  if (!known_) return;
  const double most = kSlewPerNs * std::max(0.0, since_ns);
  shown_ns_ += std::clamp(origin_ns_ - shown_ns_, -most, most);
}

HeardOrigin::Candidate& HeardOrigin::agree(double origin_ns) noexcept {
  Candidate* fit = nullptr;
  for (Candidate& c : candidates_) {
    if (c.agreeing > 0 && std::abs(origin_ns - c.origin_ns) <= kAgreeNs) fit = &c;
  }
  if (fit) {
    fit->origin_ns += (origin_ns - fit->origin_ns) / ++fit->agreeing;
  } else {
    fit = &*std::min_element(candidates_.begin(), candidates_.end(),
                             [](const Candidate& a, const Candidate& b) { return a.agreeing < b.agreeing; });
    *fit = {1, origin_ns};
  }
  return *fit;
}

void HeardOrigin::take(const Candidate& c) noexcept {
  origin_ns_ = c.origin_ns;
  known_ = true;
  finding_ = false;
  candidates_ = {};
}

std::optional<double> HeardOrigin::heard_ns(std::uint64_t write_index) const noexcept {
  if (!shown_) return std::nullopt;
  return shown_ns_ + static_cast<double>(write_index) * byte_ns_;
}

}  // namespace chordova::platform::audio
