// LSTM: stacked cells run frame by frame, with a linear head on the last
// hidden state. Hidden units are padded to blocks of 8, and the gate rows are
// ordered block by block (per block: i, f, g, o of its 8 units); the weights
// are stored column by column over [input, previous hidden]. One pass over
// the columns, one broadcast value per column, then yields all four gates of
// the blocks in flight, ready for the cell update.
#include <algorithm>
#include <cmath>
#include <immintrin.h>

#include "engine/nam/activations.h"
#include "engine/nam/model.h"
#include "engine/nam/wide_math.h"

namespace chordova::nam {

namespace {

using nlohmann::json;

inline constexpr int kUnits = 8;              // units in a block
inline constexpr int kBlockRows = 4 * kUnits;  // gate rows of a block
int padded_units(int h) { return (h + kUnits - 1) / kUnits * kUnits; }

struct Cell {
  int in = 0;             // input columns (the first layer's inputs, or the padded hidden below)
  AlignedFloats weights;  // per column: the gate rows, block by block
  AlignedFloats bias;     // the gate rows
  AlignedFloats initial_hidden, initial_cell;
  AlignedFloats hidden, cell;
  AlignedFloats gates;      // per block: i, f, g, o, where the product is not kept in registers
  AlignedFloats activated;  // the SSE2 step's gates by kind: i, f, o, then g
};

// In fast mode the rows of the sigmoid gates (i, f, o) are stored halved, so
// that sigmoid(x) = (1 + fast_tanh(x / 2)) / 2 needs no scaling; halving is
// exact, so the values are those of the unscaled product halved.
bool halved_gate(int gate) { return gate != 2; }

// One block's cell update from its four gate registers; returns the new hidden.
template <bool Fast>
__attribute__((target("avx2,fma"))) inline __m256 wide_update(__m256 i, __m256 f, __m256 g, __m256 o,
                                                             float* cell) noexcept {
  __m256 c;
  if constexpr (Fast) {
    const __m256 half = _mm256_set1_ps(0.5f);
    i = _mm256_fmadd_ps(activations::fast_tanh8<true>(i), half, half);
    f = _mm256_fmadd_ps(activations::fast_tanh8<true>(f), half, half);
    o = _mm256_fmadd_ps(activations::fast_tanh8<true>(o), half, half);
    c = _mm256_fmadd_ps(f, _mm256_loadu_ps(cell), _mm256_mul_ps(i, activations::fast_tanh8<true>(g)));
    _mm256_storeu_ps(cell, c);
    return _mm256_mul_ps(o, activations::fast_tanh8<true>(c));
  } else {
    const __m256 ig = _mm256_mul_ps(activations::sigmoid8(i), activations::tanh8(g));
    c = _mm256_fmadd_ps(activations::sigmoid8(f), _mm256_loadu_ps(cell), ig);
    _mm256_storeu_ps(cell, c);
    return _mm256_mul_ps(activations::sigmoid8(o), activations::tanh8(c));
  }
}

// acc[b][0..3] = bias + sum over columns of the weights times the joined
// [x, h] values, for Blocks blocks from `w` and `bias` on (columns `rows`
// apart); Split sums in flight per gate, added at the end.
template <int Blocks, int Split>
__attribute__((target("avx2,fma"))) inline void wide_product(const float* w, const float* bias, std::ptrdiff_t rows,
                                                            const float* x, int in, const float* h, int units,
                                                            __m256 (&acc)[Blocks][4]) noexcept {
  __m256 a[Split][Blocks][4];
#pragma GCC unroll 8
  for (int r = 0; r < Blocks * 4; ++r) {
    a[0][r / 4][r % 4] = _mm256_loadu_ps(bias + r * kUnits);
#pragma GCC unroll 4
    for (int s = 1; s < Split; ++s) a[s][r / 4][r % 4] = _mm256_setzero_ps();
  }
  const auto column = [&a, w, rows](int s, std::ptrdiff_t q, __m256 v) __attribute__((target("avx2,fma"))) {
    const float* col = w + q * rows;
#pragma GCC unroll 8
    for (int r = 0; r < Blocks * 4; ++r) {
      a[s][r / 4][r % 4] = _mm256_fmadd_ps(_mm256_loadu_ps(col + r * kUnits), v, a[s][r / 4][r % 4]);
    }
  };
  for (int q = 0; q < in; ++q) column(0, q, _mm256_set1_ps(x[q]));
  // Hidden columns; units is a multiple of 8, so of Split.
#pragma GCC unroll 16
  for (int u = 0; u < units; u += Split) {
#pragma GCC unroll 4
    for (int s = 0; s < Split; ++s) column(s, in + u + s, _mm256_set1_ps(h[u + s]));
  }
#pragma GCC unroll 8
  for (int r = 0; r < Blocks * 4; ++r) {
    acc[r / 4][r % 4] = a[0][r / 4][r % 4];
#pragma GCC unroll 4
    for (int s = 1; s < Split; ++s) acc[r / 4][r % 4] = _mm256_add_ps(acc[r / 4][r % 4], a[s][r / 4][r % 4]);
  }
}

// One step of a cell of Blocks blocks, every gate product kept in registers.
template <int Blocks, bool Fast>
__attribute__((target("avx2,fma"))) inline void wide_step_fixed(Cell& cell, const float* x) noexcept {
  constexpr int units = Blocks * kUnits;
  __m256 acc[Blocks][4];
  wide_product<Blocks, Blocks == 1 ? 2 : 1>(cell.weights.data(), cell.bias.data(), 4 * units, x, cell.in,
                                            cell.hidden.data(), units, acc);
#pragma GCC unroll 4
  for (int b = 0; b < Blocks; ++b) {
    const __m256 h = wide_update<Fast>(acc[b][0], acc[b][1], acc[b][2], acc[b][3], cell.cell.data() + b * kUnits);
    _mm256_storeu_ps(cell.hidden.data() + b * kUnits, h);
  }
}

// The same for any number of blocks, two at a time, the gates going through memory.
template <bool Fast>
__attribute__((target("avx2,fma"))) void wide_step_any(Cell& cell, const float* x, int units) noexcept {
  const int blocks = units / kUnits;
  const std::ptrdiff_t rows = 4 * units;
  int b = 0;
  for (; b + 1 < blocks; b += 2) {
    __m256 acc[2][4];
    wide_product<2, 1>(cell.weights.data() + b * kBlockRows, cell.bias.data() + b * kBlockRows, rows, x, cell.in,
                       cell.hidden.data(), units, acc);
    for (int r = 0; r < 8; ++r) _mm256_storeu_ps(cell.gates.data() + b * kBlockRows + r * kUnits, acc[r / 4][r % 4]);
  }
  if (b < blocks) {
    __m256 acc[1][4];
    wide_product<1, 2>(cell.weights.data() + b * kBlockRows, cell.bias.data() + b * kBlockRows, rows, x, cell.in,
                       cell.hidden.data(), units, acc);
    for (int r = 0; r < 4; ++r) _mm256_storeu_ps(cell.gates.data() + b * kBlockRows + r * kUnits, acc[0][r]);
  }
  for (b = 0; b < blocks; ++b) {
    const float* g = cell.gates.data() + b * kBlockRows;
    const __m256 h = wide_update<Fast>(_mm256_loadu_ps(g), _mm256_loadu_ps(g + kUnits), _mm256_loadu_ps(g + 2 * kUnits),
                                       _mm256_loadu_ps(g + 3 * kUnits), cell.cell.data() + b * kUnits);
    _mm256_storeu_ps(cell.hidden.data() + b * kUnits, h);
  }
}

__attribute__((target("avx2,fma"))) inline float wide_dot(const float* a, const float* b, int n) noexcept {
  __m256 sum = _mm256_mul_ps(_mm256_loadu_ps(a), _mm256_loadu_ps(b));
  for (int i = kUnits; i < n; i += kUnits) sum = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), sum);
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// The same step on SSE2, the activations those of every other model.
void plain_step(Cell& cell, const float* x, int units, bool fast) noexcept {
  const std::ptrdiff_t rows = 4 * units;
  const float* h = cell.hidden.data();
  for (std::ptrdiff_t r = 0; r < rows; r += 16) {
    __m128 a[4];
    const auto column = [&a, &cell, rows, r](std::ptrdiff_t q, float value) {
      const __m128 v = _mm_set1_ps(value);
      const float* col = cell.weights.data() + q * rows + r;
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) a[j] = _mm_add_ps(a[j], _mm_mul_ps(_mm_loadu_ps(col + 4 * j), v));
    };
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) a[j] = _mm_loadu_ps(cell.bias.data() + r + 4 * j);
    for (int q = 0; q < cell.in; ++q) column(q, x[q]);
    for (int q = 0; q < units; ++q) column(cell.in + q, h[q]);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) _mm_storeu_ps(cell.gates.data() + r + 4 * j, a[j]);
  }
  // The sigmoid gates (i, f, o) and the tanh gate (g) gathered into one row
  // each, so that the activations run over whole rows.
  const int p = units;
  float* sig = cell.activated.data();
  float* tanh_g = sig + 3 * p;
  for (int u = 0; u < p; ++u) {
    const float* g = cell.gates.data() + (u / kUnits) * kBlockRows + u % kUnits;
    sig[u] = g[0];
    sig[p + u] = g[kUnits];
    sig[2 * p + u] = g[3 * kUnits];
    tanh_g[u] = g[2 * kUnits];
  }
  if (fast) {
    activations::tanh_row(true, sig, 3 * p);
    for (int u = 0; u < 3 * p; ++u) sig[u] = 0.5f * (1.0f + sig[u]);
  } else {
    activations::sigmoid_row(false, sig, 3 * p);
  }
  activations::tanh_row(fast, tanh_g, p);
  float* c = cell.cell.data();
  float* hidden = cell.hidden.data();
  for (int u = 0; u < p; ++u) {
    c[u] = sig[p + u] * c[u] + sig[u] * tanh_g[u];
    hidden[u] = c[u];
  }
  activations::tanh_row(fast, hidden, p);
  for (int u = 0; u < p; ++u) hidden[u] *= sig[2 * p + u];
}

class Lstm;
using Chunk = void (*)(Lstm& model, const float* const* in, int frames) noexcept;

class Lstm final : public Model {
 public:
  Lstm(int layers, int input_size, int hidden, int outputs, const std::vector<float>& values)
      : hidden_(hidden), units_(padded_units(hidden)), fast_(activations::Activation::fast_tanh_enabled()) {
    in_channels_ = input_size;
    out_channels_ = outputs;
    const int blocks = units_ / kUnits;
    const std::size_t p = static_cast<std::size_t>(units_);
    WeightReader reader(values);
    for (int l = 0; l < layers; ++l) {
      const int in = l == 0 ? input_size : hidden;
      Cell cell;
      cell.in = l == 0 ? input_size : units_;
      const std::size_t columns = static_cast<std::size_t>(cell.in + units_), rows = 4 * p;
      cell.weights.assign(columns * rows, 0.0f);
      const float* w = reader.take(static_cast<std::size_t>(4) * hidden * (in + hidden));
      const float* bias = reader.take(static_cast<std::size_t>(4) * hidden);
      cell.bias.assign(rows, 0.0f);
      for (int gate = 0; gate < 4; ++gate) {
        const float scale = fast_ && halved_gate(gate) ? 0.5f : 1.0f;
        for (int u = 0; u < hidden; ++u) {
          const float* row = w + static_cast<std::size_t>(gate * hidden + u) * (in + hidden);
          const std::size_t r = static_cast<std::size_t>((u / kUnits) * kBlockRows + gate * kUnits + u % kUnits);
          // File columns are [input, hidden], as ours.
          for (int q = 0; q < in; ++q) cell.weights[static_cast<std::size_t>(q) * rows + r] = scale * row[q];
          for (int q = 0; q < hidden; ++q) {
            cell.weights[static_cast<std::size_t>(cell.in + q) * rows + r] = scale * row[in + q];
          }
          cell.bias[r] = scale * bias[gate * hidden + u];
        }
      }
      cell.initial_hidden = padded_state(reader.take(static_cast<std::size_t>(hidden)));
      cell.initial_cell = padded_state(reader.take(static_cast<std::size_t>(hidden)));
      cell.hidden = cell.initial_hidden;
      cell.cell = cell.initial_cell;
      cell.gates.assign(static_cast<std::size_t>(blocks) * kBlockRows, 0.0f);
      cell.activated.assign(cell.gates.size(), 0.0f);
      cells_.push_back(std::move(cell));
    }
    head_.assign(static_cast<std::size_t>(outputs) * units_, 0.0f);
    const float* head = reader.take(static_cast<std::size_t>(outputs) * hidden);
    for (int c = 0; c < outputs; ++c) {
      for (int u = 0; u < hidden; ++u) {
        head_[static_cast<std::size_t>(c * units_ + u)] = head[static_cast<std::size_t>(c) * hidden + u];
      }
    }
    const float* head_bias = reader.take(static_cast<std::size_t>(outputs));
    head_bias_.assign(head_bias, head_bias + outputs);
    input_.assign(static_cast<std::size_t>(input_size), 0.0f);
    out_ = Rows(outputs, kChunk);
    chunk_ = choose_chunk(Dense::wide_in_use(), fast_, blocks);
    reset();
  }

  void reset() noexcept override {
    for (auto& cell : cells_) {
      cell.hidden = cell.initial_hidden;
      cell.cell = cell.initial_cell;
    }
    out_.clear();
  }

  std::int64_t prewarm_frames(double rate) const override {
    return rate > 0 ? static_cast<std::int64_t>(std::ceil(0.5 * rate)) : 0;
  }

  void run(const float* const* in, int frames) noexcept override { chunk_(*this, in, frames); }

  const float* const* out() const noexcept override { return out_.pointers(); }

 private:
  // The frame loop, with the step chosen once for the whole chunk.
  template <typename Step, typename Dot>
  [[gnu::always_inline]] static inline void frames_with(Lstm& m, const float* const* in, int frames, Step step,
                                                        Dot dot) noexcept {
    const int channels = m.in_channels_;
    const std::size_t layers = m.cells_.size();
    for (int t = 0; t < frames; ++t) {
      for (int c = 0; c < channels; ++c) m.input_[static_cast<std::size_t>(c)] = in[c][t];
      step(m.cells_[0], m.input_.data());
      for (std::size_t l = 1; l < layers; ++l) step(m.cells_[l], m.cells_[l - 1].hidden.data());
      const float* h = m.cells_.back().hidden.data();
      for (int c = 0; c < m.out_channels_; ++c) {
        m.out_.row(c)[t] = dot(m.head_.data() + c * m.units_, h, m.units_) + m.head_bias_[static_cast<std::size_t>(c)];
      }
    }
  }

  template <int Blocks, bool Fast>
  __attribute__((target("avx2,fma"))) static void wide_chunk(Lstm& m, const float* const* in, int frames) noexcept {
    const int units = m.units_;
    const auto dot = [](const float* a, const float* b, int n) __attribute__((target("avx2,fma"))) {
      return wide_dot(a, b, n);
    };
    if constexpr (Blocks > 0) {
      frames_with(m, in, frames, [](Cell& c, const float* x) __attribute__((target("avx2,fma"))) {
        wide_step_fixed<Blocks, Fast>(c, x);
      }, dot);
    } else {
      frames_with(m, in, frames, [units](Cell& c, const float* x) __attribute__((target("avx2,fma"))) {
        wide_step_any<Fast>(c, x, units);
      }, dot);
    }
  }

  static void plain_chunk(Lstm& m, const float* const* in, int frames) noexcept {
    const int units = m.units_;
    const bool fast = m.fast_;
    frames_with(m, in, frames, [units, fast](Cell& c, const float* x) { plain_step(c, x, units, fast); },
                [](const float* a, const float* b, int n) {
                  float sum = 0.0f;
                  for (int u = 0; u < n; ++u) sum += a[u] * b[u];
                  return sum;
                });
  }

  static Chunk choose_chunk(bool wide, bool fast, int blocks) {
    if (!wide) return plain_chunk;
    if (blocks == 1) return fast ? wide_chunk<1, true> : wide_chunk<1, false>;
    if (blocks == 2) return fast ? wide_chunk<2, true> : wide_chunk<2, false>;
    return fast ? wide_chunk<0, true> : wide_chunk<0, false>;
  }

  AlignedFloats padded_state(const float* values) const {
    AlignedFloats out(static_cast<std::size_t>(units_), 0.0f);
    std::copy(values, values + hidden_, out.begin());
    return out;
  }

  int hidden_;
  int units_;  // hidden_ padded to whole blocks
  bool fast_;
  Chunk chunk_ = nullptr;
  std::vector<Cell> cells_;
  AlignedFloats input_;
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
