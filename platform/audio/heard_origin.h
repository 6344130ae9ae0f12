#pragma once

// When the bytes of an output stream are heard, from the server's timing
// reports: the origin (when byte 0 is heard) is taken from each report, and
// a byte's heard time follows from its index alone.

#include <cstdint>
#include <optional>

namespace chordova::platform::audio {

class HeardOrigin {
 public:
  // A report this far from the estimate is a real move (an under-run or a
  // restart after prebuffering) and is taken at once; closer ones are smoothed.
  static constexpr double kStepNs = 1'000'000;
  static constexpr double kSmoothing = 0.5;

  explicit HeardOrigin(double bytes_per_second) noexcept : byte_ns_(1e9 / bytes_per_second) {}

  // A report: the byte at read_index is heard at heard_read_ns (monotonic).
  void take_report(double heard_read_ns, std::uint64_t read_index) noexcept;

  // When the byte at write_index is heard; none before the first report.
  std::optional<double> heard_ns(std::uint64_t write_index) const noexcept;

  std::uint64_t reports() const noexcept { return reports_; }

 private:
  double byte_ns_;
  bool known_ = false;
  double origin_ns_ = 0;
  std::uint64_t reports_ = 0;
};

}  // namespace chordova::platform::audio
