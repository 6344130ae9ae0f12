// The bench's anchor: amp models written the plain way on Eigen (dynamic
// sizes, one matrix-vector product per LSTM step, one matrix product per
// WaveNet convolution tap), built with the compiler's best flags. Only plain
// types cross this header, so that nothing of it is shared with the program.
#pragma once

#include <cstddef>
#include <memory>

#define PLAIN_MODELS_SHOWN __attribute__((visibility("default")))

namespace bench {

class PLAIN_MODELS_SHOWN PlainModel {
 public:
  virtual ~PlainModel() = default;
  // The initial state, then `zeros` frames of silence.
  virtual void reset(int zeros) = 0;
  virtual void process(const float* in, float* out, int frames) = 0;
};

struct Activations {
  bool fast = false;      // the rational tanh approximation instead of tanh
  bool logistic = true;   // LSTM sigmoid as 1 / (1 + exp(-x)), else (1 + tanh(x / 2)) / 2
};

// Weights in file order; the makers return null when the count is wrong.
PLAIN_MODELS_SHOWN std::unique_ptr<PlainModel> make_plain_lstm(int layers, int input_size, int hidden, const float* weights,
                                                               std::size_t count, Activations activations);

struct PlainLayerArray {
  int input_size, condition_size, head_size, channels, kernel_size;
  const int* dilations;
  int layers;
  bool gated, head_bias;
};

// Tanh layers (gated: tanh x sigmoid), the condition being the audio input.
PLAIN_MODELS_SHOWN std::unique_ptr<PlainModel> make_plain_wavenet(const PlainLayerArray* arrays, int count, const float* weights,
                                                                  std::size_t weight_count, Activations activations,
                                                                  int max_block);

}  // namespace bench
