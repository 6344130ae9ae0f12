// Linear: one impulse response over the input, with an optional bias.
#include <stdexcept>

#include "engine/nam/model.h"

namespace chordova::nam {

namespace {

using nlohmann::json;

class Linear final : public Model {
 public:
  // With a bias, values holds length + 1 entries and the last is the bias. The history reaches
  // length - 1 frames back, as the current frame supplies the remaining tap.
  Linear(int length, bool has_bias, const std::vector<float>& values)
      : response_(1, length, values.data()), bias_(has_bias ? values[static_cast<std::size_t>(length)] : 0.0f),
        history_(1, length - 1), taps_(static_cast<std::size_t>(length)), out_(1, kChunk) {}

  void reset() noexcept override {
    history_.clear();
    out_.clear();
  }

  std::int64_t prewarm_frames(double) const override { return response_.depth(); }

  void run(const float* const* in, int frames) noexcept override {
    std::copy_n(in[0], padded(frames), history_.begin_chunk(frames)[0]);
    // Looked up again for each chunk, since begin_chunk may have moved the history. Tap 0 is the
    // current frame, so a response of {0, 1} delays the input by one frame.
    for (int k = 0; k < response_.depth(); ++k) taps_[static_cast<std::size_t>(k)] = history_.at(0, k);
    response_.apply(taps_.data(), nullptr, &bias_, out_.pointers(), frames);
    history_.end_chunk(frames);
  }

  const float* const* out() const noexcept override { return out_.pointers(); }

 private:
  Dense response_;  // h[k] multiplies x[n - k]
  float bias_;
  History history_;
  std::vector<const float*> taps_;
  Rows out_;
};

}  // namespace

std::unique_ptr<Model> build_linear(const json& config, const json& weights) {
  const int length = read_model_dimension(config, "receptive_field");
  const bool has_bias = config.at("bias").get<bool>();
  // The constructor reads values[length] when there is a bias, so the count must include it: a
  // receptive field of 2 with bias needs 3 weights.
  const std::vector<float> values = read_weights(weights, static_cast<std::uint64_t>(length) + (has_bias ? 1 : 0));
  return std::make_unique<Linear>(length, has_bias, values);
}

}  // namespace chordova::nam
