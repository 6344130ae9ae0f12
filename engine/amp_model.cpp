#include "engine/amp_model.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace chordova::engine {

namespace {

constexpr std::size_t kChunkStep = 32;
constexpr std::size_t kLongestChunk = 256;
// The model works in steps of 16 frames and pads a call's last step, so the
// path hands it whole steps and keeps the rest for the next chunk.
constexpr std::size_t kModelStep = 16;
constexpr std::size_t kCarryChunkStep = 8;

std::size_t chunk_within(std::size_t room, std::size_t step) {
  return std::clamp(room / step * step, step, kLongestChunk);
}

}  // namespace

ModelResampler::ModelResampler(std::uint32_t engine_rate, std::uint32_t model_rate)
    : up_(engine_rate, model_rate, engine_rate, kLongestChunk),
      down_(model_rate, engine_rate, engine_rate, up_.most_out(kLongestChunk) + kModelStep) {
  const std::size_t converters = up_.delay() + down_.delay();
  const std::size_t room = kMostModelDelay + 1 > converters ? kMostModelDelay + 1 - converters : 0;
  std::size_t chunk = chunk_within(room, kChunkStep);
  // A chunk of a whole number of model steps needs nothing kept back.
  const std::uint64_t model_frames = static_cast<std::uint64_t>(chunk) * model_rate;
  std::size_t behind = 0;
  // The engine frames that would wait on the model frames kept back: an
  // output every model_rate / engine_rate of them.
  const std::size_t would_wait = (kModelStep - 1) * engine_rate / model_rate + 1;
  if ((model_frames % engine_rate != 0 || model_frames / engine_rate % kModelStep != 0) &&
      room >= would_wait + kCarryChunkStep) {
    model_step_ = kModelStep;
    behind = would_wait;
    chunk = chunk_within(room - behind, kCarryChunkStep);
  }
  chunk_.assign(chunk, 0.0f);
  model_buffer_.assign(up_.most_out(chunk_.size()) + model_step_, 0.0f);
  // One chunk less a frame of silence, and what the kept-back frames hold
  // back; each chunk then brings at least its own frames' worth, and never
  // more than a few beyond.
  queue_fill_ = chunk_.size() - 1 + behind;
  queue_.assign(queue_fill_ + down_.most_out(model_buffer_.size()) + chunk_.size(), 0.0f);
  delay_ = static_cast<std::uint32_t>(queue_fill_) + up_.delay() + down_.delay();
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
    cv_nam_process(model, r.model_buffer_.data(), static_cast<int>(r.model_buffer_.size()));
    std::fill(r.model_buffer_.begin(), r.model_buffer_.end(), 0.0f);
  }
  return r;
}

void ModelResampler::run_chunk(NamModelHandle* model) noexcept {
  if (queue_read_ > 0) {
    std::copy(queue_.begin() + static_cast<std::ptrdiff_t>(queue_read_),
              queue_.begin() + static_cast<std::ptrdiff_t>(queue_fill_), queue_.begin());
    queue_fill_ -= queue_read_;
    queue_read_ = 0;
  }
  const std::size_t m = model_fill_ + up_.process(chunk_, std::span<float>(model_buffer_).subspan(model_fill_));
  const std::size_t run = m / model_step_ * model_step_;
  if (model != nullptr && run > 0) {
    cv_nam_process(model, model_buffer_.data(), static_cast<int>(run));
    zero_non_finite({model_buffer_.data(), run});
  }
  queue_fill_ += down_.process({model_buffer_.data(), run}, std::span<float>(queue_).subspan(queue_fill_));
  std::copy(model_buffer_.begin() + static_cast<std::ptrdiff_t>(run),
            model_buffer_.begin() + static_cast<std::ptrdiff_t>(m), model_buffer_.begin());
  model_fill_ = m - run;
}

void ModelResampler::process(NamModelHandle* model, std::span<float> buffer) noexcept {
  // Frame by frame in effect: each frame joins the chunk and the frame that
  // leaves is the queue's next, with a chunk run as soon as it is full.
  while (!buffer.empty()) {
    const std::size_t n = std::min(buffer.size(), chunk_.size() - chunk_fill_);
    std::copy_n(buffer.begin(), n, chunk_.begin() + static_cast<std::ptrdiff_t>(chunk_fill_));
    chunk_fill_ += n;
    if (chunk_fill_ == chunk_.size()) {
      run_chunk(model);
      chunk_fill_ = 0;
    }
    const std::size_t ready = std::min(n, queue_fill_ - queue_read_);
    std::copy_n(queue_.begin() + static_cast<std::ptrdiff_t>(queue_read_), ready, buffer.begin());
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(ready), buffer.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
    queue_read_ += ready;
    buffer = buffer.subspan(n);
  }
}

void ModelResampler::clear() noexcept {
  up_.clear();
  down_.clear();
  std::fill(chunk_.begin(), chunk_.end(), 0.0f);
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
