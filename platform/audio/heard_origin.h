#pragma once

// When the bytes of an output stream are heard, from the server's timing
// reports: the origin (when byte 0 is heard) is taken from the reports, and a
// byte's heard time follows from its index alone.
//
// What is heard moves only at a start or an under-run; the stream says so
// with the report that follows one, and that report is taken at once. Any
// other report only nudges the origin, so that the device's clock is
// followed as it drifts from the system's while the reports' own scatter
// stays out: a server that updates its read index once per processing cycle
// reports origins up to a cycle apart, and an odd report lands milliseconds off.

#include <cstdint>
#include <optional>

namespace chordova::platform::audio {

class HeardOrigin {
 public:
  // A report farther than this from the estimate says nothing about drift.
  static constexpr double kOutlierNs = 3'000'000;
  // Reports off by more than kOutlierNs on one side for this long mean that
  // what is heard moved unannounced: the latest of them is taken at once.
  static constexpr double kRelockNs = 2'000'000'000;
  // Each other report moves the origin by this share of its difference,
  // at most kMaxMoveNs: clocks a few 0.1 % apart are followed, scatter is not.
  static constexpr double kGain = 0.1;
  static constexpr double kMaxMoveNs = 100'000;

  explicit HeardOrigin(double bytes_per_second) noexcept : byte_ns_(1e9 / bytes_per_second) {}

  // A report: the byte at read_index is heard at heard_read_ns (monotonic).
  // `moved`: what is heard moved since the previous report (a start or an
  // under-run), so this report is taken as it is.
  void take_report(double heard_read_ns, std::uint64_t read_index, bool moved) noexcept;

  // When the byte at write_index is heard; none before the first report.
  std::optional<double> heard_ns(std::uint64_t write_index) const noexcept;

  std::uint64_t reports() const noexcept { return reports_; }

 private:
  double byte_ns_;
  bool known_ = false;
  double origin_ns_ = 0;
  std::uint64_t reports_ = 0;
  // The run of outlying reports on one side: its side (0 none) and the heard
  // time of its first report.
  int off_side_ = 0;
  double off_since_ns_ = 0;
};

}  // namespace chordova::platform::audio
