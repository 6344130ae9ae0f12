// What every architecture of the amp-model format implements, and the pieces
// they share: frame buffers, input histories and config reading.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/nam/dense.h"

namespace chordova::nam {

// Frames a model runs at once; longer calls are cut into pieces of this size.
inline constexpr int kChunk = 256;

// Rows of frames, each row padded and aligned.
class Rows {
 public:
  Rows() = default;
  Rows(int rows, int length);
  int rows() const { return static_cast<int>(pointers_.size()); }
  int length() const { return length_; }
  float* row(int r) { return pointers_[static_cast<std::size_t>(r)]; }
  const float* row(int r) const { return pointers_[static_cast<std::size_t>(r)]; }
  float* const* pointers() { return pointers_.data(); }
  const float* const* pointers() const { return pointers_.data(); }
  void clear();

 private:
  int length_ = 0;
  AlignedFloats data_;
  std::vector<float*> pointers_;
};

// The recent input of a layer: `reach` frames of history before the current
// chunk, in a line that is moved back to its start when it fills.
class History {
 public:
  History() = default;
  History(int rows, int reach);
  // Makes room for the next chunk; returns the rows positioned at its first frame.
  float* const* begin_chunk(int frames) noexcept;
  // The rows at the current chunk's first frame, once it has begun.
  float* const* current() const noexcept { return current_.data(); }
  // The chunk's rows shifted `back` frames into the past.
  const float* at(int row, int back) const noexcept { return lines_.row(row) + position_ - back; }
  // A dilated convolution's inputs, row by row: for each row, `kernel`
  // shifts, the oldest (kernel - 1) x dilation frames back first.
  void taps(int kernel, int dilation, const float** out) const noexcept;
  void end_chunk(int frames) noexcept { position_ += frames; }
  void clear() noexcept;

 private:
  int reach_ = 0;
  int position_ = 0;
  Rows lines_;
  std::vector<float*> current_;
};

class Model {
 public:
  virtual ~Model() = default;
  int in_channels() const { return in_channels_; }
  int out_channels() const { return out_channels_; }
  // Back to the state before the first sample (buffers cleared, initial states).
  virtual void reset() noexcept = 0;
  // Zero frames to run after a reset so that the state is that of silence.
  virtual std::int64_t prewarm_frames(double sample_rate) const = 0;
  // Runs `frames` (at most kChunk) frames; `in` rows are readable up to
  // padded(frames), and out() holds the result until the next run.
  virtual void run(const float* const* in, int frames) noexcept = 0;
  virtual const float* const* out() const noexcept = 0;

 protected:
  int in_channels_ = 1;
  int out_channels_ = 1;
};

// Builds any architecture from a model object (version, architecture, config,
// weights); throws with the reason the model cannot be built.
std::unique_ptr<Model> build_model(const nlohmann::json& model, int depth);

// Each builder checks the config and the weight count before it allocates.
std::unique_ptr<Model> build_wavenet(const nlohmann::json& config, const nlohmann::json& weights, int depth);
std::unique_ptr<Model> build_lstm(const nlohmann::json& config, const nlohmann::json& weights);
std::unique_ptr<Model> build_convnet(const nlohmann::json& config, const nlohmann::json& weights);
std::unique_ptr<Model> build_linear(const nlohmann::json& config, const nlohmann::json& weights);
std::unique_ptr<Model> build_sequential(const nlohmann::json& config, const nlohmann::json& weights, int depth);
std::unique_ptr<Model> build_slimmable(const nlohmann::json& config, const nlohmann::json& weights, int depth);

// config[key] as a size of 1..65536 (a fraction is cut off); throws "the
// model's {name} is out of range" otherwise.
int read_model_dimension(const nlohmann::json& config, const std::string& key);
int read_dimension_value(const nlohmann::json& value, const std::string& name);

// The weights as floats, once their count is exactly `expected`; throws the
// weights text otherwise.
std::vector<float> read_weights(const nlohmann::json& weights, std::uint64_t expected);

// Counts weights without overflowing on absurd configs.
std::uint64_t count_add(std::uint64_t a, std::uint64_t b);
std::uint64_t count_mul(std::uint64_t a, std::uint64_t b);

// Throws when a model would hold more floats of state than a player's
// machine should give one amp model.
void check_state_size(std::uint64_t floats);

// Reads weights in file order.
class WeightReader {
 public:
  explicit WeightReader(const std::vector<float>& weights) : weights_(weights) {}
  const float* take(std::size_t count) {
    const float* p = weights_.data() + next_;
    next_ += count;
    return p;
  }
  float next() { return weights_[next_++]; }

 private:
  const std::vector<float>& weights_;
  std::size_t next_ = 0;
};

}  // namespace chordova::nam
