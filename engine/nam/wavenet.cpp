// WaveNet: layer arrays of dilated convolutions with a residual path and a
// summed head path, optionally conditioned by a model of its own.
#include <algorithm>
#include <stdexcept>

#include "engine/nam/activations.h"
#include "engine/nam/model.h"

namespace chordova::nam {

namespace {

using nlohmann::json;

struct ArrayConfig {
  int input_size = 1, condition_size = 1, head_size = 1, channels = 1, bottleneck = 1, kernel = 1;
  std::vector<int> dilations;
  activations::Kind activation = activations::Kind::Tanh;
  bool gated = false;
  bool head_bias = false;

  int z_rows() const { return gated ? 2 * bottleneck : bottleneck; }

  std::uint64_t weight_count() const {
    const std::uint64_t z = static_cast<std::uint64_t>(z_rows());
    const std::uint64_t c = static_cast<std::uint64_t>(channels);
    const std::uint64_t b = static_cast<std::uint64_t>(bottleneck);
    std::uint64_t layer = count_mul(count_mul(z, c), static_cast<std::uint64_t>(kernel));
    layer = count_add(layer, z);
    layer = count_add(layer, count_mul(z, static_cast<std::uint64_t>(condition_size)));
    layer = count_add(layer, count_add(count_mul(c, b), c));
    std::uint64_t total = count_mul(c, static_cast<std::uint64_t>(input_size));
    total = count_add(total, count_mul(layer, dilations.size()));
    total = count_add(total, count_mul(static_cast<std::uint64_t>(head_size), b));
    if (head_bias) total = count_add(total, static_cast<std::uint64_t>(head_size));
    return total;
  }

  std::uint64_t state_floats() const {
    std::uint64_t total = count_mul(static_cast<std::uint64_t>(z_rows() + bottleneck + channels + head_size), kChunk);
    for (int d : dilations) {
      const std::uint64_t reach = count_mul(static_cast<std::uint64_t>(kernel - 1), static_cast<std::uint64_t>(d));
      total = count_add(total, count_mul(channels, count_add(count_mul(reach, 2), 4 * kChunk + 2 * kFrameStep)));
    }
    return total;
  }
};

ArrayConfig read_array(const json& entry) {
  ArrayConfig a;
  a.input_size = read_model_dimension(entry, "input_size");
  a.condition_size = read_model_dimension(entry, "condition_size");
  a.head_size = read_model_dimension(entry, "head_size");
  a.channels = read_model_dimension(entry, "channels");
  a.bottleneck = entry.contains("bottleneck") ? read_model_dimension(entry, "bottleneck") : a.channels;
  a.kernel = read_model_dimension(entry, "kernel_size");
  const json& dilations = entry.at("dilations");
  if (!dilations.is_array() || dilations.empty()) throw std::runtime_error("the model's dilations cannot be read");
  for (const auto& d : dilations) a.dilations.push_back(read_dimension_value(d, "dilation"));
  a.activation = activations::parse_activation(entry.at("activation").get<std::string>());
  a.gated = entry.contains("gated") && entry.at("gated").get<bool>();
  a.head_bias = entry.contains("head_bias") && entry.at("head_bias").get<bool>();
  return a;
}

struct Layer {
  int dilation = 1;
  Dense conv;  // the dilated taps followed by the condition mixin
  std::vector<float> conv_bias;
  Dense one_by_one;
  std::vector<float> one_by_one_bias;
  History history;
  std::vector<const float*> taps;
};

class LayerArray {
 public:
  LayerArray(const ArrayConfig& config, WeightReader& weights) : config_(config) {
    const int c = config.channels, b = config.bottleneck, z = config.z_rows(), k = config.kernel;
    const int s = config.condition_size;
    rechannel_ = Dense(c, config.input_size, weights.take(static_cast<std::size_t>(c) * config.input_size));
    for (int d : config.dilations) {
      Layer layer;
      layer.dilation = d;
      const float* conv = weights.take(static_cast<std::size_t>(z) * c * k);
      const float* bias = weights.take(static_cast<std::size_t>(z));
      const float* mixin = weights.take(static_cast<std::size_t>(z) * s);
      const int depth = c * k + s;
      std::vector<float> joined(static_cast<std::size_t>(z) * depth);
      for (int r = 0; r < z; ++r) {
        std::copy_n(conv + static_cast<std::size_t>(r) * c * k, c * k, joined.begin() + static_cast<std::ptrdiff_t>(r) * depth);
        std::copy_n(mixin + static_cast<std::size_t>(r) * s, s, joined.begin() + static_cast<std::ptrdiff_t>(r) * depth + c * k);
      }
      layer.conv = Dense(z, depth, joined.data());
      layer.conv_bias.assign(bias, bias + z);
      layer.one_by_one = Dense(c, b, weights.take(static_cast<std::size_t>(c) * b));
      const float* bias1 = weights.take(static_cast<std::size_t>(c));
      layer.one_by_one_bias.assign(bias1, bias1 + c);
      layer.history = History(c, (k - 1) * d);
      layer.taps.resize(static_cast<std::size_t>(depth));
      layers_.push_back(std::move(layer));
    }
    head_ = Dense(config.head_size, b, weights.take(static_cast<std::size_t>(config.head_size) * b));
    if (config.head_bias) {
      const float* hb = weights.take(static_cast<std::size_t>(config.head_size));
      head_bias_.assign(hb, hb + config.head_size);
    }
    z_ = Rows(z, kChunk);
    skip_ = Rows(b, kChunk);
    out_ = Rows(c, kChunk);
    head_out_ = Rows(config.head_size, kChunk);
  }

  void reset() noexcept {
    for (auto& layer : layers_) layer.history.clear();
    z_.clear();
    skip_.clear();
    out_.clear();
    head_out_.clear();
  }

  std::int64_t reach() const {
    std::int64_t total = 0;
    for (const auto& layer : layers_) total += static_cast<std::int64_t>(config_.kernel - 1) * layer.dilation;
    return total;
  }

  // `head_in`: the previous array's head output, or null for the first array.
  void run(const float* const* input, const float* const* condition, const float* const* head_in, int frames) noexcept {
    const int n = padded(frames);
    const int b = config_.bottleneck, c = config_.channels, k = config_.kernel, s = config_.condition_size;
    for (int r = 0; r < b; ++r) {
      float* skip = skip_.row(r);
      if (head_in != nullptr) std::copy_n(head_in[r], n, skip);
      else std::fill_n(skip, n, 0.0f);
    }
    rechannel_.apply(input, nullptr, nullptr, layers_.front().history.begin_chunk(frames), frames);
    for (std::size_t l = 0; l < layers_.size(); ++l) {
      Layer& layer = layers_[l];
      for (int ch = 0; ch < c; ++ch) {
        for (int tap = 0; tap < k; ++tap) layer.taps[static_cast<std::size_t>(ch * k + tap)] = layer.history.at(ch, (k - 1 - tap) * layer.dilation);
      }
      for (int i = 0; i < s; ++i) layer.taps[static_cast<std::size_t>(c * k + i)] = condition[i];
      layer.conv.apply(layer.taps.data(), nullptr, layer.conv_bias.data(), z_.pointers(), frames);
      for (int r = 0; r < b; ++r) {
        if (config_.gated) activations::apply_gated(config_.activation, z_.row(r), z_.row(r + b), n);
        else activations::apply(config_.activation, z_.row(r), n);
        Eigen::Map<Eigen::ArrayXf>(skip_.row(r), n) += Eigen::Map<const Eigen::ArrayXf>(z_.row(r), n);
      }
      float* const* next = l + 1 < layers_.size() ? layers_[l + 1].history.begin_chunk(frames) : out_.pointers();
      layer.one_by_one.apply(z_.pointers(), layer.history.current(), layer.one_by_one_bias.data(), next, frames);
      layer.history.end_chunk(frames);
    }
    head_.apply(skip_.pointers(), nullptr, head_bias_.empty() ? nullptr : head_bias_.data(), head_out_.pointers(), frames);
  }

  const ArrayConfig& config() const { return config_; }
  const float* const* output() const { return out_.pointers(); }
  const float* const* head_output() const { return head_out_.pointers(); }

 private:
  ArrayConfig config_;
  Dense rechannel_;
  std::vector<Layer> layers_;
  Dense head_;
  std::vector<float> head_bias_;
  Rows z_, skip_, out_, head_out_;
};

class WaveNet final : public Model {
 public:
  WaveNet(const std::vector<ArrayConfig>& configs, const std::vector<float>& weights, std::unique_ptr<Model> condition)
      : condition_(std::move(condition)) {
    WeightReader reader(weights);
    for (const auto& config : configs) arrays_.emplace_back(config, reader);
    head_scale_ = reader.next();
    in_channels_ = configs.front().input_size;
    out_channels_ = configs.back().head_size;
    out_ = Rows(out_channels_, kChunk);
  }

  void reset() noexcept override {
    if (condition_) condition_->reset();
    for (auto& a : arrays_) a.reset();
    out_.clear();
  }

  std::int64_t prewarm_frames(double rate) const override {
    std::int64_t total = 1;
    for (const auto& a : arrays_) total += a.reach();
    if (condition_) total += condition_->prewarm_frames(rate);
    return total;
  }

  void run(const float* const* in, int frames) noexcept override {
    const float* const* condition = in;
    if (condition_) {
      condition_->run(in, frames);
      condition = condition_->out();
    }
    const float* const* input = in;
    const float* const* head = nullptr;
    for (auto& a : arrays_) {
      a.run(input, condition, head, frames);
      input = a.output();
      head = a.head_output();
    }
    const int n = padded(frames);
    for (int r = 0; r < out_channels_; ++r) {
      Eigen::Map<Eigen::ArrayXf>(out_.row(r), n) = Eigen::Map<const Eigen::ArrayXf>(head[r], n) * head_scale_;
    }
  }

  const float* const* out() const noexcept override { return out_.pointers(); }

 private:
  std::unique_ptr<Model> condition_;
  std::vector<LayerArray> arrays_;
  float head_scale_ = 1.0f;
  Rows out_;
};

}  // namespace

std::unique_ptr<Model> build_wavenet(const json& config, const json& weights, int depth) {
  if (const auto head = config.find("head"); head != config.end() && !head->is_null()) {
    throw std::runtime_error("the model's WaveNet head is not supported");
  }
  const json& layers = config.at("layers");
  if (!layers.is_array() || layers.empty()) throw std::runtime_error("the model's layers cannot be read");
  std::unique_ptr<Model> condition;
  if (const auto it = config.find("condition_dsp"); it != config.end() && !it->is_null()) {
    condition = build_model(*it, depth + 1);
  }
  std::vector<ArrayConfig> arrays;
  for (const auto& entry : layers) arrays.push_back(read_array(entry));
  const int in_channels = arrays.front().input_size;
  const int condition_channels = condition ? condition->out_channels() : in_channels;
  if (condition && condition->in_channels() != in_channels) {
    throw std::runtime_error("the model's condition model does not take its input");
  }
  std::uint64_t expected = 1;  // head_scale
  std::uint64_t state = 0;
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const ArrayConfig& a = arrays[i];
    if (a.condition_size != condition_channels) throw std::runtime_error("the model's condition_size does not fit its condition");
    if (i > 0 && (a.input_size != arrays[i - 1].channels || arrays[i - 1].head_size != a.bottleneck)) {
      throw std::runtime_error("the model's layer arrays do not connect");
    }
    expected = count_add(expected, a.weight_count());
    state = count_add(state, a.state_floats());
  }
  const std::vector<float> values = read_weights(weights, expected);
  check_state_size(state);
  return std::make_unique<WaveNet>(arrays, values, std::move(condition));
}

}  // namespace chordova::nam
