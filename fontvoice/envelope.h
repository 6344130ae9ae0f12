// The volume and modulation envelopes of a voice, evaluated once per block
// at the block's end time.
#pragma once

#include <cstdint>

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
    return evaluate();
  }
  void release() noexcept;

  float level() const noexcept { return level_; }
  float priority() const noexcept { return priority_; }
  EnvelopeStage stage() const noexcept { return stage_; }

 private:
  bool evaluate() noexcept;

  double attack_slope_ = 0, decay_slope_ = 0, release_slope_ = 0;
  double delay_end_ = 0, attack_end_ = 0, hold_end_ = 0;
  double release_start_time_ = 0;
  float release_start_level_ = 0;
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

}  // namespace chordova::fontvoice
