// A stereo chorus: two short delay lines read at a delay that a 0.4 Hz sine
// swings between 0.1 and 3.9 ms, the right side a quarter period ahead.
#pragma once

#include <span>
#include <vector>

namespace chordova::fontvoice {

class SynthChorus {
 public:
  explicit SynthChorus(int sample_rate);

  // Reads before writes for each sample; all spans have the same length.
  void process(std::span<const float> in_left, std::span<const float> in_right, std::span<float> out_left,
               std::span<float> out_right) noexcept;

  size_t delay_length() const noexcept { return line_left_.size(); }
  size_t table_length() const noexcept { return table_.size(); }

 private:
  float read(const std::vector<float>& line, size_t& table_index) noexcept;

  std::vector<float> line_left_, line_right_;
  std::vector<float> table_;
  size_t write_ = 0;
  size_t index_left_ = 0, index_right_ = 0;
};

}  // namespace chordova::fontvoice
