// The amp-model files among the test data: reference models, their input
// signals and outputs as raw floats, and the example models; random LSTMs
// beside a plain double-precision forward pass of them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/test_temp_folder.h"
#include "engine/nam/dsp.h"

namespace chordova::nam::testing {

inline const std::string kNamData = std::string(CHORDOVA_TESTDATA_DIR) + "/nam/";
inline const std::string kNamReference = kNamData + "reference/";

// A file of native-endian 32-bit floats; empty when it cannot be read.
inline std::vector<float> read_f32(const std::string& path) {
  const std::string bytes = base::read_whole_file(path);
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// The text of a reference model such as "wavenet_small.nam".
inline std::string reference_model(const std::string& name) {
  return base::read_whole_file(kNamReference + "models/" + name);
}

// The model's output for `input` after ResetAndPrewarm, in blocks of `block`.
inline std::vector<float> run(DSP& dsp, const std::vector<float>& input, int block) {
  dsp.ResetAndPrewarm(48000.0, block);
  std::vector<float> in = input, out(input.size());
  for (std::size_t at = 0; at < in.size(); at += static_cast<std::size_t>(block)) {
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), in.size() - at));
    float* i = in.data() + at;
    float* o = out.data() + at;
    dsp.process(&i, &o, n);
  }
  return out;
}

// A mono LSTM of random weights (initial states included).
inline nlohmann::json random_lstm(int layers, int hidden, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> weights;
  for (int l = 0; l < layers; ++l) {
    const int in = l == 0 ? 1 : hidden;
    for (int i = 0; i < 4 * hidden * (in + hidden); ++i) {
      weights.push_back(uniform(random) / std::sqrt(static_cast<float>(in + hidden)));
    }
    for (int i = 0; i < 6 * hidden; ++i) weights.push_back(0.3f * uniform(random));
  }
  for (int i = 0; i <= hidden; ++i) weights.push_back(uniform(random));
  return {{"version", "0.5.4"},
          {"architecture", "LSTM"},
          {"config", {{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden}}},
          {"weights", weights}};
}

// The fast mode's rational tanh approximation, in double.
inline double fast_tanh(double x) {
  const double ax = std::fabs(x), x2 = x * x;
  return (x * (2.45550750702956 + 2.45550750702956 * ax + (0.893229853513558 + 0.821226666969744 * ax) * x2)) /
         (2.44506634652299 + (2.44506634652299 + x2) * std::fabs(x + 0.814642734961073 * x * ax));
}

// An LSTM made by random_lstm run plainly in double: `prewarm` zeros, then
// `input`; exact, or with the fast tanh (sigmoid(x) = (1 + tanh(x / 2)) / 2).
inline std::vector<double> plain_lstm(const nlohmann::json& model, const std::vector<float>& input, int prewarm,
                                      bool fast) {
  const int layers = model["config"]["num_layers"], h = model["config"]["hidden_size"];
  const std::vector<float> weights = model["weights"].get<std::vector<float>>();
  // Each layer's offset in the flat weights, and its initial states.
  std::vector<std::size_t> starts;
  std::vector<double> hidden, cell;
  std::size_t next = 0;
  for (int l = 0; l < layers; ++l) {
    starts.push_back(next);
    next += static_cast<std::size_t>(4 * h * ((l == 0 ? 1 : h) + h) + 4 * h);
    for (int u = 0; u < h; ++u) hidden.push_back(weights[next + static_cast<std::size_t>(u)]);
    for (int u = 0; u < h; ++u) cell.push_back(weights[next + static_cast<std::size_t>(h + u)]);
    next += static_cast<std::size_t>(2 * h);
  }
  const auto tanh = [fast](double x) { return fast ? fast_tanh(x) : std::tanh(x); };
  const auto sigmoid = [fast, tanh](double x) { return fast ? 0.5 * (1.0 + tanh(0.5 * x)) : 1.0 / (1.0 + std::exp(-x)); };
  std::vector<double> out;
  for (int n = -prewarm; n < static_cast<int>(input.size()); ++n) {
    std::vector<double> x = {n < 0 ? 0.0 : input[static_cast<std::size_t>(n)]};
    for (int l = 0; l < layers; ++l) {
      const int in = static_cast<int>(x.size());
      const float* w = weights.data() + starts[static_cast<std::size_t>(l)];
      const float* bias = w + 4 * h * (in + h);
      double* hl = hidden.data() + l * h;
      double* cl = cell.data() + l * h;
      std::vector<double> gates(static_cast<std::size_t>(4 * h));
      for (int r = 0; r < 4 * h; ++r) {
        double sum = bias[r];
        for (int q = 0; q < in; ++q) sum += w[r * (in + h) + q] * x[static_cast<std::size_t>(q)];
        for (int q = 0; q < h; ++q) sum += w[r * (in + h) + in + q] * hl[q];
        gates[static_cast<std::size_t>(r)] = sum;
      }
      for (int u = 0; u < h; ++u) {
        const auto g = [&](int gate) { return gates[static_cast<std::size_t>(gate * h + u)]; };
        cl[u] = sigmoid(g(1)) * cl[u] + sigmoid(g(0)) * tanh(g(2));
        hl[u] = sigmoid(g(3)) * tanh(cl[u]);
      }
      x.assign(hl, hl + h);
    }
    const float* head = weights.data() + next;
    double y = head[h];
    for (int u = 0; u < h; ++u) y += head[u] * x[static_cast<std::size_t>(u)];
    if (n >= 0) out.push_back(y);
  }
  return out;
}

// A test signal: a sine sweeping slowly up from about 100 Hz, half scale.
inline std::vector<float> sweep(int frames) {
  std::vector<float> out(static_cast<std::size_t>(frames));
  for (int n = 0; n < frames; ++n) out[static_cast<std::size_t>(n)] = static_cast<float>(0.5 * std::sin(0.013 * n * (1 + 0.001 * n)));
  return out;
}

}  // namespace chordova::nam::testing
