// Models made of models: Sequential runs its models in series; a
// SlimmableContainer holds one model per size and plays the largest, as no
// size is ever chosen.
#include <stdexcept>

#include "engine/nam/model.h"

namespace chordova::nam {

namespace {

using nlohmann::json;

class Sequential final : public Model {
 public:
  explicit Sequential(std::vector<std::unique_ptr<Model>> models) : models_(std::move(models)) {
    in_channels_ = models_.front()->in_channels();
    out_channels_ = models_.back()->out_channels();
  }

  void reset() noexcept override {
    for (auto& m : models_) m->reset();
  }

  // Each model settles on what the one before gives for silence.
  std::int64_t prewarm_frames(double rate) const override {
    std::int64_t total = 0;
    for (const auto& m : models_) total += m->prewarm_frames(rate);
    return total;
  }

  void run(const float* const* in, int frames) noexcept override {
    const float* const* signal = in;
    for (auto& m : models_) {
      m->run(signal, frames);
      signal = m->out();
    }
  }

  const float* const* out() const noexcept override { return models_.back()->out(); }

 private:
  std::vector<std::unique_ptr<Model>> models_;
};

}  // namespace

std::unique_ptr<Model> build_sequential(const json& config, const json& weights, int depth) {
  (void)read_weights(weights, 0);
  const json& list = config.at("models");
  if (!list.is_array() || list.empty()) throw std::runtime_error("the model's models cannot be read");
  std::vector<std::unique_ptr<Model>> models;
  for (const auto& m : list) {
    models.push_back(build_model(m, depth + 1));
    if (models.size() > 1 && models[models.size() - 2]->out_channels() != models.back()->in_channels()) {
      throw std::runtime_error("the model's models do not connect");
    }
  }
  return std::make_unique<Sequential>(std::move(models));
}

std::unique_ptr<Model> build_slimmable(const json& config, const json& weights, int depth) {
  (void)read_weights(weights, 0);
  const json& list = config.at("submodels");
  if (!list.is_array() || list.empty()) throw std::runtime_error("the model's submodels cannot be read");
  std::unique_ptr<Model> playing;
  for (const auto& entry : list) {
    (void)entry.at("max_value").get<double>();
    playing = build_model(entry.at("model"), depth + 1);  // every size must build
  }
  return playing;
}

}  // namespace chordova::nam
