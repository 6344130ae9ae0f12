#include "fontvoice/envelope.h"

#include <algorithm>
#include <cmath>

#include "fontvoice/fast_math.h"

namespace chordova::fontvoice {

namespace {
// e^x, taken as 0 below the logarithm of 0.001; single precision is all a level needs.
double decay_curve(double exponent) noexcept {
  return exponent < -6.907755 ? 0.0 : fast_exp(static_cast<float>(exponent));
}

template <class E>
void advance_stage(E& stage, double t, double delay_end, double attack_end, double hold_end) noexcept {
  while (stage <= EnvelopeStage::Hold) {
    const double end = stage == EnvelopeStage::Delay ? delay_end : stage == EnvelopeStage::Attack ? attack_end : hold_end;
    if (!(t >= end)) break;
    stage = static_cast<EnvelopeStage>(static_cast<int>(stage) + 1);
  }
}
}  // namespace

void VolumeEnvelope::start(const EnvelopeTimes& t, int sample_rate) noexcept {
  attack_slope_ = 1.0 / t.attack;
  decay_slope_ = -9.226 / t.decay;
  release_slope_ = -9.226 / t.release;
  delay_end_ = t.delay;
  attack_end_ = delay_end_ + t.attack;
  hold_end_ = attack_end_ + t.hold;
  release_start_time_ = 0;
  release_start_level_ = 0;
  sustain_ = t.sustain;
  counter_ = 0;
  seconds_per_sample_ = 1.0 / sample_rate;
  stage_ = EnvelopeStage::Delay;
  sustaining_ = false;
  evaluate();
}

void VolumeEnvelope::release() noexcept {
  release_start_time_ = static_cast<double>(counter_) * seconds_per_sample_;
  release_start_level_ = level_;
  stage_ = EnvelopeStage::Release;
}

bool VolumeEnvelope::evaluate() noexcept {
  const double t = static_cast<double>(counter_) * seconds_per_sample_;
  advance_stage(stage_, t, delay_end_, attack_end_, hold_end_);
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
        level_ = std::max(sustain_, static_cast<float>(decay_curve(decay_slope_ * (t - hold_end_))));
        sustaining_ = level_ == sustain_;
      }
      priority_ = level_ + 1;
      return level_ > 0.001f;
    case EnvelopeStage::Release:
      level_ = static_cast<float>(release_start_level_ * decay_curve(release_slope_ * (t - release_start_time_)));
      priority_ = level_;
      return level_ > 0.001f;
  }
  return false;
}

void ModulationEnvelope::start(const EnvelopeTimes& t, int sample_rate) noexcept {
  attack_slope_ = 1.0 / t.attack;
  decay_slope_ = 1.0 / t.decay;
  release_slope_ = 1.0 / t.release;
  delay_end_ = t.delay;
  attack_end_ = delay_end_ + t.attack;
  hold_end_ = attack_end_ + t.hold;
  decay_end_ = hold_end_ + t.decay;
  release_time_ = t.release;
  release_end_ = 0;
  sustain_ = t.sustain;
  release_start_level_ = 0;
  counter_ = 0;
  seconds_per_sample_ = 1.0 / sample_rate;
  stage_ = EnvelopeStage::Delay;
  evaluate();
}

void ModulationEnvelope::release() noexcept {
  evaluate();
  release_end_ = static_cast<double>(counter_) * seconds_per_sample_ + release_time_;
  release_start_level_ = level_;
  stage_ = EnvelopeStage::Release;
}

void ModulationEnvelope::evaluate() noexcept {
  const double t = static_cast<double>(counter_) * seconds_per_sample_;
  advance_stage(stage_, t, delay_end_, attack_end_, hold_end_);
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

void Lfo::start(double delay, double frequency, int sample_rate) noexcept {
  on_ = frequency > 0.001;
  delay_ = delay;
  frequency_ = on_ ? frequency : 0.0;
  counter_ = 0;
  seconds_per_sample_ = 1.0 / sample_rate;
  level_ = 0;
}

void Lfo::evaluate() noexcept {
  const double t = static_cast<double>(counter_) * seconds_per_sample_;
  if (t < delay_) {
    level_ = 0;
    return;
  }
  // ((t − delay) modulo period) / period, without a division or fmod per block.
  const double cycles = (t - delay_) * frequency_;
  const double p = cycles - static_cast<double>(static_cast<int64_t>(cycles));
  const double v = p < 0.25 ? 4 * p : p < 0.75 ? 4 * (0.5 - p) : 4 * (p - 1);
  level_ = static_cast<float>(v);
}

}  // namespace chordova::fontvoice
