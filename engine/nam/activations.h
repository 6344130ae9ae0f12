// The activation functions of the amp-model format, applied to whole rows of
// frames, and the process-wide switch to the fast tanh approximation.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace chordova::nam::activations {

enum class Kind { Tanh, FastTanh, Hardtanh, ReLU, LeakyReLU, PReLU, Sigmoid, SiLU, Hardswish, LeakyHardtanh, Softsign };

// An activation with the parameters of its kind: the negative slope of the
// leaky and parametric ReLUs (PReLU may give one per channel), and the
// bounds and outer slopes of the leaky hard tanh.
struct Function {
  Kind kind = Kind::Tanh;
  float negative_slope = 0.01f;
  std::vector<float> channel_slopes;
  float min_val = -1.0f, max_val = 1.0f, min_slope = 0.01f, max_slope = 0.01f;
};

// Parses a config's activation: a name, or an object with the name under
// "type" and its parameters; throws on names the format does not have.
// A "Tanh" read while the fast switch is on becomes FastTanh.
Function parse_activation(const nlohmann::json& value);

// Replaces the row's n values by f(value); `channel` picks a PReLU's slope.
void apply(const Function& f, float* row, int n, int channel) noexcept;

// row = act(row) * second(gate), gate rewritten. The usual second is the
// sigmoid, exact in every mode.
void apply_gated(const Function& f, const Function& second, float* row, float* gate, int n, int channel) noexcept;
// row = a x act(row) + (1 - a) x row, a = second(gate), gate rewritten.
void apply_blended(const Function& f, const Function& second, float* row, float* gate, int n, int channel) noexcept;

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
