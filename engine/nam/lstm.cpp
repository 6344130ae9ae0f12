// LSTM: stacked cells run frame by frame, with a linear head on the last
// hidden state. Each gate segment is padded to whole 8-float registers and
// the weights are stored column by column, so that one step's gate product
// is a sum of weight columns scaled by the joined [hidden, input] values.
#include <Eigen/Core>
#include <cmath>
#include <immintrin.h>
#include <stdexcept>

#include "engine/nam/activations.h"
#include "engine/nam/fast_tanh_wide.h"
#include "engine/nam/model.h"

namespace chordova::nam {

namespace {

using nlohmann::json;
using Array = Eigen::Map<Eigen::ArrayXf>;

inline constexpr int kUnitStep = 8;
int padded_units(int h) { return (h + kUnitStep - 1) / kUnitStep * kUnitStep; }

struct Cell {
  int in = 0;                // input rows (the first layer's inputs, or the padded hidden)
  AlignedFloats weights;     // (P + in) columns of 4P gate rows: i, f, g, o
  AlignedFloats bias;        // 4P
  AlignedFloats initial_hidden, initial_cell;  // P
  AlignedFloats joined;      // [hidden, input]
  AlignedFloats cell;        // P
  AlignedFloats gates;       // 4P
};

// gates = bias + weights x joined, rows a multiple of 32.
using Product = void (*)(const float* weights, const float* bias, const float* joined, float* gates, int columns,
                         int rows) noexcept;

void plain_product(const float* w, const float* bias, const float* joined, float* gates, int columns,
                   int rows) noexcept {
  for (int r = 0; r < rows; r += 16) {
    __m128 a0 = _mm_loadu_ps(bias + r), a1 = _mm_loadu_ps(bias + r + 4);
    __m128 a2 = _mm_loadu_ps(bias + r + 8), a3 = _mm_loadu_ps(bias + r + 12);
    const float* col = w + r;
    for (int q = 0; q < columns; ++q, col += rows) {
      const __m128 v = _mm_set1_ps(joined[q]);
      a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(col), v));
      a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(col + 4), v));
      a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(col + 8), v));
      a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(col + 12), v));
    }
    _mm_storeu_ps(gates + r, a0);
    _mm_storeu_ps(gates + r + 4, a1);
    _mm_storeu_ps(gates + r + 8, a2);
    _mm_storeu_ps(gates + r + 12, a3);
  }
}

// 32 rows at a time, with the column sums split between even and odd
// columns so that eight sums are in flight (named, so that they stay in
// registers).
__attribute__((target("avx2,fma"))) void wide_product(const float* w, const float* bias, const float* joined,
                                                      float* gates, int columns, int rows) noexcept {
  for (int r = 0; r < rows; r += 32) {
    __m256 a0 = _mm256_loadu_ps(bias + r), a1 = _mm256_loadu_ps(bias + r + 8);
    __m256 a2 = _mm256_loadu_ps(bias + r + 16), a3 = _mm256_loadu_ps(bias + r + 24);
    __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps(), b2 = _mm256_setzero_ps(), b3 = _mm256_setzero_ps();
    const float* col = w + r;
    int q = 0;
    for (; q + 1 < columns; q += 2, col += 2 * rows) {
      const __m256 u = _mm256_broadcast_ss(joined + q), v = _mm256_broadcast_ss(joined + q + 1);
      const float* next = col + rows;
      a0 = _mm256_fmadd_ps(_mm256_loadu_ps(col), u, a0);
      a1 = _mm256_fmadd_ps(_mm256_loadu_ps(col + 8), u, a1);
      a2 = _mm256_fmadd_ps(_mm256_loadu_ps(col + 16), u, a2);
      a3 = _mm256_fmadd_ps(_mm256_loadu_ps(col + 24), u, a3);
      b0 = _mm256_fmadd_ps(_mm256_loadu_ps(next), v, b0);
      b1 = _mm256_fmadd_ps(_mm256_loadu_ps(next + 8), v, b1);
      b2 = _mm256_fmadd_ps(_mm256_loadu_ps(next + 16), v, b2);
      b3 = _mm256_fmadd_ps(_mm256_loadu_ps(next + 24), v, b3);
    }
    if (q < columns) {
      const __m256 u = _mm256_broadcast_ss(joined + q);
      a0 = _mm256_fmadd_ps(_mm256_loadu_ps(col), u, a0);
      a1 = _mm256_fmadd_ps(_mm256_loadu_ps(col + 8), u, a1);
      a2 = _mm256_fmadd_ps(_mm256_loadu_ps(col + 16), u, a2);
      a3 = _mm256_fmadd_ps(_mm256_loadu_ps(col + 24), u, a3);
    }
    _mm256_storeu_ps(gates + r, _mm256_add_ps(a0, b0));
    _mm256_storeu_ps(gates + r + 8, _mm256_add_ps(a1, b1));
    _mm256_storeu_ps(gates + r + 16, _mm256_add_ps(a2, b2));
    _mm256_storeu_ps(gates + r + 24, _mm256_add_ps(a3, b3));
  }
}

// The cell update in fast mode on AVX2: sigmoid(x) = (1 + fast_tanh(x / 2)) / 2.
__attribute__((target("avx2,fma"))) void wide_fast_update(const float* gates, float* cell, float* hidden,
                                                          int units) noexcept {
  const __m256 half = _mm256_set1_ps(0.5f);
  const auto sigmoid = [half](__m256 x) __attribute__((target("avx2,fma"))) {
    return _mm256_fmadd_ps(activations::fast_tanh8(_mm256_mul_ps(x, half)), half, half);
  };
  for (int u = 0; u < units; u += kUnitStep) {
    const __m256 i = sigmoid(_mm256_loadu_ps(gates + u));
    const __m256 f = sigmoid(_mm256_loadu_ps(gates + units + u));
    const __m256 g = activations::fast_tanh8(_mm256_loadu_ps(gates + 2 * units + u));
    const __m256 o = sigmoid(_mm256_loadu_ps(gates + 3 * units + u));
    const __m256 c = _mm256_fmadd_ps(f, _mm256_loadu_ps(cell + u), _mm256_mul_ps(i, g));
    _mm256_storeu_ps(cell + u, c);
    _mm256_storeu_ps(hidden + u, _mm256_mul_ps(o, activations::fast_tanh8(c)));
  }
}

class Lstm final : public Model {
 public:
  Lstm(int layers, int input_size, int hidden, int outputs, const std::vector<float>& values)
      : hidden_(hidden), units_(padded_units(hidden)), fast_(activations::Activation::fast_tanh_enabled()),
        wide_(Dense::wide_in_use()), product_(wide_ ? wide_product : plain_product) {
    in_channels_ = input_size;
    out_channels_ = outputs;
    const std::size_t p = static_cast<std::size_t>(units_);
    WeightReader reader(values);
    for (int l = 0; l < layers; ++l) {
      const int in = l == 0 ? input_size : hidden;
      Cell cell;
      cell.in = l == 0 ? input_size : units_;
      const std::size_t columns = static_cast<std::size_t>(cell.in) + p;
      cell.weights.assign(columns * 4 * p, 0.0f);
      const float* w = reader.take(static_cast<std::size_t>(4) * hidden * (in + hidden));
      for (int gate = 0; gate < 4; ++gate) {
        for (int u = 0; u < hidden; ++u) {
          const float* row = w + static_cast<std::size_t>(gate * hidden + u) * (in + hidden);
          const std::size_t r = static_cast<std::size_t>(gate) * p + static_cast<std::size_t>(u);
          for (int q = 0; q < in; ++q) cell.weights[(p + static_cast<std::size_t>(q)) * 4 * p + r] = row[q];
          for (int q = 0; q < hidden; ++q) cell.weights[static_cast<std::size_t>(q) * 4 * p + r] = row[in + q];
        }
      }
      cell.bias = gate_padded(reader.take(static_cast<std::size_t>(4) * hidden), 4);
      cell.initial_hidden = gate_padded(reader.take(static_cast<std::size_t>(hidden)), 1);
      cell.initial_cell = gate_padded(reader.take(static_cast<std::size_t>(hidden)), 1);
      cell.joined.assign(columns, 0.0f);
      cell.cell = cell.initial_cell;
      cell.gates.assign(4 * p, 0.0f);
      cells_.push_back(std::move(cell));
    }
    head_.assign(static_cast<std::size_t>(outputs) * p, 0.0f);
    const float* head = reader.take(static_cast<std::size_t>(outputs) * hidden);
    for (int c = 0; c < outputs; ++c) {
      for (int u = 0; u < hidden; ++u) head_[static_cast<std::size_t>(c) * p + u] = head[static_cast<std::size_t>(c) * hidden + u];
    }
    const float* head_bias = reader.take(static_cast<std::size_t>(outputs));
    head_bias_.assign(head_bias, head_bias + outputs);
    out_ = Rows(outputs, kChunk);
    reset();
  }

  void reset() noexcept override {
    for (auto& cell : cells_) {
      std::copy(cell.initial_hidden.begin(), cell.initial_hidden.end(), cell.joined.begin());
      std::fill(cell.joined.begin() + units_, cell.joined.end(), 0.0f);
      cell.cell = cell.initial_cell;
    }
    out_.clear();
  }

  std::int64_t prewarm_frames(double rate) const override {
    return rate > 0 ? static_cast<std::int64_t>(std::ceil(0.5 * rate)) : 0;
  }

  void run(const float* const* in, int frames) noexcept override {
    const std::size_t p = static_cast<std::size_t>(units_);
    for (int t = 0; t < frames; ++t) {
      for (int c = 0; c < in_channels_; ++c) cells_.front().joined[p + static_cast<std::size_t>(c)] = in[c][t];
      for (std::size_t l = 0; l < cells_.size(); ++l) {
        step(cells_[l]);
        if (l + 1 < cells_.size()) {
          const float* h = cells_[l].joined.data();
          std::copy(h, h + p, cells_[l + 1].joined.data() + p);
        }
      }
      const float* h = cells_.back().joined.data();
      for (int c = 0; c < out_channels_; ++c) {
        const float* w = head_.data() + static_cast<std::size_t>(c) * p;
        float sum = 0.0f;
        for (std::size_t u = 0; u < p; ++u) sum += w[u] * h[u];
        out_.row(c)[t] = sum + head_bias_[static_cast<std::size_t>(c)];
      }
    }
  }

  const float* const* out() const noexcept override { return out_.pointers(); }

 private:
  // Copies `count` segments of hidden_ values, each padded with zeros to units_.
  AlignedFloats gate_padded(const float* values, int count) const {
    AlignedFloats out(static_cast<std::size_t>(count) * units_, 0.0f);
    for (int s = 0; s < count; ++s) {
      std::copy(values + s * hidden_, values + (s + 1) * hidden_, out.begin() + static_cast<std::ptrdiff_t>(s) * units_);
    }
    return out;
  }

  // Gates in the order i, f, g, o. Padding units stay zero: their weights
  // and initial states are zero, so their cell and hidden values are too.
  void step(Cell& cell) noexcept {
    const int p = units_;
    float* g = cell.gates.data();
    float* hidden = cell.joined.data();
    product_(cell.weights.data(), cell.bias.data(), cell.joined.data(), g, cell.in + p, 4 * p);
    if (fast_ && wide_) {
      wide_fast_update(g, cell.cell.data(), hidden, p);
      return;
    }
    activations::sigmoid_row(fast_, g, 2 * p);
    activations::tanh_row(fast_, g + 2 * p, p);
    activations::sigmoid_row(fast_, g + 3 * p, p);
    Array gates(g, 4 * p), c(cell.cell.data(), p), h(hidden, p);
    c = gates.segment(p, p) * c + gates.segment(0, p) * gates.segment(2 * p, p);
    h = c;
    activations::tanh_row(fast_, hidden, p);
    h *= gates.segment(3 * p, p);
  }

  int hidden_;
  int units_;  // hidden_ padded to whole registers
  bool fast_;
  bool wide_;
  Product product_;
  std::vector<Cell> cells_;
  AlignedFloats head_;  // outputs x units_
  std::vector<float> head_bias_;
  Rows out_;
};

}  // namespace

std::unique_ptr<Model> build_lstm(const json& config, const json& weights) {
  const int layers = read_model_dimension(config, "num_layers");
  const int input_size = read_model_dimension(config, "input_size");
  const int hidden = read_model_dimension(config, "hidden_size");
  const int outputs = config.contains("out_channels") ? read_model_dimension(config, "out_channels") : 1;
  const std::uint64_t h = static_cast<std::uint64_t>(hidden);
  std::uint64_t expected = count_mul(outputs, h + 1);
  for (int l = 0; l < layers; ++l) {
    const std::uint64_t in = l == 0 ? static_cast<std::uint64_t>(input_size) : h;
    expected = count_add(expected, count_add(count_mul(4 * h, in + h), 6 * h));
  }
  const std::vector<float> values = read_weights(weights, expected);
  return std::make_unique<Lstm>(layers, input_size, hidden, outputs, values);
}

}  // namespace chordova::nam
