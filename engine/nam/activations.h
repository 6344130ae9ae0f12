// The activation functions of the amp-model format, applied to whole rows of
// frames, and the process-wide switch to the fast tanh approximation.
#pragma once

#include <string>

namespace chordova::nam::activations {

enum class Kind { Tanh, FastTanh, Hardtanh, ReLU, LeakyReLU, Sigmoid, SiLU, Softsign };

// Parses a config's activation name; throws on names the format does not have.
// A "Tanh" read while the fast switch is on becomes FastTanh.
Kind parse_activation(const std::string& name);

// Replaces the row's n values by f(value).
void apply(Kind kind, float* row, int n) noexcept;

// row = act(row) * sigmoid(gate), the sigmoid exact in every mode.
void apply_gated(Kind kind, float* row, const float* gate, int n) noexcept;

float fast_tanh(float x) noexcept;
float sigmoid(float x) noexcept;

// Rows of LSTM gates: tanh and sigmoid, exact or through the fast tanh
// (sigmoid(x) = (1 + fast_tanh(x / 2)) / 2).
void tanh_row(bool fast, float* row, int n) noexcept;
void sigmoid_row(bool fast, float* row, int n) noexcept;

class Activation {
 public:
  // Models built afterwards use the fast tanh for "Tanh" layers and LSTM
  // cells; models built before keep what they had.
  static void enable_fast_tanh() noexcept;
  static bool fast_tanh_enabled() noexcept;
};

}  // namespace chordova::nam::activations
