/*
 * Turns a parsed JSON model into a runnable processor and feeds it audio in pieces of at most
 * kChunk frames. get_dsp lets build_model pick a builder by architecture, then passes the result
 * with the stated rate and loudness to a DSP. build_linear and build_lstm rely on the helpers here
 * to bound dimensions and to match the weight count to the config. History keeps past frames in
 * front of the current chunk, so begin_chunk has to run before new frames are written or old ones
 * looked up.
 */
#include "engine/nam/dsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/nam/model.h"

namespace chordova::nam {

using nlohmann::json;

Rows::Rows(int rows, int length) : length_(padded(length)) {
  // One block holds every row back to back, and the row pointers aim into it, so data_ must keep
  // its storage from here on.
  data_.assign(static_cast<std::size_t>(rows) * length_, 0.0f);
  pointers_.resize(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) pointers_[static_cast<std::size_t>(r)] = data_.data() + static_cast<std::size_t>(r) * length_;
}

void Rows::clear() { std::fill(data_.begin(), data_.end(), 0.0f); }

// Room for several chunks after the reach, so the move back is rare.
History::History(int rows, int reach)
    : reach_(reach), position_(reach), lines_(rows, reach + std::max(reach, 4 * kChunk) + kFrameStep),
      current_(static_cast<std::size_t>(rows)) {}

float* const* History::begin_chunk(int frames) noexcept {
  // Room is checked for the padded length because callers may write whole steps, past `frames`.
  // When it runs out, only the last reach_ frames move to the front; with a long reach the two
  // ranges can overlap, hence memmove.
  if (position_ + padded(frames) > lines_.length()) {
    for (int r = 0; r < lines_.rows(); ++r) {
      std::memmove(lines_.row(r), lines_.row(r) + position_ - reach_, sizeof(float) * static_cast<std::size_t>(reach_));
    }
    position_ = reach_;
  }
  // Rows lie one length apart; kept in locals, the stores need no reloads.
  float** current = current_.data();
  float* row = lines_.row(0) + position_;
  const int rows = lines_.rows(), length = lines_.length();
  for (int r = 0; r < rows; ++r, row += length) current[r] = row;
  return current_.data();
}

// Writes kernel pointers per row, oldest first: kernel 3 and dilation 2 give offsets -4, -2 and 0
// from the chunk's start. (kernel - 1) * dilation must not exceed reach_, or the pointers fall
// outside the kept frames.
void History::taps(int kernel, int dilation, const float** out) const noexcept {
  const float* oldest = lines_.row(0) + position_ - (kernel - 1) * dilation;
  const int rows = lines_.rows(), length = lines_.length();
  for (int r = 0; r < rows; ++r, oldest += length) {
    for (int k = 0; k < kernel; ++k) *out++ = oldest + k * dilation;
  }
}

void History::clear() noexcept {
  lines_.clear();
  // Leaves reach_ zero frames before the first chunk, so early lookups read silence.
  position_ = reach_;
}

int read_dimension_value(const json& value, const std::string& name) {
  if (!value.is_number()) (void)value.get<double>();  // the JSON library's type error
  if (value.is_number_float()) {
    const double v = value.get<double>();
    // Checked before the cast, since converting an out-of-range double to int is undefined.
    // Fractions are cut off, so 2.7 gives 2 and 65536.5 gives 65536; NaN fails both comparisons
    // and reaches the throw.
    if (v >= 1.0 && v < 65537.0) return static_cast<int>(v);
  } else if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v >= 1 && v <= 65536) return static_cast<int>(v);
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 1 && v <= 65536) return static_cast<int>(v);
  }
  throw std::runtime_error("the model's " + name + " is out of range");
}

int read_model_dimension(const json& config, const std::string& key) { return read_dimension_value(config.at(key), key); }

// Stops at kMax instead of wrapping, so a huge config cannot come out as a small weight count:
// kMax plus 1 gives kMax. The min keeps the subtraction from wrapping when b is above kMax.
std::uint64_t count_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max() / 2;
  return a > kMax - std::min(b, kMax) ? kMax : a + b;
}

std::uint64_t count_mul(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max() / 2;
  // Also keeps the division below from dividing by zero. Testing a against kMax / b finds the
  // overflow without performing it: 2^40 times 2^40 gives kMax.
  if (a == 0 || b == 0) return 0;
  return a > kMax / b ? kMax : a * b;
}

void check_state_size(std::uint64_t floats) {
  // 16 MB of history and working rows: far above any real capture.
  if (floats > (std::uint64_t{1} << 22)) throw std::runtime_error("the model is too large to run");
}

std::vector<float> read_weights(const json& weights, std::uint64_t expected) {
  // Callers index the returned values by config sizes without further checks, so the count has to
  // match exactly.
  if (weights.size() != expected) {
    throw std::runtime_error("the model's weights do not fit its config: " + std::to_string(weights.size()) + " of " +
                             std::to_string(expected));
  }
  std::vector<float> out;
  out.reserve(weights.size());
  for (const auto& w : weights) out.push_back(w.get<float>());
  return out;
}

std::unique_ptr<Model> build_model(const json& model, int depth) {
  // The outermost model has depth 0, so nine levels, 0 to 8, are accepted.
  if (depth >= 9) throw std::runtime_error("models nested too deep");
  const auto architecture = model.at("architecture").get<std::string>();
  const json& config = model.at("config");
  const json& weights = model.at("weights");
  if (!config.is_object() || !weights.is_array()) throw std::runtime_error("the model's config or weights cannot be read");
  if (architecture == "WaveNet") return build_wavenet(config, weights, depth);
  if (architecture == "LSTM") return build_lstm(config, weights);
  if (architecture == "ConvNet") return build_convnet(config, weights);
  if (architecture == "Linear") return build_linear(config, weights);
  if (architecture == "Sequential") return build_sequential(config, weights, depth);
  if (architecture == "SlimmableContainer") return build_slimmable(config, weights, depth);
  throw std::runtime_error("the model's architecture " + architecture + " is not known");
}

namespace {

double stated_rate(const json& model) {
  const auto it = model.find("sample_rate");
  return it != model.end() && it->is_number() ? it->get<double>() : -1.0;
}

std::optional<double> stated_loudness(const json& model) {
  const auto meta = model.find("metadata");
  if (meta == model.end() || !meta->is_object()) return std::nullopt;
  const auto it = meta->find("loudness");
  if (it == meta->end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A container with no loudness of its own takes that of the model that plays.
std::optional<double> model_loudness(const json& model) {
  if (auto own = stated_loudness(model)) return own;
  if (model.value("architecture", std::string()) == "SlimmableContainer") {
    const json& submodels = model.at("config").at("submodels");
    // The last submodel may itself be a container, in which case the search goes on inside it.
    if (submodels.is_array() && !submodels.empty()) return model_loudness(submodels.back().at("model"));
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<DSP> get_dsp(const json& model) {
  // Building comes first, so a model that cannot be built throws before its rate and loudness are
  // read.
  auto built = build_model(model, 0);
  const double rate = stated_rate(model);
  const auto loudness = model_loudness(model);
  return std::make_unique<DSP>(std::move(built), rate, loudness);
}

// input_ is sized through the member model_, which the class declares first; the parameter is
// already empty by then.
DSP::DSP(std::unique_ptr<Model> model, double expected_rate, std::optional<double> loudness)
    : model_(std::move(model)), expected_rate_(expected_rate), loudness_(loudness),
      input_(std::make_unique<Rows>(model_->in_channels(), kChunk)) {}

// Defined here because the header only forward-declares Model and Rows, and unique_ptr needs
// complete types to delete them.
DSP::~DSP() = default;

int DSP::NumInputChannels() const { return model_->in_channels(); }
int DSP::NumOutputChannels() const { return model_->out_channels(); }

void DSP::ResetAndPrewarm(double sample_rate, int /*max_block*/) {
  model_->reset();
  // process leaves its last chunk in these rows, which would otherwise be played into the model as
  // prewarm.
  input_->clear();
  std::int64_t left = model_->prewarm_frames(sample_rate);
  while (left > 0) {
    const int n = static_cast<int>(std::min<std::int64_t>(left, kChunk));
    model_->run(input_->pointers(), n);
    left -= n;
  }
}

void DSP::process(float** input, float** output, int frames) {
  const int channels_in = model_->in_channels();
  const int channels_out = model_->out_channels();
  for (int done = 0; done < frames;) {
    const int n = std::min(kChunk, frames - done);
    for (int c = 0; c < channels_in; ++c) {
      float* row = input_->row(c);
      std::memcpy(row, input[c] + done, sizeof(float) * static_cast<std::size_t>(n));
      // Models may read up to padded(n), as Linear does, so the tail must not hold samples of an
      // earlier chunk. All input channels are copied before any output is written, which lets the
      // caller pass the same buffers for both.
      std::fill(row + n, row + padded(n), 0.0f);
    }
    model_->run(input_->pointers(), n);
    const float* const* out = model_->out();
    for (int c = 0; c < channels_out; ++c) {
      std::memcpy(output[c] + done, out[c], sizeof(float) * static_cast<std::size_t>(n));
    }
    done += n;
  }
}

}  // namespace chordova::nam
