#include "engine/amp_model.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <soxr.h>

namespace chordova::engine {

namespace {

// Chunks of silence run through a new pair before it is used; the model joins
// for the last few. Long enough for the resamplers' burst pattern to repeat.
constexpr std::size_t kPrimeChunks = 256;
constexpr std::size_t kPrimeModelChunks = 16;
constexpr std::size_t kPrimeSettle = 8;
constexpr std::size_t kWarmBlock = 32768;
// Frames of silence beyond the largest shortfall seen while priming.
constexpr std::size_t kQueueMargin = 64;
// Output room offered to the down resampler on every call: it sizes its own
// buffers by it, so it must not vary.
constexpr std::size_t kDownRoom = 4096;

soxr_t make_soxr(double from, double to, soxr_error_t* error) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  // Minimum phase and small transforms keep the pair's hold-back short.
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ | SOXR_MINIMUM_PHASE, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  runtime.log2_min_dft_size = 8;
  runtime.log2_large_dft_size = 10;
  return soxr_create(from, to, 1, error, &io, &quality, &runtime);
}

}  // namespace

void ModelResampler::SoxrDelete::operator()(soxr* s) const noexcept { soxr_delete(s); }

ModelResampler::ModelResampler(ModelResampler&&) noexcept = default;
ModelResampler& ModelResampler::operator=(ModelResampler&&) noexcept = default;
ModelResampler::~ModelResampler() = default;

base::Expected<ModelResampler, std::string> ModelResampler::make(std::uint32_t engine_rate,
                                                                 std::uint32_t model_rate, NamModelHandle* model) {
  const std::string unmatched = fmt::format("{} Hz and {} Hz do not resample in matching chunks", engine_rate,
                                            model_rate);
  // Beyond this the buffers and the priming grow without use.
  constexpr double kMostRatio = 64;
  if (engine_rate == 0 || model_rate == 0 || model_rate > kMostRatio * engine_rate ||
      engine_rate > kMostRatio * model_rate) {
    return base::unexpected(unmatched);
  }
  ModelResampler r;
  soxr_error_t error = nullptr;
  r.up_.reset(make_soxr(engine_rate, model_rate, &error));
  if (error != nullptr || !r.up_) return base::unexpected(unmatched);
  r.down_.reset(make_soxr(model_rate, engine_rate, &error));
  if (error != nullptr || !r.down_) return base::unexpected(unmatched);

  const double ratio = static_cast<double>(model_rate) / engine_rate;
  r.chunk_.assign(kModelChunk, 0.0f);
  r.model_buffer_.assign(4 * static_cast<std::size_t>(std::ceil(kModelChunk * ratio)) + 4096, 0.0f);

  auto backlog = r.prime(model, ratio);
  if (!backlog) return base::unexpected(std::move(backlog.error()));
  const auto [most, least, held_now] = *backlog;
  // A pair that keeps falling behind would need an ever longer queue.
  if (most > static_cast<std::int64_t>(kDownRoom) || least < 0) return base::unexpected(unmatched);
  // The queue starts with the largest shortfall's worth of silence beyond one
  // chunk; the path is late by that plus what the resamplers hold now.
  const auto start = static_cast<std::size_t>(kModelChunk + (most - held_now) + kQueueMargin);
  r.delay_ = static_cast<std::uint32_t>(start + static_cast<std::size_t>(held_now));
  r.queue_.assign(start + static_cast<std::size_t>(most - least) + 2 * kModelChunk + kDownRoom, 0.0f);
  r.queue_fill_ = start;
  r.queue_read_ = 0;
  r.chunk_fill_ = 0;
  return r;
}

base::Expected<ModelResampler::Backlog, std::string> ModelResampler::prime(NamModelHandle* model, double ratio) {
  // The resamplers' queues grow, now and then, until they hold their largest
  // backlog; one long block of silence grows them past that at once.
  std::int64_t in_total = 0, out_total = 0;
  {
    std::vector<float> in(kWarmBlock, 0.0f);
    std::vector<float> mid(static_cast<std::size_t>(std::ceil(kWarmBlock * ratio)) + 4096, 0.0f);
    std::vector<float> out(kWarmBlock + 4096, 0.0f);
    // Each resampler takes all it is given, in as many calls as it needs.
    auto all_through = [](soxr* x, const float* from, std::size_t frames, float* to, std::size_t room) {
      std::size_t in = 0, out = 0;
      while (in < frames && out < room) {
        std::size_t used = 0, made = 0;
        soxr_process(x, from + in, frames - in, &used, to + out, room - out, &made);
        if (used == 0 && made == 0) break;
        in += used;
        out += made;
      }
      return out;
    };
    const std::size_t made = all_through(up_.get(), in.data(), in.size(), mid.data(), mid.size());
    const std::size_t made_down = all_through(down_.get(), mid.data(), made, out.data(), out.size());
    in_total += static_cast<std::int64_t>(kWarmBlock);
    out_total += static_cast<std::int64_t>(made_down);
  }

  // Then chunks of silence as they will come, to see how far the output
  // falls behind; the model joins for the last few.
  std::vector<float> primed(kDownRoom, 0.0f);
  std::int64_t most = 0, least = 0;
  for (std::size_t k = 0; k < kPrimeChunks; ++k) {
    const std::size_t m = through_up();
    if (model != nullptr && k + kPrimeModelChunks >= kPrimeChunks && m > 0) {
      cv_nam_process(model, model_buffer_.data(), static_cast<int>(m));
      zero_non_finite({model_buffer_.data(), m});
    }
    out_total += static_cast<std::int64_t>(through_down(m, primed.data(), primed.size()));
    in_total += static_cast<std::int64_t>(kModelChunk);
    for (soxr* x : {up_.get(), down_.get()}) {
      if (soxr_error(x) != nullptr) return base::unexpected(std::string(soxr_error(x)));
    }
    const std::int64_t held = in_total - out_total;
    if (k == kPrimeSettle) most = least = held;
    if (k >= kPrimeSettle) {
      most = std::max(most, held);
      least = std::min(least, held);
    }
  }
  return Backlog{most, least, in_total - out_total};
}

std::size_t ModelResampler::through_up() noexcept {
  std::size_t in = 0, out = 0;
  while (in < kModelChunk && out < model_buffer_.size()) {
    std::size_t used = 0, made = 0;
    soxr_process(up_.get(), chunk_.data() + in, kModelChunk - in, &used, model_buffer_.data() + out,
                 model_buffer_.size() - out, &made);
    in += used;
    out += made;
    if (used == 0 && made == 0) break;
  }
  return out;
}

std::size_t ModelResampler::through_down(std::size_t frames, float* out, std::size_t room) noexcept {
  std::size_t in = 0, made_total = 0;
  // An empty call still lets the resampler hand over output it holds.
  do {
    std::size_t used = 0, made = 0;
    soxr_process(down_.get(), model_buffer_.data() + in, frames - in, &used, out + made_total, room - made_total,
                 &made);
    in += used;
    made_total += made;
    if (used == 0 && made == 0) break;
  } while (in < frames && made_total < room);
  return made_total;
}

void ModelResampler::run_chunk(NamModelHandle* model) noexcept {
  if (queue_read_ > 0) {
    std::copy(queue_.begin() + static_cast<std::ptrdiff_t>(queue_read_),
              queue_.begin() + static_cast<std::ptrdiff_t>(queue_fill_), queue_.begin());
    queue_fill_ -= queue_read_;
    queue_read_ = 0;
  }
  const std::size_t m = through_up();
  if (model != nullptr && m > 0) {
    cv_nam_process(model, model_buffer_.data(), static_cast<int>(m));
    zero_non_finite({model_buffer_.data(), m});
  }
  queue_fill_ += through_down(m, queue_.data() + queue_fill_, std::min(kDownRoom, queue_.size() - queue_fill_));
}

void ModelResampler::process(NamModelHandle* model, std::span<float> buffer) noexcept {
  for (float& sample : buffer) {
    chunk_[chunk_fill_++] = sample;
    if (chunk_fill_ == kModelChunk) {
      run_chunk(model);
      chunk_fill_ = 0;
    }
    sample = queue_read_ < queue_fill_ ? queue_[queue_read_++] : 0.0f;
  }
}

void ModelResampler::clear() noexcept {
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
