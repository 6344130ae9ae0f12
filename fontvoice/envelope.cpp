/*
 * Each start turns times in seconds into slopes and running stage ends, then resets the sample
 * counter, so one object can serve note after note. The inline process functions in the header
 * advance that counter and derive the level from it. A release only records where the fall begins;
 * later process calls carry it out.
 */
#include "fontvoice/envelope.h"

namespace chordova::fontvoice {

void VolumeEnvelope::start(const EnvelopeTimes& t, int sample_rate) noexcept {
  // A zero attack makes this infinite, but the attack then ends where the delay does and the stage
  // is passed over before the slope is used.
  attack_slope_ = 1.0 / t.attack;
  decay_slope_ = -9.226 / t.decay;
  release_slope_ = -9.226 / t.release;
  delay_end_ = t.delay;
  attack_end_ = delay_end_ + t.attack;
  hold_end_ = attack_end_ + t.hold;
  release_level_ = 0;
  // No block length equals −1, so the next release computes its factor from the new slope.
  release_factor_block_ = -1;
  sustain_ = t.sustain;
  counter_ = 0;
  seconds_per_sample_ = 1.0 / sample_rate;
  stage_ = EnvelopeStage::Delay;
  sustaining_ = false;
  evaluate();
}

void VolumeEnvelope::release() noexcept {
  release_level_ = level_;
  release_factor_block_ = -1;
  stage_ = EnvelopeStage::Release;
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
  // Process may have skipped evaluation, so the level is brought up to the current time before it
  // is captured.
  evaluate();
  // The counter keeps running from the start: a release of 0.2 s begun at 0.5 s ends at 0.7 s.
  release_end_ = static_cast<double>(counter_) * seconds_per_sample_ + release_time_;
  release_start_level_ = level_;
  stage_ = EnvelopeStage::Release;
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
  // Cycles are not negative here, so truncation leaves the fraction: 2.6 cycles give p = 0.6 and a
  // level of −0.4.
  const double p = cycles - static_cast<double>(static_cast<int64_t>(cycles));
  const double v = p < 0.25 ? 4 * p : p < 0.75 ? 4 * (0.5 - p) : 4 * (p - 1);
  level_ = static_cast<float>(v);
}

}  // namespace chordova::fontvoice
