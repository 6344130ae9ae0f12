// Our implementation of the amp-model file format: a processor built from a
// parsed model, prepared for a sample rate, processing blocks of frames.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/nam/activations.h"

namespace chordova::nam {

class Model;
class Rows;

class DSP {
 public:
  DSP(std::unique_ptr<Model> model, double expected_rate, std::optional<double> loudness);
  virtual ~DSP();
  DSP(const DSP&) = delete;
  DSP& operator=(const DSP&) = delete;

  int NumInputChannels() const;
  int NumOutputChannels() const;
  // The model's sample rate, or -1 when it states none.
  double GetExpectedSampleRate() const { return expected_rate_; }
  bool HasLoudness() const { return loudness_.has_value(); }
  double GetLoudness() const { return loudness_.value_or(0.0); }

  // Back to the initial state, then silence is run through the model until its
  // state is that of silence (for LSTMs half a second at `sample_rate`).
  void ResetAndPrewarm(double sample_rate, int max_block);

  // input[c] and output[c] hold `frames` frames of channel c; they may be the
  // same buffers. Never allocates.
  virtual void process(float** input, float** output, int frames);

 private:
  std::unique_ptr<Model> model_;
  double expected_rate_;
  std::optional<double> loudness_;
  std::unique_ptr<Rows> input_;
};

// Builds a processor from a parsed model; throws std::exception with the
// reason when the model cannot be built.
std::unique_ptr<DSP> get_dsp(const nlohmann::json& model);

}  // namespace chordova::nam
