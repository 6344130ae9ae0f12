// WaveNet: layer arrays of dilated convolutions with a residual path and a
// summed head path, optionally conditioned by a model of its own.
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "engine/nam/activations.h"
#include "engine/nam/model.h"

namespace chordova::nam {

namespace {

using nlohmann::json;

// Turns a WaveNet's JSON config and flat weight list into a running model. Reading comes first:
// build_wavenet parses the arrays and the optional stack head, checks that they connect, and
// settles the weight count and state size before anything large is built. The constructors then
// take weights through one shared reader, so the order of construction is the file's order. At run
// time two signals pass from array to array, the layer output and the head output, and the last
// head output, scaled, becomes the result. Past samples live in History objects, where a chunk is
// begun, filled, read through taps and then ended, in that order.
enum class Gating { none, gated, blended };

activations::Function sigmoid_function() {
  activations::Function f;
  f.kind = activations::Kind::Sigmoid;
  return f;
}

// One layer of an array: its dilation, kernel, activation and gating (the
// second activation is the gate's or the blend's).
struct LayerConfig {
  // Filled in by read_array, layer by layer; a convolution with these two looks back (kernel - 1)
  // x dilation frames.
  int dilation = 1, kernel = 1;
  activations::Function activation;
  Gating gating = Gating::none;
  // Stays a sigmoid when the file gives no secondary_activation, or null for this layer, which is
  // what the older "gated" flag relies on.
  activations::Function second = sigmoid_function();
};

// One array's settings after parsing. The weight count, the state estimate and LayerArray's
// constructor all derive their sizes from it, so a new field that adds weights or buffers has to
// be reflected in all three.
struct ArrayConfig {
  int input_size = 1, condition_size = 1, head_size = 1, channels = 1, bottleneck = 1;
  int head_kernel = 1, head_dilation = 1;  // the head's causal convolution over the summed layers
  std::vector<LayerConfig> layers;
  bool head_bias = false;
  // Grouped convolutions: the dilated one, the condition's, and the two 1x1s.
  int groups_input = 1, groups_mixin = 1, layer1x1_groups = 1, head1x1_groups = 1;
  bool layer1x1 = true;   // off: the layer passes its input on unchanged
  int head1x1 = 0;        // rows of a 1x1 from the activation to the head; 0: none

  // Rows of the running head sum. The previous array's head output is copied into that sum, so
  // build_wavenet requires its head_size to equal this number. With bottleneck 8 it is 8, or 4 if
  // a head1x1 of 4 rows is active.
  int head_in() const { return head1x1 > 0 ? head1x1 : bottleneck; }

  // Gating needs a second set of rows for the gate or blend, placed after the first: bottleneck 8
  // gives 8 rows without gating and 16 with it.
  int z_rows(const LayerConfig& l) const { return l.gating == Gating::none ? bottleneck : 2 * bottleneck; }

  // Must add up to exactly what LayerArray's constructor takes, because WeightReader does no
  // bounds check of its own. For input, condition and head size 1, channels and bottleneck 2, one
  // ungated layer of kernel 3, a layer1x1 and no head bias: 2 for the rechannel, 12 + 2 for the
  // convolution and its bias, 2 for the mixin, 4 + 2 for the 1x1 and 2 for the head make 26.
  std::uint64_t weight_count() const {
    const std::uint64_t c = static_cast<std::uint64_t>(channels);
    const std::uint64_t b = static_cast<std::uint64_t>(bottleneck);
    std::uint64_t total = count_mul(c, static_cast<std::uint64_t>(input_size));
    // The division leaves no remainder, since read_array has checked that groups divides both
    // sides. 4 outputs, 4 inputs and 2 groups give 8 weights, the same number ungroup takes.
    auto grouped = [](std::uint64_t out, std::uint64_t in, int groups) { return count_mul(out, in) / static_cast<std::uint64_t>(groups); };
    const std::uint64_t h1 = static_cast<std::uint64_t>(head1x1);
    for (const LayerConfig& l : layers) {
      const std::uint64_t z = static_cast<std::uint64_t>(z_rows(l));
      std::uint64_t layer = count_mul(grouped(z, c, groups_input), static_cast<std::uint64_t>(l.kernel));
      layer = count_add(layer, z);
      layer = count_add(layer, grouped(z, static_cast<std::uint64_t>(condition_size), groups_mixin));
      if (layer1x1) layer = count_add(layer, count_add(grouped(c, b, layer1x1_groups), c));
      if (head1x1 > 0) layer = count_add(layer, count_add(grouped(h1, b, head1x1_groups), h1));
      total = count_add(total, layer);
    }
    total = count_add(total, count_mul(count_mul(static_cast<std::uint64_t>(head_size), static_cast<std::uint64_t>(head_in())),
                                       static_cast<std::uint64_t>(head_kernel)));
    if (head_bias) total = count_add(total, static_cast<std::uint64_t>(head_size));
    return total;
  }

  // An estimate taken from the config alone, so an oversized model is refused before its buffers
  // exist. The 3 x bottleneck rows cover z_, which has at most 2 x bottleneck, and leave room for
  // the single row to_head_ keeps when there is no head 1x1.
  std::uint64_t state_floats() const {
    std::uint64_t total = count_mul(static_cast<std::uint64_t>(3 * bottleneck + head1x1 + channels + head_size), kChunk);
    const std::uint64_t head_reach =
        count_mul(static_cast<std::uint64_t>(head_kernel - 1), static_cast<std::uint64_t>(head_dilation));
    total = count_add(total, count_mul(head_in(), count_add(count_mul(head_reach, 2), 4 * kChunk + 2 * kFrameStep)));
    for (const LayerConfig& l : layers) {
      // Each history row counts twice its reach plus a fixed margin: kernel 3 at dilation 512
      // reaches 1024 frames back and adds 2048 + 4 x kChunk + 2 x kFrameStep floats per channel.
      const std::uint64_t reach = count_mul(static_cast<std::uint64_t>(l.kernel - 1), static_cast<std::uint64_t>(l.dilation));
      total = count_add(total, count_mul(channels, count_add(count_mul(reach, 2), 4 * kChunk + 2 * kFrameStep)));
    }
    return total;
  }
};

// A setting given once for the array or as a list of one per layer.
template <class Read>
void per_layer(const json& entry, const char* key, std::size_t layers, Read read) {
  const json& value = entry.at(key);
  // A string or an object is a single setting, handed to read once per layer; only a JSON array is
  // taken as a list.
  if (!value.is_array()) {
    for (std::size_t i = 0; i < layers; ++i) read(i, value);
    return;
  }
  // A list of another length is refused, since a shorter one would be read past its end and a
  // longer one would leave settings unused.
  if (value.size() != layers) throw std::runtime_error(std::string("the model's ") + key + " list does not match its dilations");
  for (std::size_t i = 0; i < layers; ++i) read(i, value[i]);
}

Gating gating_named(const json& value) {
  const std::string name = value.get<std::string>();
  if (name == "none") return Gating::none;
  if (name == "gated") return Gating::gated;
  if (name == "blended") return Gating::blended;
  throw std::runtime_error("the model's gating_mode " + name + " is not known");
}

// FiLM (scaling by the condition) is not run here: only its off settings pass.
void check_no_film(const json& entry) {
  for (const char* key : {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                          "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"}) {
    const auto it = entry.find(key);
    // A missing key, null and false all mean off.
    if (it == entry.end() || it->is_null() || (it->is_boolean() && !it->get<bool>())) continue;
    // An object without "active" counts as on, so {"active": false} passes while {} and a plain
    // true throw.
    if (!it->is_object() || it->value("active", true)) {
      throw std::runtime_error(std::string("the model's WaveNet ") + key + " is not supported");
    }
  }
}

// Required keys are read with at(), which throws when they are absent. Sizes and group counts come
// through read_model_dimension, so they are at least 1 and can be divided by later.
ArrayConfig read_array(const json& entry) {
  ArrayConfig a;
  check_no_film(entry);
  a.input_size = read_model_dimension(entry, "input_size");
  a.condition_size = read_model_dimension(entry, "condition_size");
  // The head is a "head" object in newer files, "head_size" and
  // "head_bias" in older ones.
  if (const auto head = entry.find("head"); head != entry.end() && !head->is_null()) {
    a.head_size = read_model_dimension(*head, "out_channels");
    a.head_kernel = read_model_dimension(*head, "kernel_size");
    if (head->contains("head_dilation")) a.head_dilation = read_model_dimension(*head, "head_dilation");
    a.head_bias = head->at("bias").get<bool>();
  } else {
    a.head_size = read_model_dimension(entry, "head_size");
    a.head_bias = entry.contains("head_bias") && entry.at("head_bias").get<bool>();
  }
  a.channels = read_model_dimension(entry, "channels");
  // Without a bottleneck the activations have as many rows as the layer's input.
  a.bottleneck = entry.contains("bottleneck") ? read_model_dimension(entry, "bottleneck") : a.channels;
  if (entry.contains("groups_input")) a.groups_input = read_model_dimension(entry, "groups_input");
  if (entry.contains("groups_input_mixin")) a.groups_mixin = read_model_dimension(entry, "groups_input_mixin");
  // With no layer1x1 entry the 1x1 stays on with one group, so older files keep their residual
  // convolution.
  if (const auto it = entry.find("layer1x1"); it != entry.end()) {
    a.layer1x1 = it->at("active").get<bool>();
    if (it->contains("groups")) a.layer1x1_groups = read_model_dimension(*it, "groups");
  }
  // The layer1x1 is what brings bottleneck rows back to channels rows, so without it the two must
  // be equal.
  if (!a.layer1x1 && a.bottleneck != a.channels) {
    throw std::runtime_error("the model's bottleneck needs a layer1x1");
  }
  // An inactive head1x1 leaves the row count at 0, the mark for none, and its groups at 1, which
  // passes the divisibility check below.
  if (const auto it = entry.find("head1x1"); it != entry.end() && it->at("active").get<bool>()) {
    a.head1x1 = read_model_dimension(*it, "out_channels");
    if (it->contains("groups")) a.head1x1_groups = read_model_dimension(*it, "groups");
  }
  const json& dilations = entry.at("dilations");
  // At least one layer is required because LayerArray::run writes its input into the first layer's
  // history.
  if (!dilations.is_array() || dilations.empty()) throw std::runtime_error("the model's dilations cannot be read");
  a.layers.resize(dilations.size());
  const std::size_t n = a.layers.size();
  for (std::size_t i = 0; i < n; ++i) a.layers[i].dilation = read_dimension_value(dilations[i], "dilation");
  if (entry.contains("kernel_sizes")) {
    const json& kernels = entry.at("kernel_sizes");
    // Checked here because per_layer by itself would accept a single number; that form belongs to
    // kernel_size.
    if (!kernels.is_array()) throw std::runtime_error("the model's kernel_sizes cannot be read");
    per_layer(entry, "kernel_sizes", n, [&](std::size_t i, const json& v) { a.layers[i].kernel = read_dimension_value(v, "kernel_size"); });
  } else {
    const int kernel = read_model_dimension(entry, "kernel_size");
    for (auto& l : a.layers) l.kernel = kernel;
  }
  per_layer(entry, "activation", n, [&](std::size_t i, const json& v) { a.layers[i].activation = activations::parse_activation(v); });
  // gating_mode wins over the older "gated" flag, which is looked at only when gating_mode is
  // missing or null.
  if (entry.contains("gating_mode") && !entry.at("gating_mode").is_null()) {
    per_layer(entry, "gating_mode", n, [&](std::size_t i, const json& v) { a.layers[i].gating = gating_named(v); });
  } else if (entry.contains("gated") && entry.at("gated").get<bool>()) {
    for (auto& l : a.layers) l.gating = Gating::gated;
  }
  // A layer without gating may leave its second activation null.
  if (entry.contains("secondary_activation") && !entry.at("secondary_activation").is_null()) {
    per_layer(entry, "secondary_activation", n, [&](std::size_t i, const json& v) {
      if (!v.is_null()) a.layers[i].second = activations::parse_activation(v);
    });
  }
  auto divides = [](int groups, int rows, int inputs) { return rows % groups == 0 && inputs % groups == 0; };
  // The max turns the 0 of an absent head 1x1 into 1, which its default group count of 1 divides.
  bool fits = divides(a.layer1x1_groups, a.channels, a.bottleneck) && divides(a.head1x1_groups, std::max(1, a.head1x1), a.bottleneck);
  for (const LayerConfig& l : a.layers) {
    // Has to come after the gating is read, since z_rows depends on it: with bottleneck 3,
    // channels 4 and groups_input 2, an ungated layer has 3 rows and fails, while a gated one has
    // 6 and fits.
    fits = fits && divides(a.groups_input, a.z_rows(l), a.channels) && divides(a.groups_mixin, a.z_rows(l), a.condition_size);
  }
  if (!fits) throw std::runtime_error("the model's groups do not divide its channels");
  return a;
}

// A grouped convolution's weights (per group, out / groups rows of in / groups
// inputs, each with its taps) as the whole [out][in][tap] matrix, zero
// between groups.
std::vector<float> ungroup(WeightReader& weights, int out, int in, int taps, int groups) {
  // Starting from zeros is what keeps the groups apart: the products run over the full matrix, and
  // an input outside an output's group contributes nothing.
  std::vector<float> whole(static_cast<std::size_t>(out) * in * taps, 0.0f);
  const int og = out / groups, ig = in / groups;
  const float* w = weights.take(static_cast<std::size_t>(og) * ig * taps * groups);
  for (int g = 0; g < groups; ++g) {
    for (int i = 0; i < og; ++i) {
      for (int j = 0; j < ig; ++j) {
        // With 4 outputs, 4 inputs, 1 tap and 2 groups, og and ig are 2. For g = 1, i = 0, j = 1
        // the sixth weight read lands at (2 x 4 + 2 + 1) x 1 = 11, which is output 2, input 3.
        float* row = whole.data() + (static_cast<std::size_t>(g * og + i) * in + g * ig + j) * taps;
        for (int k = 0; k < taps; ++k) row[k] = *w++;
      }
    }
  }
  return whole;
}

struct Layer {
  LayerConfig config;
  Dense conv;  // the dilated taps followed by the condition mixin
  std::vector<float> conv_bias;
  Dense one_by_one;  // absent (0 rows) when the layer passes its input on
  std::vector<float> one_by_one_bias;
  Dense to_head;     // the head 1x1, when there is one
  std::vector<float> to_head_bias;
  History history;
  // channels x kernel pointers into the history, then one per condition row. They are set again in
  // each run because the chunk's place in the history moves.
  std::vector<const float*> taps;
};

class LayerArray {
 public:
  // The sequence of takes is the file layout: rechannel, then for each layer the convolution, its
  // bias, the mixin, the optional 1x1 and head 1x1 with their biases, and at the end the head.
  // Moving one take shifts the meaning of the weights after it.
  LayerArray(const ArrayConfig& config, WeightReader& weights) : config_(config) {
    const int c = config.channels, b = config.bottleneck;
    const int s = config.condition_size;
    rechannel_ = Dense(c, config.input_size, weights.take(static_cast<std::size_t>(c) * config.input_size));
    // The layers run one after another and share a single z_, so it is sized for the widest of
    // them; a lone gated layer is enough to double it.
    int most_z = b;
    for (const LayerConfig& lc : config.layers) {
      Layer layer;
      layer.config = lc;
      const int z = config.z_rows(lc), k = lc.kernel, d = lc.dilation;
      most_z = std::max(most_z, z);
      const std::vector<float> conv_weights = ungroup(weights, z, c, k, config.groups_input);
      const float* conv = conv_weights.data();
      const float* bias = weights.take(static_cast<std::size_t>(z));
      const std::vector<float> mixin_weights = ungroup(weights, z, s, 1, config.groups_mixin);
      const float* mixin = mixin_weights.data();
      // Convolution and mixin are joined side by side so that one product computes both. With 2
      // channels, kernel 3 and 1 condition row, depth is 7: columns 0 to 2 are the taps of channel
      // 0, 3 to 5 those of channel 1, and 6 is the condition. History::taps gives its pointers in
      // the same order.
      const int depth = c * k + s;
      std::vector<float> joined(static_cast<std::size_t>(z) * depth);
      for (int r = 0; r < z; ++r) {
        std::copy_n(conv + static_cast<std::size_t>(r) * c * k, c * k, joined.begin() + static_cast<std::ptrdiff_t>(r) * depth);
        std::copy_n(mixin + static_cast<std::size_t>(r) * s, s, joined.begin() + static_cast<std::ptrdiff_t>(r) * depth + c * k);
      }
      layer.conv = Dense(z, depth, joined.data());
      layer.conv_bias.assign(bias, bias + z);
      if (config.layer1x1) {
        layer.one_by_one = Dense(c, b, ungroup(weights, c, b, 1, config.layer1x1_groups).data());
        const float* bias1 = weights.take(static_cast<std::size_t>(c));
        layer.one_by_one_bias.assign(bias1, bias1 + c);
      }
      if (config.head1x1 > 0) {
        const int h1 = config.head1x1;
        layer.to_head = Dense(h1, b, ungroup(weights, h1, b, 1, config.head1x1_groups).data());
        const float* bias2 = weights.take(static_cast<std::size_t>(h1));
        layer.to_head_bias.assign(bias2, bias2 + h1);
      }
      // Kernel 3 at dilation 4 needs 8 frames of the past; kernel 1 needs none.
      layer.history = History(c, (k - 1) * d);
      layer.taps.resize(static_cast<std::size_t>(depth));
      layers_.push_back(std::move(layer));
    }
    const int hk = config.head_kernel, hin = config.head_in();
    head_ = Dense(config.head_size, hin * hk, weights.take(static_cast<std::size_t>(config.head_size) * hin * hk));
    head_taps_.resize(static_cast<std::size_t>(hin * hk));
    if (config.head_bias) {
      const float* hb = weights.take(static_cast<std::size_t>(config.head_size));
      head_bias_.assign(hb, hb + config.head_size);
    }
    z_ = Rows(most_z, kChunk);
    // The head sum is a history rather than a plain buffer because the head may itself have a
    // kernel longer than 1.
    skip_ = History(hin, (hk - 1) * config.head_dilation);
    to_head_ = Rows(std::max(1, config.head1x1), kChunk);
    out_ = Rows(c, kChunk);
    head_out_ = Rows(config.head_size, kChunk);
  }

  // Clearing the histories is what removes the past signal. to_head_ is left alone, as no later
  // step reads it.
  void reset() noexcept {
    for (auto& layer : layers_) layer.history.clear();
    z_.clear();
    skip_.clear();
    out_.clear();
    head_out_.clear();
  }

  // The layers run in series, so their reaches add up: kernel 3 at dilations 1, 2 and 4 gives 2 +
  // 4 + 8 = 14, and a head kernel of 1 adds nothing.
  std::int64_t reach() const {
    std::int64_t total = 0;
    for (const auto& layer : layers_) total += static_cast<std::int64_t>(layer.config.kernel - 1) * layer.config.dilation;
    total += static_cast<std::int64_t>(config_.head_kernel - 1) * config_.head_dilation;
    return total;
  }

  // `head_in`: the previous array's head output, or null for the first array.
  void run(const float* const* input, const float* const* condition, const float* const* head_in, int frames) noexcept {
    // Copies and activations work on the padded width, while the histories advance by frames
    // alone.
    const int n = padded(frames);
    const int b = config_.bottleneck, c = config_.channels, s = config_.condition_size, hin = config_.head_in();
    float* const* skips = skip_.begin_chunk(frames);
    // The layers below add to these rows, so they must first be overwritten, with the previous
    // array's head output or with zeros; otherwise whatever the line already held would enter the
    // sum.
    for (int r = 0; r < hin; ++r) {
      float* skip = skips[r];
      if (head_in != nullptr) std::copy_n(head_in[r], n, skip);
      else std::fill_n(skip, n, 0.0f);
    }
    // The result is written straight into the first layer's history, which saves a copy.
    // begin_chunk here opens the chunk that this layer's taps and current then refer to.
    rechannel_.apply(input, nullptr, nullptr, layers_.front().history.begin_chunk(frames), frames);
    for (std::size_t l = 0; l < layers_.size(); ++l) {
      Layer& layer = layers_[l];
      const LayerConfig& lc = layer.config;
      const int k = lc.kernel;
      layer.history.taps(k, lc.dilation, layer.taps.data());
      // The condition goes in the last s slots, matching the columns that the constructor placed
      // after the convolution's.
      for (int i = 0; i < s; ++i) layer.taps[static_cast<std::size_t>(c * k + i)] = condition[i];
      // The head sums the activations, or their head 1x1. The fast tanh, and
      // the sum of what it gives, are done as the product is stored.
      const bool tanh_in_product = lc.gating == Gating::none && lc.activation.kind == activations::Kind::FastTanh;
      Dense::Finish finish;
      finish.fast_tanh = tanh_in_product;
      // Without a head 1x1 the head takes the activations themselves, and hin equals bottleneck,
      // so the product can add its rows to the sum directly.
      if (tanh_in_product && config_.head1x1 == 0) {
        finish.sum = skips;
        finish.sum_rows = hin;
      }
      layer.conv.apply(layer.taps.data(), nullptr, layer.conv_bias.data(), z_.pointers(), frames, finish);
      // Skipped entirely when the product has already applied the tanh; a second pass would
      // distort the signal.
      for (int r = 0; r < b && !tanh_in_product; ++r) {
        switch (lc.gating) {
          case Gating::none: activations::apply(lc.activation, z_.row(r), n, r); break;
          // Row r + b is the gate belonging to row r. The steps below read the first b rows, where
          // the gated result is expected.
          case Gating::gated: activations::apply_gated(lc.activation, lc.second, z_.row(r), z_.row(r + b), n, r); break;
          case Gating::blended: activations::apply_blended(lc.activation, lc.second, z_.row(r), z_.row(r + b), n, r); break;
        }
      }
      if (config_.head1x1 > 0) {
        layer.to_head.apply(z_.pointers(), nullptr, layer.to_head_bias.data(), to_head_.pointers(), frames,
                            {.fast_tanh = false, .sum = skips, .sum_rows = hin});
      } else if (finish.sum == nullptr) {
        for (int r = 0; r < hin; ++r) {
          Eigen::Map<Eigen::ArrayXf>(skips[r], n) += Eigen::Map<const Eigen::ArrayXf>(z_.row(r), n);
        }
      }
      // A layer's output goes directly into the next layer's history, opening that layer's chunk
      // before its turn comes; the last layer writes to out_, which the next array reads.
      float* const* next = l + 1 < layers_.size() ? layers_[l + 1].history.begin_chunk(frames) : out_.pointers();
      if (config_.layer1x1) {
        // Passing the layer's own input as the second argument forms the residual path around the
        // convolution.
        layer.one_by_one.apply(z_.pointers(), layer.history.current(), layer.one_by_one_bias.data(), next, frames);
      } else {
        for (int r = 0; r < c; ++r) std::copy_n(layer.history.current()[r], n, next[r]);
      }
      // The position moves by frames, not by the padded n, so the next chunk starts right after
      // the last real sample and overwrites the padding. It must follow taps, which is relative to
      // the current position.
      layer.history.end_chunk(frames);
    }
    // The head can run only after the loop, when the sum holds every layer's share.
    skip_.taps(config_.head_kernel, config_.head_dilation, head_taps_.data());
    head_.apply(head_taps_.data(), nullptr, head_bias_.empty() ? nullptr : head_bias_.data(), head_out_.pointers(), frames);
    skip_.end_chunk(frames);
  }

  const ArrayConfig& config() const { return config_; }
  const float* const* output() const { return out_.pointers(); }
  // Points into the array's own buffer and is overwritten by the next run; the following array
  // copies it into its head sum.
  const float* const* head_output() const { return head_out_.pointers(); }

 private:
  ArrayConfig config_;
  Dense rechannel_;
  std::vector<Layer> layers_;
  Dense head_;
  std::vector<float> head_bias_;
  std::vector<const float*> head_taps_;
  History skip_;  // the summed layers, with the past the head reaches back to
  // Scratch and output for one chunk, with no past samples needed from them; those are in the
  // histories.
  Rows z_, out_, head_out_, to_head_;
};

// The stack's own head, after the arrays: causal convolutions (dilation 1,
// with bias), each taking its input through the activation first.
struct HeadConfig {
  int in_channels = 1, channels = 1, out_channels = 1;
  std::vector<int> kernels;
  activations::Function activation;

  // With 8 rows in, channels 4, out_channels 1 and kernels {3, 1}, the first step maps 8 rows to 4
  // and the last maps 4 to 1. With a single kernel the one step goes straight from in_channels to
  // out_channels.
  int rows_out(std::size_t i) const { return i + 1 == kernels.size() ? out_channels : channels; }
  int rows_in(std::size_t i) const { return i == 0 ? in_channels : channels; }

  // Mirrors what StackHead's constructor takes. For the 8 to 4 to 1 head with kernels {3, 1} that
  // is 8 x 4 x 3 + 4 = 100 and 4 x 1 x 1 + 1 = 5, together 105.
  std::uint64_t weight_count() const {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < kernels.size(); ++i) {
      const auto out = static_cast<std::uint64_t>(rows_out(i));
      total = count_add(total, count_add(count_mul(count_mul(out, static_cast<std::uint64_t>(rows_in(i))),
                                                   static_cast<std::uint64_t>(kernels[i])),
                                         out));
    }
    return total;
  }

  std::uint64_t state_floats() const {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < kernels.size(); ++i) {
      const std::uint64_t reach = static_cast<std::uint64_t>(kernels[i] - 1);
      // Output rows are charged at the same rate as history rows although they hold one chunk, so
      // the estimate leans high.
      total = count_add(total, count_mul(static_cast<std::uint64_t>(rows_in(i) + rows_out(i)),
                                         count_add(count_mul(reach, 2), 4 * kChunk + 2 * kFrameStep)));
    }
    return total;
  }
};

HeadConfig read_head(const json& head, int in_channels) {
  HeadConfig h;
  // The file's in_channels is merely compared; the number used comes from the last array's
  // head_size.
  if (head.contains("in_channels") && !head.at("in_channels").is_null() &&
      read_model_dimension(head, "in_channels") != in_channels) {
    throw std::runtime_error("the model's head in_channels does not fit its layers");
  }
  h.in_channels = in_channels;
  h.channels = read_model_dimension(head, "channels");
  h.out_channels = read_model_dimension(head, "out_channels");
  const json& kernels = head.at("kernel_sizes");
  // An empty list would leave StackHead without a last step to give its output.
  if (!kernels.is_array() || kernels.empty()) throw std::runtime_error("the model's head kernel_sizes cannot be read");
  for (const auto& k : kernels) h.kernels.push_back(read_dimension_value(k, "kernel_size"));
  h.activation = activations::parse_activation(head.at("activation"));
  return h;
}

class StackHead {
 public:
  // Weights are taken step by step, the matrix before its bias, and these convolutions have no
  // groups.
  StackHead(const HeadConfig& config, WeightReader& weights) : config_(config) {
    for (std::size_t i = 0; i < config.kernels.size(); ++i) {
      const int in = config.rows_in(i), out = config.rows_out(i), k = config.kernels[i];
      Step step;
      step.conv = Dense(out, in * k, weights.take(static_cast<std::size_t>(out) * in * k));
      const float* bias = weights.take(static_cast<std::size_t>(out));
      step.bias.assign(bias, bias + out);
      step.history = History(in, k - 1);
      step.taps.resize(static_cast<std::size_t>(in * k));
      step.out = Rows(out, kChunk);
      steps_.push_back(std::move(step));
    }
  }

  void reset() noexcept {
    for (auto& step : steps_) {
      step.history.clear();
      step.out.clear();
    }
  }

  std::int64_t reach() const {
    std::int64_t total = 0;
    for (int k : config_.kernels) total += k - 1;
    return total;
  }

  // `in` already scaled by the head scale.
  void run(const float* const* in, float scale, int frames) noexcept {
    const int n = padded(frames);
    const float* const* input = in;
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      Step& step = steps_[i];
      const int rows = config_.rows_in(i), k = config_.kernels[i];
      float* const* lines = step.history.begin_chunk(frames);
      for (int r = 0; r < rows; ++r) {
        // The scale is applied once, on entry to the first step and ahead of the activation. The
        // activation need not be linear, so scaling the result afterwards would give a different
        // sound.
        Eigen::Map<Eigen::ArrayXf>(lines[r], n) = Eigen::Map<const Eigen::ArrayXf>(input[r], n) * (i == 0 ? scale : 1.0f);
        // Working in the history means past frames are stored already activated and are not
        // activated again, and the caller's rows stay unchanged.
        activations::apply(config_.activation, lines[r], n, r);
      }
      step.history.taps(k, 1, step.taps.data());
      step.conv.apply(step.taps.data(), nullptr, step.bias.data(), step.out.pointers(), frames);
      step.history.end_chunk(frames);
      // The next step reads this one's output buffer, which stays valid until the same step runs
      // again.
      input = step.out.pointers();
    }
  }

  const float* const* out() const noexcept { return steps_.back().out.pointers(); }

 private:
  struct Step {
    Dense conv;
    std::vector<float> bias;
    History history;
    std::vector<const float*> taps;
    Rows out;
  };
  HeadConfig config_;
  std::vector<Step> steps_;
};

// Joins the condition model, the arrays and the optional head into one Model, owning all of them.
// The result is held in out_ with or without a head.
class WaveNet final : public Model {
 public:
  WaveNet(const std::vector<ArrayConfig>& configs, const std::optional<HeadConfig>& head,
          const std::vector<float>& weights, std::unique_ptr<Model> condition)
      : condition_(std::move(condition)) {
    WeightReader reader(weights);
    for (const auto& config : configs) arrays_.emplace_back(config, reader);
    if (head) head_.emplace(*head, reader);
    // The last weight in the file, read after the arrays and the head; build_wavenet starts its
    // count at 1 for it.
    head_scale_ = reader.next();
    in_channels_ = configs.front().input_size;
    out_channels_ = head ? head->out_channels : configs.back().head_size;
    out_ = Rows(out_channels_, kChunk);
  }

  // The condition model has a state of its own, and leaving it out would let old signal back in
  // through the mixins.
  void reset() noexcept override {
    if (condition_) condition_->reset();
    for (auto& a : arrays_) a.reset();
    if (head_) head_->reset();
    out_.clear();
  }

  std::int64_t prewarm_frames(double rate) const override {
    // The 1 stands for the current frame and the rest is how far back it can see. An array
    // reaching 14 and a head reaching 2 give 17; a condition model comes ahead of the arrays, so
    // its own count is added on top.
    std::int64_t total = 1;
    for (const auto& a : arrays_) total += a.reach();
    if (head_) total += head_->reach();
    if (condition_) total += condition_->prewarm_frames(rate);
    return total;
  }

  void run(const float* const* in, int frames) noexcept override {
    // Without a condition model the raw input conditions the layers.
    const float* const* condition = in;
    if (condition_) {
      condition_->run(in, frames);
      condition = condition_->out();
    }
    const float* const* input = in;
    const float* const* head = nullptr;
    // Every array gets the same condition, while input and head are replaced by the outputs of the
    // array just run.
    for (auto& a : arrays_) {
      a.run(input, condition, head, frames);
      input = a.output();
      head = a.head_output();
    }
    const int n = padded(frames);
    if (head_) {
      // The head takes the scale itself, so this branch copies without multiplying; without a head
      // the scale is applied in the loop below.
      head_->run(head, head_scale_, frames);
      for (int r = 0; r < out_channels_; ++r) std::copy_n(head_->out()[r], n, out_.row(r));
      return;
    }
    for (int r = 0; r < out_channels_; ++r) {
      Eigen::Map<Eigen::ArrayXf>(out_.row(r), n) = Eigen::Map<const Eigen::ArrayXf>(head[r], n) * head_scale_;
    }
  }

  const float* const* out() const noexcept override { return out_.pointers(); }

 private:
  std::unique_ptr<Model> condition_;
  std::vector<LayerArray> arrays_;
  std::optional<StackHead> head_;
  float head_scale_ = 1.0f;
  Rows out_;
};

}  // namespace

std::unique_ptr<Model> build_wavenet(const json& config, const json& weights, int depth) {
  const json& layers = config.at("layers");
  if (!layers.is_array() || layers.empty()) throw std::runtime_error("the model's layers cannot be read");
  std::unique_ptr<Model> condition;
  if (const auto it = config.find("condition_dsp"); it != config.end() && !it->is_null()) {
    // Any architecture may serve as the condition; depth + 1 tells build_model how far the models
    // are nested.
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
    // Both chained signals must match in rows, since run passes bare pointers without sizes. After
    // an array of 16 channels and head_size 8, the next needs input_size 16 and a head sum of 8
    // rows.
    if (i > 0 && (a.input_size != arrays[i - 1].channels || arrays[i - 1].head_size != a.head_in())) {
      throw std::runtime_error("the model's layer arrays do not connect");
    }
    expected = count_add(expected, a.weight_count());
    state = count_add(state, a.state_floats());
  }
  std::optional<HeadConfig> head;
  if (const auto it = config.find("head"); it != config.end() && !it->is_null()) {
    head = read_head(*it, arrays.back().head_size);
    expected = count_add(expected, head->weight_count());
    state = count_add(state, head->state_floats());
  }
  // The exact count has to be confirmed before WaveNet is constructed, because its reader walks
  // the values without checking for the end.
  const std::vector<float> values = read_weights(weights, expected);
  // Stands ahead of the constructor, which is where the histories and chunk buffers are allocated.
  check_state_size(state);
  return std::make_unique<WaveNet>(arrays, head, values, std::move(condition));
}

}  // namespace chordova::nam
