/*
 * Only the delayed signal comes out; the dry input is not mixed in. The constructor sizes both
 * lines and fills one table of delays in samples, which each side walks with its own index. For
 * every sample, process reads both sides, stores the input and advances the shared write index, so
 * the state carries across blocks of any length.
 */
#include "fontvoice/chorus.h"

#include <cmath>

namespace chordova::fontvoice {

SynthChorus::SynthChorus(int sample_rate) {
  const double rate = sample_rate;
  // At 48000 Hz the longest delay is 187.2 samples and the line holds 189, which leaves room for
  // the interpolation neighbour.
  const size_t delay = static_cast<size_t>(0.0039 * rate) + 2;
  line_left_.assign(delay, 0.0f);
  line_right_.assign(delay, 0.0f);
  const auto length = static_cast<size_t>(std::round(rate / 0.4));
  table_.resize(length);
  for (size_t i = 0; i < length; ++i) {
    const double phase = 2 * M_PI * static_cast<double>(i) / static_cast<double>(length);
    table_[i] = static_cast<float>((std::sin(phase) * 0.0019 + 0.002) * rate);
  }
  index_right_ = length / 4;
}

float SynthChorus::read(const std::vector<float>& line, size_t& table_index) noexcept {
  const size_t d = line.size();
  // The delay is shorter than the line, so one wrap is enough: write index 0 and delay 96 give −96
  // + 189 = 93.
  double position = static_cast<double>(write_) - static_cast<double>(table_[table_index]);
  if (position < 0) position += static_cast<double>(d);
  const auto i = static_cast<size_t>(position);
  const size_t i2 = i + 1 == d ? 0 : i + 1;
  const float out = static_cast<float>(line[i] + (position - static_cast<double>(i)) * (line[i2] - line[i]));
  if (++table_index == table_.size()) table_index = 0;
  return out;
}

void SynthChorus::process(std::span<const float> in_left, std::span<const float> in_right,
                          std::span<float> out_left, std::span<float> out_right) noexcept {
  const size_t d = line_left_.size();
  for (size_t j = 0; j < in_left.size(); ++j) {
    out_left[j] = read(line_left_, index_left_);
    out_right[j] = read(line_right_, index_right_);
    line_left_[write_] = in_left[j];
    line_right_[write_] = in_right[j];
    if (++write_ == d) write_ = 0;
  }
}

}  // namespace chordova::fontvoice
