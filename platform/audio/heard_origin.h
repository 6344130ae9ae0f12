#pragma once

// When the bytes of an output stream are heard, from the server's timing
// reports: the origin (when byte 0 is heard) is taken from the reports, and a
// byte's heard time follows from its index alone.
//
// What is heard moves at a start or an under-run; the stream says so with
// the report that follows one, and a new origin is then found: the first on
// which a few reports agree, since a server's first reports after a start can
// still be off. It can also move without a word to the stream: PipeWire's
// graph skips a cycle when one of its clients is late, and what the sink
// plays moves by 256 to 1024 frames for good. Reports that agree away from
// the origin are therefore taken too, at once. Any other report only nudges
// the origin, so that the device's clock is followed as it drifts from the
// system's while the reports' own scatter stays out: a reply that leaves the
// server later in its cycle than the others lands milliseconds off.
//
// Heard times are given from the first report after a start or an under-run
// on, so that nothing jumps when the reports come to agree: the origin
// shown then moves to the agreed one slowly, as the ear does not notice,
// unless that first report was farther off than the reports scatter; then
// heard times move as soon as more reports agree elsewhere than on it.

#include <array>
#include <cstdint>
#include <optional>

namespace chordova::platform::audio {

class HeardOrigin {
 public:
  // A report farther than this from the estimate says nothing about drift:
  // it is left out.
  static constexpr double kOutlierNs = 3'000'000;
  // After a start or an under-run, the first reports of a server can still be
  // off: a new origin counts once this many reports agree on it
  // within kAgreeNs (not necessarily in a row). Until then heard times come
  // from the first report after the start or under-run.
  static constexpr int kAgreeing = 4;
  static constexpr double kAgreeNs = 500'000;
  // Each other report moves the origin by this share of its difference, at
  // most kMaxMoveNs: clocks a few 0.1 % apart are followed, scatter is not.
  static constexpr double kGain = 0.1;
  static constexpr double kMaxMoveNs = 100'000;
  // How fast the origin shown moves to the agreed one, beside the nudges it
  // shares: 1 ms per second of reports.
  static constexpr double kSlewPerNs = 0.001;

  explicit HeardOrigin(double bytes_per_second) noexcept : byte_ns_(1e9 / bytes_per_second) {}

  // A report: the byte at read_index is heard at heard_read_ns (monotonic).
  // `moved`: what is heard moved since the previous report (a start or an
  // under-run), so a new origin is found from this report on.
  void take_report(double heard_read_ns, std::uint64_t read_index, bool moved) noexcept;

  // When the byte at write_index is heard; none before the first report.
  std::optional<double> heard_ns(std::uint64_t write_index) const noexcept;

  std::uint64_t reports() const noexcept { return reports_; }
  // Whether reports agreed on the origin since the last start or under-run.
  bool known() const noexcept { return known_; }
  // Whether an origin is in doubt: not yet agreed, or reports away from it
  // that may agree on a move. Reports are worth asking for more often then.
  bool finding() const noexcept { return finding_ || away_; }

 private:
  double byte_ns_;
  bool known_ = false;
  double origin_ns_ = 0;  // the agreed origin
  bool shown_ = false;
  double shown_ns_ = 0;  // the origin heard times come from
  int shown_agreeing_ = 0;  // while finding: how many reports agree on it
  double last_report_ns_ = 0;
  std::uint64_t reports_ = 0;
  // While a new origin is being found: the origins the reports so far agree
  // on, each with how many agree and their mean.
  struct Candidate {
    int agreeing = 0;
    double origin_ns = 0;
  };
  Candidate& agree(double origin_ns) noexcept;
  void take(const Candidate& c) noexcept;
  void slew(double since_ns) noexcept;

  bool finding_ = false;
  bool away_ = false;  // known, with reports away from the origin since the last in place
  std::array<Candidate, 4> candidates_{};
};

}  // namespace chordova::platform::audio
