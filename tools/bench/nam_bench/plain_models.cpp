/*
 * Runs LSTM and WaveNet models written directly on Eigen, as a yardstick for other
 * implementations. The two factories at the end compare the weight count with the model's shape,
 * and then the constructors read one flat array front to back, so the order of the reads is the
 * file layout. A caller resets a model, which also feeds it silence to settle its state, and then
 * processes blocks that continue from one another. The LSTM goes frame by frame, while the WaveNet
 * computes a whole block layer by layer and keeps each layer's past input.
 */
#include "tools/bench/nam_bench/plain_models.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

namespace {

using Eigen::ArrayXf;
using Eigen::MatrixXf;
using Eigen::VectorXf;

// An odd function, like tanh. The denominator never falls below 2.445, so there is no division by
// zero. For large inputs the result tends to about 1.008 in size, not to exactly 1.
float fast_tanh(float x) {
  const float ax = std::fabs(x), x2 = x * x;
  return (x * (2.45550750702956f + 2.45550750702956f * ax + (0.893229853513558f + 0.821226666969744f * ax) * x2)) /
         (2.44506634652299f + (2.44506634652299f + x2) * std::fabs(x + 0.814642734961073f * x * ax));
}

// In place: tanh, or the rational tanh approximation of the fast mode (a
// loop the compiler vectorises).
template <typename A>
void apply_tanh(A&& x, bool fast) {
  if (!fast) {
    x = x.tanh();
    return;
  }
  // Walks each column through a pointer, which relies on Eigen's default column-major storage,
  // where the rows of one column lie side by side.
  for (Eigen::Index j = 0; j < x.cols(); ++j) {
    float* p = &x.coeffRef(0, j);
    for (Eigen::Index i = 0; i < x.rows(); ++i) p[i] = fast_tanh(p[i]);
  }
}

// Without the logistic form it uses sigmoid(x) = (1 + tanh(x / 2)) / 2, so the fast tanh carries
// over. For x = 2, tanh(1) is 0.7616 and the result 0.8808. The logistic branch ignores the fast
// flag.
template <typename A>
void apply_sigmoid(A&& x, const Activations& a) {
  if (a.logistic) {
    x = 1.0f / (1.0f + (-x).exp());
    return;
  }
  x *= 0.5f;
  apply_tanh(x, a.fast);
  x = 0.5f * (1.0f + x);
}

// Reads a rows x columns matrix stored row by row.
MatrixXf take(const float*& w, int rows, int columns) {
  // The matrix is stored by columns while the weights come by rows, so a straight copy would
  // scramble it. The pointer is a reference and ends just past the values read.
  MatrixXf m(rows, columns);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) m(r, c) = *w++;
  }
  return m;
}

VectorXf take(const float*& w, int n) {
  VectorXf v = Eigen::Map<const VectorXf>(w, n);
  w += n;
  return v;
}

class PlainLstm final : public PlainModel {
 public:
  PlainLstm(int layers, int input_size, int hidden, const float* w, Activations a) : hidden_(hidden), a_(a) {
    for (int l = 0; l < layers; ++l) {
      const int in = l == 0 ? input_size : hidden;
      Layer layer;
      layer.in = in;
      // One matrix holds all four gates, stacked by rows, over the layer input and the hidden
      // state joined together.
      layer.w = take(w, 4 * hidden, in + hidden);
      layer.b = take(w, 4 * hidden);
      layer.h0 = take(w, hidden);
      layer.c0 = take(w, hidden);
      layer.xh = VectorXf::Zero(in + hidden);
      layer.gates = VectorXf::Zero(4 * hidden);
      layers_.push_back(layer);
    }
    head_ = take(w, hidden);
    head_bias_ = *w;
    input_ = VectorXf::Zero(input_size);
  }

  // Must run before the first process, because it is what gives each layer's c its size and
  // starting value.
  void reset(int zeros) override {
    for (Layer& l : layers_) {
      l.xh.tail(hidden_) = l.h0;
      l.c = l.c0;
    }
    for (int t = 0; t < zeros; ++t) {
      input_.setZero();
      step();
    }
  }

  void process(const float* in, float* out, int frames) override {
    for (int t = 0; t < frames; ++t) {
      input_.setZero();
      input_(0) = in[t];
      out[t] = step();
    }
  }

 private:
  struct Layer {
    int in;
    MatrixXf w;
    VectorXf b, h0, c0, c, xh;
    VectorXf gates;
  };

  float step() {
    const int h = hidden_;
    for (std::size_t n = 0; n < layers_.size(); ++n) {
      Layer& l = layers_[n];
      // Layer n reads the hidden state that layer n - 1 has just computed for this same frame.
      if (n == 0) l.xh.head(l.in) = input_;
      else l.xh.head(l.in) = layers_[n - 1].xh.tail(h);
      l.gates.noalias() = l.w * l.xh;
      l.gates += l.b;
      // With 16 hidden units, rows 0 to 31 are the input and forget gates, 32 to 47 the candidate
      // and 48 to 63 the output gate.
      apply_sigmoid(l.gates.segment(0, 2 * h).array(), a_);
      apply_tanh(l.gates.segment(2 * h, h).array(), a_.fast);
      apply_sigmoid(l.gates.segment(3 * h, h).array(), a_);
      l.c.array() = l.gates.segment(h, h).array() * l.c.array() + l.gates.segment(0, h).array() * l.gates.segment(2 * h, h).array();
      // A view, not a copy: writing to it stores the new hidden state in xh, where the next layer
      // and the next frame find it. The gates must be computed before this.
      auto hidden = l.xh.tail(h).array();
      hidden = l.c.array();
      apply_tanh(hidden, a_.fast);
      hidden *= l.gates.segment(3 * h, h).array();
    }
    return head_.dot(layers_.back().xh.tail(h)) + head_bias_;
  }

  int hidden_;
  Activations a_;
  std::vector<Layer> layers_;
  VectorXf head_, input_;
  float head_bias_ = 0;
};

// A layer's input over the past: columns of frames in a long buffer, moved
// back to its start when it fills.
class Past {
 public:
  // With a reach of 1024 and blocks of 4096 this gives 1024 + 32768 = 33792 columns, so full
  // blocks force a move only once in eight.
  Past(int rows, int reach, int max_block) : reach_(reach), frames_(rows, reach + 8 * max_block) { clear(); }
  void clear() {
    frames_.setZero();
    at_ = reach_;
  }
  // Room for n frames at at().
  void make_room(int n) {
    if (at_ + n > frames_.cols()) {
      // The source and target columns can overlap, so eval copies through a temporary.
      frames_.leftCols(reach_) = frames_.middleCols(at_ - reach_, reach_).eval();
      at_ = reach_;
    }
  }
  // The n columns that start back frames before at(). back must not exceed the reach, and
  // make_room(n) must come first.
  auto block(int back, int n) { return frames_.middleCols(at_ - back, n); }
  void advance(int n) { at_ += n; }

 private:
  int reach_;
  MatrixXf frames_;
  int at_ = 0;
};

class PlainWavenet final : public PlainModel {
 public:
  PlainWavenet(const PlainLayerArray* arrays, int count, const float* w, Activations a, int max_block)
      : a_(a), max_block_(max_block) {
    for (int i = 0; i < count; ++i) {
      const PlainLayerArray& c = arrays[i];
      Array array;
      array.channels = c.channels;
      array.gated = c.gated;
      array.rechannel = take(w, c.channels, c.input_size);
      for (int l = 0; l < c.layers; ++l) {
        Layer layer;
        layer.dilation = c.dilations[l];
        // A gated layer has twice the rows: the upper half goes through tanh, the lower half
        // becomes its gate.
        const int z = c.gated ? 2 * c.channels : c.channels;
        // [out][in][tap] into one matrix per tap.
        std::vector<MatrixXf> taps(static_cast<std::size_t>(c.kernel_size), MatrixXf(z, c.channels));
        for (int o = 0; o < z; ++o) {
          for (int q = 0; q < c.channels; ++q) {
            for (int k = 0; k < c.kernel_size; ++k) taps[static_cast<std::size_t>(k)](o, q) = *w++;
          }
        }
        layer.taps = taps;
        layer.conv_bias = take(w, z);
        layer.mixin = take(w, z, c.condition_size);
        layer.one_by_one = take(w, c.channels, c.channels);
        layer.one_by_one_bias = take(w, c.channels);
        // The oldest tap looks (kernel size - 1) * dilation frames back, so that much past must
        // survive a move.
        layer.past = std::make_shared<Past>(c.channels, (c.kernel_size - 1) * layer.dilation, max_block);
        layer.z = MatrixXf::Zero(z, max_block);
        array.layers.push_back(layer);
      }
      array.head = take(w, c.head_size, c.channels);
      array.head_bias = c.head_bias ? take(w, c.head_size) : VectorXf::Zero(c.head_size);
      array.h = MatrixXf::Zero(c.channels, max_block);
      array.skip = MatrixXf::Zero(c.channels, max_block);
      array.heads = MatrixXf::Zero(c.head_size, max_block);
      arrays_.push_back(array);
    }
    head_scale_ = *w;
  }

  void reset(int zeros) override {
    for (Array& array : arrays_) {
      for (Layer& l : array.layers) l.past->clear();
    }
    std::vector<float> silence(static_cast<std::size_t>(max_block_), 0.0f), out(silence.size());
    // For 24000 zeros and a max_block of 4096 this makes five full blocks and one of 3520.
    for (int at = 0; at < zeros; at += max_block_) process(silence.data(), out.data(), std::min(max_block_, zeros - at));
  }

  // frames must not exceed max_block, the width of the work matrices.
  void process(const float* in, float* out, int frames) override {
    const Eigen::Map<const Eigen::RowVectorXf> x(in, frames);
    for (std::size_t i = 0; i < arrays_.size(); ++i) {
      Array& array = arrays_[i];
      auto h = array.h.leftCols(frames);
      auto skip = array.skip.leftCols(frames);
      if (i == 0) {
        h.noalias() = array.rechannel * x;
        skip.setZero();
      } else {
        // Later arrays take the previous array's layer output as input and its head output as the
        // start of their skip sum, so the shapes must fit.
        h.noalias() = array.rechannel * arrays_[i - 1].h.leftCols(frames);
        skip = arrays_[i - 1].heads.leftCols(frames);
      }
      for (Layer& l : array.layers) {
        l.past->make_room(frames);
        // Stored before h changes below, since the convolution reads the layer's input, current
        // frames included.
        l.past->block(0, frames) = h;
        auto z = l.z.leftCols(frames);
        z.noalias() = l.mixin * x;
        z.colwise() += l.conv_bias;
        const int k = static_cast<int>(l.taps.size());
        for (int tap = 0; tap < k; ++tap) {
          // Tap 0 is the oldest. With three taps and dilation 4, the taps read 8, 4 and 0 frames
          // back.
          z.noalias() += l.taps[static_cast<std::size_t>(tap)] * l.past->block((k - 1 - tap) * l.dilation, frames);
        }
        l.past->advance(frames);
        const int c = array.channels;
        apply_tanh(z.topRows(c).array(), a_.fast);
        // The gate uses the exact exponential in fast mode too.
        if (array.gated) z.topRows(c).array() *= 1.0f / (1.0f + (-z.bottomRows(c).array()).exp());
        skip += z.topRows(c);
        h.noalias() += l.one_by_one * z.topRows(c);
        h.colwise() += l.one_by_one_bias;
      }
      array.heads.leftCols(frames).noalias() = array.head * skip;
      array.heads.leftCols(frames).colwise() += array.head_bias;
    }
    Eigen::Map<Eigen::RowVectorXf>(out, frames) = head_scale_ * arrays_.back().heads.leftCols(frames).row(0);
  }

 private:
  struct Layer {
    int dilation;
    std::vector<MatrixXf> taps;
    VectorXf conv_bias;
    MatrixXf mixin, one_by_one;
    VectorXf one_by_one_bias;
    std::shared_ptr<Past> past;
    MatrixXf z;  // the convolution, then its activation in the top rows
  };
  struct Array {
    int channels;
    bool gated;
    MatrixXf rechannel;
    std::vector<Layer> layers;
    MatrixXf head;
    VectorXf head_bias;
    MatrixXf h, skip, heads;
  };

  Activations a_;
  int max_block_;
  std::vector<Array> arrays_;
  float head_scale_ = 1;
};

}  // namespace

std::unique_ptr<PlainModel> make_plain_lstm(int layers, int input_size, int hidden, const float* weights,
                                            std::size_t count, Activations activations) {
  // Starts with the head weights and bias. Each layer adds its gate matrix and 6 * hidden more:
  // four biases, h0 and c0 per unit. One layer with input 1 and hidden 16 needs 17 + 1088 + 96 =
  // 1201. The constructor reads without bounds checks, so a mismatch must stop here.
  std::size_t expected = static_cast<std::size_t>(hidden) + 1;
  for (int l = 0; l < layers; ++l) {
    const std::size_t in = static_cast<std::size_t>(l == 0 ? input_size : hidden);
    expected += 4 * static_cast<std::size_t>(hidden) * (in + hidden) + 6 * static_cast<std::size_t>(hidden);
  }
  if (count != expected) return nullptr;
  return std::make_unique<PlainLstm>(layers, input_size, hidden, weights, activations);
}

std::unique_ptr<PlainModel> make_plain_wavenet(const PlainLayerArray* arrays, int count, const float* weights,
                                               std::size_t weight_count, Activations activations, int max_block) {
  // The 1 is the final head scale. One ungated layer with two channels, kernel 3, input, condition
  // and head size 1 and a head bias needs 1 + 2 + 22 + 3 = 28.
  std::size_t expected = 1;
  for (int i = 0; i < count; ++i) {
    const PlainLayerArray& c = arrays[i];
    const std::size_t ch = static_cast<std::size_t>(c.channels), z = c.gated ? 2 * ch : ch;
    expected += ch * static_cast<std::size_t>(c.input_size);
    expected += static_cast<std::size_t>(c.layers) *
                (z * ch * static_cast<std::size_t>(c.kernel_size) + z + z * static_cast<std::size_t>(c.condition_size) + ch * ch + ch);
    expected += static_cast<std::size_t>(c.head_size) * ch + (c.head_bias ? static_cast<std::size_t>(c.head_size) : 0);
  }
  if (weight_count != expected) return nullptr;
  return std::make_unique<PlainWavenet>(arrays, count, weights, activations, max_block);
}

}  // namespace bench
