// ConvNet: a stack of dilated two-tap convolutions, each with a bias or a
// batch norm and an activation, and a linear head.
#include <cmath>
#include <stdexcept>

#include "engine/nam/activations.h"
#include "engine/nam/model.h"

namespace chordova::nam {

namespace {

using nlohmann::json;
using Array = Eigen::Map<Eigen::ArrayXf>;

// One layer: its weights and the history of its own input. The layer before writes into that
// history, and this one reads it through taps.
struct Block {
  int dilation = 1;
  int inputs = 1;
  Dense conv;
  std::vector<float> bias;   // conv bias, or the batch norm's shift
  // Left empty without batch norm, which run uses as its test for the norm.
  std::vector<float> scale;  // batch norm only
  std::vector<float> mean;
  History history;
  // Two row pointers per input, filled again on each run.
  std::vector<const float*> taps;
};

// The constructor takes the weights in order, and run passes a chunk down the blocks. Each block
// writes its output straight into the next block's history, the last one into last_, from which
// the head makes the single output row.
class ConvNet final : public Model {
 public:
  ConvNet(int channels, const std::vector<int>& dilations, bool batchnorm, activations::Function activation,
          const std::vector<float>& values)
      : channels_(channels), activation_(std::move(activation)) {
    // The order of the takes is the layout of the weights, and their total must equal the count
    // build_convnet works out.
    WeightReader reader(values);
    for (std::size_t j = 0; j < dilations.size(); ++j) {
      Block block;
      block.dilation = dilations[j];
      block.inputs = j == 0 ? 1 : channels;
      // Both taps are multiplied by one matrix, so it has two columns per input: 4 channels fed by
      // 4 inputs make 4 x 8 = 32 weights.
      block.conv = Dense(channels, block.inputs * 2, reader.take(static_cast<std::size_t>(channels) * block.inputs * 2));
      if (batchnorm) {
        const float* mean = reader.take(static_cast<std::size_t>(channels));
        const float* var = reader.take(static_cast<std::size_t>(channels));
        const float* weight = reader.take(static_cast<std::size_t>(channels));
        const float* bias = reader.take(static_cast<std::size_t>(channels));
        const float eps = reader.next();
        block.mean.assign(mean, mean + channels);
        block.bias.assign(bias, bias + channels);
        // Folds the root and the division into one factor per channel: weight 2, var 0.24 and eps
        // 0.01 give 2 / 0.5 = 4.
        for (int c = 0; c < channels; ++c) block.scale.push_back(weight[c] / std::sqrt(var[c] + eps));
      } else {
        const float* bias = reader.take(static_cast<std::size_t>(channels));
        block.bias.assign(bias, bias + channels);
      }
      block.history = History(block.inputs, block.dilation);
      block.taps.resize(static_cast<std::size_t>(block.inputs) * 2);
      blocks_.push_back(std::move(block));
    }
    head_ = Dense(1, channels, reader.take(static_cast<std::size_t>(channels)));
    head_bias_ = reader.next();
    last_ = Rows(channels, kChunk);
    out_ = Rows(1, kChunk);
  }

  void reset() noexcept override {
    for (auto& block : blocks_) block.history.clear();
    last_.clear();
    out_.clear();
  }

  std::int64_t prewarm_frames(double) const override {
    // The current frame plus the reach of each dilation: dilations 1, 2 and 4 make 8 frames.
    std::int64_t total = 1;
    for (const auto& block : blocks_) total += block.dilation;
    return total;
  }

  void run(const float* const* in, int frames) noexcept override {
    const int n = padded(frames);
    // Copies the padded count, so in[0] must be readable that far: 32 values for 20 frames.
    std::copy_n(in[0], n, blocks_.front().history.begin_chunk(frames)[0]);
    for (std::size_t j = 0; j < blocks_.size(); ++j) {
      Block& block = blocks_[j];
      block.history.taps(2, block.dilation, block.taps.data());
      // The next block's chunk is opened here because this block's output is written directly into
      // it; no copy between layers is needed.
      float* const* next = j + 1 < blocks_.size() ? blocks_[j + 1].history.begin_chunk(frames) : last_.pointers();
      const bool norm = !block.scale.empty();
      // With batch norm the bias is held back, since it has to be added after the mean and the
      // scale, or it would be scaled too.
      block.conv.apply(block.taps.data(), nullptr, norm ? nullptr : block.bias.data(), next, frames);
      for (int c = 0; c < channels_; ++c) {
        Array row(next[c], n);
        if (norm) row = (row - block.mean[static_cast<std::size_t>(c)]) * block.scale[static_cast<std::size_t>(c)] + block.bias[static_cast<std::size_t>(c)];
        activations::apply(activation_, next[c], n, c);
      }
      // Closes the chunk that the step before opened for this block, once the product has read its
      // taps.
      block.history.end_chunk(frames);
    }
    // The head has one row, so the address of a single float serves as its bias array.
    head_.apply(last_.pointers(), nullptr, &head_bias_, out_.pointers(), frames);
  }

  const float* const* out() const noexcept override { return out_.pointers(); }

 private:
  int channels_;
  activations::Function activation_;
  std::vector<Block> blocks_;
  Dense head_;
  float head_bias_ = 0.0f;
  Rows last_, out_;
};

}  // namespace

std::unique_ptr<Model> build_convnet(const json& config, const json& weights) {
  const int channels = read_model_dimension(config, "channels");
  const json& list = config.at("dilations");
  if (!list.is_array() || list.empty()) throw std::runtime_error("the model's dilations cannot be read");
  std::vector<int> dilations;
  for (const auto& d : list) dilations.push_back(read_dimension_value(d, "dilation"));
  const bool batchnorm = config.at("batchnorm").get<bool>();
  auto activation = activations::parse_activation(config.at("activation"));
  const std::uint64_t c = static_cast<std::uint64_t>(channels);
  // Without batch norm, 2 channels and two dilations need 3 for the head, 4 + 2 for the first
  // block and 8 + 2 for the second, 19 in all.
  std::uint64_t expected = c + 1;  // head
  std::uint64_t state = count_mul(c + 1, kChunk);
  for (std::size_t j = 0; j < dilations.size(); ++j) {
    const std::uint64_t inputs = j == 0 ? 1 : c;
    expected = count_add(expected, count_mul(count_mul(c, inputs), 2));
    // Batch norm takes four values per channel and one eps, in place of one bias per channel.
    expected = count_add(expected, batchnorm ? 4 * c + 1 : c);
    state = count_add(state, count_mul(inputs, 2 * static_cast<std::uint64_t>(dilations[j]) + 4 * kChunk + 2 * kFrameStep));
  }
  // The weights are read and the state size is checked before the constructor allocates any
  // history or rows.
  const std::vector<float> values = read_weights(weights, expected);
  check_state_size(state);
  return std::make_unique<ConvNet>(channels, dilations, batchnorm, std::move(activation), values);
}

}  // namespace chordova::nam
