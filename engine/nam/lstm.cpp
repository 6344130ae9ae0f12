// LSTM: stacked cells run frame by frame, with a linear head on the last
// hidden state.
#include <Eigen/Core>
#include <cmath>
#include <stdexcept>

#include "engine/nam/activations.h"
#include "engine/nam/model.h"

namespace chordova::nam {

namespace {

using nlohmann::json;
using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Vector = Eigen::VectorXf;

struct Cell {
  Matrix weights;  // 4H x (input + H): gates i, f, g, o; columns [input, hidden]
  Vector bias;
  Vector initial_hidden, initial_cell;
  Vector joined;  // [input, hidden]
  Vector cell;
  Vector gates;
};

class Lstm final : public Model {
 public:
  Lstm(int layers, int input_size, int hidden, int outputs, const std::vector<float>& values)
      : hidden_(hidden), fast_(activations::Activation::fast_tanh_enabled()) {
    in_channels_ = input_size;
    out_channels_ = outputs;
    WeightReader reader(values);
    for (int l = 0; l < layers; ++l) {
      const int in = l == 0 ? input_size : hidden;
      Cell cell;
      cell.weights = Eigen::Map<const Matrix>(reader.take(static_cast<std::size_t>(4) * hidden * (in + hidden)), 4 * hidden, in + hidden);
      cell.bias = Eigen::Map<const Vector>(reader.take(static_cast<std::size_t>(4) * hidden), 4 * hidden);
      cell.initial_hidden = Eigen::Map<const Vector>(reader.take(static_cast<std::size_t>(hidden)), hidden);
      cell.initial_cell = Eigen::Map<const Vector>(reader.take(static_cast<std::size_t>(hidden)), hidden);
      cell.joined = Vector::Zero(in + hidden);
      cell.cell = cell.initial_cell;
      cell.gates = Vector::Zero(4 * hidden);
      cells_.push_back(std::move(cell));
    }
    head_ = Eigen::Map<const Matrix>(reader.take(static_cast<std::size_t>(outputs) * hidden), outputs, hidden);
    head_bias_ = Eigen::Map<const Vector>(reader.take(static_cast<std::size_t>(outputs)), outputs);
    output_ = Vector::Zero(outputs);
    out_ = Rows(outputs, kChunk);
    reset();
  }

  void reset() noexcept override {
    for (auto& cell : cells_) {
      const int in = static_cast<int>(cell.joined.size()) - hidden_;
      cell.joined.head(in).setZero();
      cell.joined.tail(hidden_) = cell.initial_hidden;
      cell.cell = cell.initial_cell;
    }
    out_.clear();
  }

  std::int64_t prewarm_frames(double rate) const override {
    return rate > 0 ? static_cast<std::int64_t>(std::ceil(0.5 * rate)) : 0;
  }

  void run(const float* const* in, int frames) noexcept override {
    for (int t = 0; t < frames; ++t) {
      for (int c = 0; c < in_channels_; ++c) cells_.front().joined[c] = in[c][t];
      for (std::size_t l = 0; l < cells_.size(); ++l) {
        step(cells_[l]);
        if (l + 1 < cells_.size()) cells_[l + 1].joined.head(hidden_) = cells_[l].joined.tail(hidden_);
      }
      output_.noalias() = head_ * cells_.back().joined.tail(hidden_);
      for (int c = 0; c < out_channels_; ++c) out_.row(c)[t] = output_[c] + head_bias_[c];
    }
  }

  const float* const* out() const noexcept override { return out_.pointers(); }

 private:
  // Gates in the order i, f, g, o.
  void step(Cell& cell) noexcept {
    const int h = hidden_;
    cell.gates.noalias() = cell.weights * cell.joined;
    cell.gates += cell.bias;
    float* g = cell.gates.data();
    activations::sigmoid_row(fast_, g, 2 * h);
    activations::tanh_row(fast_, g + 2 * h, h);
    activations::sigmoid_row(fast_, g + 3 * h, h);
    auto gates = cell.gates.array();
    cell.cell.array() = gates.segment(h, h) * cell.cell.array() + gates.segment(0, h) * gates.segment(2 * h, h);
    auto hidden = cell.joined.tail(h);
    hidden = cell.cell;
    activations::tanh_row(fast_, hidden.data(), h);
    hidden.array() *= gates.segment(3 * h, h);
  }

  int hidden_;
  bool fast_;
  std::vector<Cell> cells_;
  Matrix head_;
  Vector head_bias_;
  Vector output_;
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
