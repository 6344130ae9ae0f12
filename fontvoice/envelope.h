// The volume and modulation envelopes of a voice, evaluated once per block
// at the block's end time.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "fontvoice/fast_math.h"

namespace chordova::fontvoice {

enum class EnvelopeStage : uint8_t { Delay = 0, Attack = 1, Hold = 2, Decay = 3, Release = 4 };

struct EnvelopeTimes {
  double delay = 0;
  double attack = 0;
  double hold = 0;
  double decay = 0;
  double release = 0;
  float sustain = 1;
};

// Exponential decay and release; the voice ends when the level dies away.
class VolumeEnvelope {
 public:
  void start(const EnvelopeTimes& times, int sample_rate) noexcept;
  // Advances by n samples; false when the voice should end.
  bool process(int n) noexcept {
    counter_ += n;
    return stage_ == EnvelopeStage::Release ? release_by(n) : evaluate();
  }
  void release() noexcept;

  float level() const noexcept { return level_; }
  float priority() const noexcept { return priority_; }
  EnvelopeStage stage() const noexcept { return stage_; }

 private:
  bool evaluate() noexcept;
  // The release falls by one factor per block of the same length.
  bool release_by(int n) noexcept;

  double attack_slope_ = 0, decay_slope_ = 0, release_slope_ = 0;
  double delay_end_ = 0, attack_end_ = 0, hold_end_ = 0;
  double release_level_ = 0, release_factor_ = 1;
  int release_factor_block_ = -1;  // the block length release_factor_ is for
  int64_t counter_ = 0;
  double seconds_per_sample_ = 1;
  float sustain_ = 1, level_ = 0, priority_ = 0;
  EnvelopeStage stage_ = EnvelopeStage::Delay;
  bool sustaining_ = false;  // in the decay stage with the curve under the sustain level
};

// Linear segments; it never ends the voice. Its level is a function of the
// time alone (and of the level at release), so voices that do not use it
// only count time and evaluate it when it matters.
class ModulationEnvelope {
 public:
  void start(const EnvelopeTimes& times, int sample_rate) noexcept;
  void process(int n, bool evaluate_level = true) noexcept {
    counter_ += n;
    if (evaluate_level) evaluate();
  }
  void release() noexcept;

  float level() const noexcept { return level_; }
  EnvelopeStage stage() const noexcept { return stage_; }

 private:
  void evaluate() noexcept;

  double attack_slope_ = 0, decay_slope_ = 0, release_slope_ = 0;
  double delay_end_ = 0, attack_end_ = 0, hold_end_ = 0, decay_end_ = 0;
  double release_time_ = 0, release_end_ = 0;
  int64_t counter_ = 0;
  double seconds_per_sample_ = 1;
  float sustain_ = 1, release_start_level_ = 0, level_ = 0;
  EnvelopeStage stage_ = EnvelopeStage::Delay;
};

// A triangle from 0 rising to 1, down to −1 and back, after a delay.
class Lfo {
 public:
  void start(double delay, double frequency, int sample_rate) noexcept;
  // Counts n samples; the level follows only when asked for, being a function of time alone.
  void process(int n, bool evaluate_level = true) noexcept {
    if (!on_) return;
    counter_ += n;
    if (evaluate_level) evaluate();
  }
  float level() const noexcept { return level_; }
  bool on() const noexcept { return on_; }

 private:
  void evaluate() noexcept;

  bool on_ = false;
  double delay_ = 0, frequency_ = 0;
  int64_t counter_ = 0;
  double seconds_per_sample_ = 1;
  float level_ = 0;
};

namespace envelope_detail {
// e^x, taken as 0 below the logarithm of 0.001; single precision is all a level needs.
inline double decay_curve(double exponent) noexcept {
  return exponent < -6.907755 ? 0.0 : fast_exp(static_cast<float>(exponent));
}

template <class E>
inline void advance_stage(E& stage, double t, double delay_end, double attack_end, double hold_end) noexcept {
  while (stage <= EnvelopeStage::Hold) {
    const double end =
        stage == EnvelopeStage::Delay ? delay_end : stage == EnvelopeStage::Attack ? attack_end : hold_end;
    if (!(t >= end)) break;
    stage = static_cast<EnvelopeStage>(static_cast<int>(stage) + 1);
  }
}
}  // namespace envelope_detail

inline bool VolumeEnvelope::evaluate() noexcept {
  const double t = static_cast<double>(counter_) * seconds_per_sample_;
  envelope_detail::advance_stage(stage_, t, delay_end_, attack_end_, hold_end_);
  switch (stage_) {
    case EnvelopeStage::Delay:
      level_ = 0;
      priority_ = 4;
      return true;
    case EnvelopeStage::Attack:
      level_ = static_cast<float>((t - delay_end_) * attack_slope_);
      priority_ = level_ + 3;
      return true;
    case EnvelopeStage::Hold:
      level_ = 1;
      priority_ = 3;
      return true;
    case EnvelopeStage::Decay:
      // The curve only falls: once under the sustain level it stays there.
      if (!sustaining_) {
        const double curve = envelope_detail::decay_curve(decay_slope_ * (t - hold_end_));
        level_ = std::max(sustain_, static_cast<float>(curve));
        sustaining_ = level_ == sustain_;
      }
      priority_ = level_ + 1;
      return level_ > 0.001f;
    case EnvelopeStage::Release:
      return release_by(0);
  }
  return false;
}

inline bool VolumeEnvelope::release_by(int n) noexcept {
  if (n != release_factor_block_) {
    release_factor_block_ = n;
    release_factor_ = std::exp(release_slope_ * n * seconds_per_sample_);
  }
  release_level_ *= release_factor_;
  level_ = static_cast<float>(release_level_);
  priority_ = level_;
  return level_ > 0.001f;
}

inline void ModulationEnvelope::evaluate() noexcept {
  const double t = static_cast<double>(counter_) * seconds_per_sample_;
  envelope_detail::advance_stage(stage_, t, delay_end_, attack_end_, hold_end_);
  switch (stage_) {
    case EnvelopeStage::Delay: level_ = 0; break;
    case EnvelopeStage::Attack: level_ = static_cast<float>((t - delay_end_) * attack_slope_); break;
    case EnvelopeStage::Hold: level_ = 1; break;
    case EnvelopeStage::Decay:
      level_ = std::max(sustain_, static_cast<float>((decay_end_ - t) * decay_slope_));
      break;
    case EnvelopeStage::Release: {
      const double v = release_start_level_ * release_slope_ * (release_end_ - t);
      level_ = v > 0 ? static_cast<float>(v) : 0.0f;
      break;
    }
  }
}

}  // namespace chordova::fontvoice
