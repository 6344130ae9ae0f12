#include "engine/amp_model.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace chordova::engine {

namespace {

// Buffers longer than this are taken in pieces of it.
constexpr std::size_t kLongestBuffer = 4096;
// The up converter's input piece.
constexpr std::size_t kConverterPiece = 256;
// The model works in steps of 16 frames and pads a call's last step, so the
// path hands it whole steps and keeps the rest for the next run.
constexpr std::size_t kModelStep = 16;

}  // namespace

ModelResampler::ModelResampler(std::uint32_t engine_rate, std::uint32_t model_rate)
    : up_(engine_rate, model_rate, engine_rate, kConverterPiece),
      down_(model_rate, engine_rate, engine_rate, up_.most_out(kConverterPiece) + kModelStep) {
  const std::size_t converters = up_.delay() + down_.delay();
  // The engine frames that wait on model frames kept back: an output every
  // model_rate / engine_rate of them.
  const std::size_t behind = (kModelStep - 1) * engine_rate / model_rate + 1;
  // After a run on every frame up to a buffer's end, the queue covers that
  // buffer whenever the lead is at least what the kept frames hold back.
  const std::size_t lead = std::max(behind, kMostModelDelay > converters ? kMostModelDelay - converters : 0);
  least_run_ = lead - behind + 1;
  // Between runs at most the lead and one buffer arrive.
  model_buffer_.assign(up_.most_out(lead + kLongestBuffer) + kModelStep, 0.0f);
  queue_fill_ = lead;
  queue_.assign(lead + kLongestBuffer + down_.most_out(model_buffer_.size()), 0.0f);
  delay_ = static_cast<std::uint32_t>(lead + converters);
}

base::Expected<ModelResampler, std::string> ModelResampler::make(std::uint32_t engine_rate,
                                                                 std::uint32_t model_rate, NamModelHandle* model) {
  // Beyond this the filters and buffers grow without use.
  constexpr double kMostRatio = 64;
  if (engine_rate == 0 || model_rate == 0 || model_rate > kMostRatio * engine_rate ||
      engine_rate > kMostRatio * model_rate) {
    return base::unexpected(fmt::format("{} Hz and {} Hz do not resample in matching chunks", engine_rate, model_rate));
  }
  ModelResampler r(engine_rate, model_rate);
  if (model != nullptr) {
    const std::size_t prime = std::min(r.model_buffer_.size(), r.up_.most_out(r.least_run_) + kModelStep);
    cv_nam_process(model, r.model_buffer_.data(), static_cast<int>(prime));
    std::fill(r.model_buffer_.begin(), r.model_buffer_.end(), 0.0f);
  }
  return r;
}

void ModelResampler::run_model(NamModelHandle* model) noexcept {
  if (queue_read_ > 0) {
    std::copy(queue_.begin() + static_cast<std::ptrdiff_t>(queue_read_),
              queue_.begin() + static_cast<std::ptrdiff_t>(queue_fill_), queue_.begin());
    queue_fill_ -= queue_read_;
    queue_read_ = 0;
  }
  const std::size_t run = model_fill_ / kModelStep * kModelStep;
  if (model != nullptr && run > 0) {
    cv_nam_process(model, model_buffer_.data(), static_cast<int>(run));
    zero_non_finite({model_buffer_.data(), run});
  }
  queue_fill_ += down_.process({model_buffer_.data(), run}, std::span<float>(queue_).subspan(queue_fill_));
  std::copy(model_buffer_.begin() + static_cast<std::ptrdiff_t>(run),
            model_buffer_.begin() + static_cast<std::ptrdiff_t>(model_fill_), model_buffer_.begin());
  model_fill_ -= run;
}

void ModelResampler::process(NamModelHandle* model, std::span<float> buffer) noexcept {
  while (!buffer.empty()) {
    const std::span<float> piece = buffer.first(std::min(buffer.size(), kLongestBuffer));
    model_fill_ += up_.process(piece, std::span<float>(model_buffer_).subspan(model_fill_));
    if (queue_fill_ - queue_read_ < piece.size()) run_model(model);
    const std::size_t ready = std::min(piece.size(), queue_fill_ - queue_read_);
    std::copy_n(queue_.begin() + static_cast<std::ptrdiff_t>(queue_read_), ready, piece.begin());
    std::fill(piece.begin() + static_cast<std::ptrdiff_t>(ready), piece.end(), 0.0f);
    queue_read_ += ready;
    buffer = buffer.subspan(piece.size());
  }
}

void ModelResampler::clear() noexcept {
  up_.clear();
  down_.clear();
  std::fill(model_buffer_.begin(), model_buffer_.end(), 0.0f);
  std::fill(queue_.begin(), queue_.end(), 0.0f);
}

void zero_non_finite(std::span<float> buffer) noexcept {
  for (float& v : buffer) {
    if (!std::isfinite(v)) v = 0.0f;
  }
}

void run_amp_model(AmpModel& model, std::span<float> buffer) noexcept {
  if (model.resampling) {
    model.resampling->process(model.handle.get(), buffer);
    return;
  }
  if (model.handle && !buffer.empty()) cv_nam_process(model.handle.get(), buffer.data(), static_cast<int>(buffer.size()));
  zero_non_finite(buffer);
}

float loudness_gain(bool stated, double loudness) noexcept {
  if (!stated || !(loudness >= -100 && loudness <= 100)) return 1.0f;
  return static_cast<float>(std::pow(10.0, (-18.0 - loudness) / 20.0));
}

}  // namespace chordova::engine
