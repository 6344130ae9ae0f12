#include "platform/audio/heard_origin.h"

#include <gtest/gtest.h>

#include <vector>

namespace chordova::platform::audio {
namespace {

constexpr double kRate = 48000;
constexpr std::uint64_t kFrameBytes = 8;  // stereo f32
constexpr double kByteNs = 1e9 / (kRate * kFrameBytes);
constexpr double kOriginNs = 5e12;     // when byte 0 is heard, by the first report
constexpr double kReportNs = 50e6;     // a report every 50 ms of stream
constexpr double kCycleNs = 21.333e6;  // a server cycle of 1024 frames
constexpr double kPieceNs = 5.333e6;   // 256 frames

TEST(HeardOrigin, HeardTimesComeFromTheFirstReportUntilReportsAgree) {
  HeardOrigin heard(kRate * kFrameBytes);
  EXPECT_FALSE(heard.heard_ns(0));
  const double off_ns[] = {1e6, 3e6, 3.4e6};  // the last two agree, but only two
  std::uint64_t read_index = 0;
  for (const double off : off_ns) {
    read_index += 4800 * kFrameBytes;
    heard.take_report(kOriginNs + off + static_cast<double>(read_index) * kByteNs, read_index, false);
  }
  ASSERT_TRUE(heard.heard_ns(96000));
  EXPECT_DOUBLE_EQ(*heard.heard_ns(96000), kOriginNs + 1e6 + 96000 * kByteNs);
  EXPECT_FALSE(heard.known());
  EXPECT_EQ(heard.reports(), 3u);
}

TEST(HeardOrigin, AFirstReportACycleOffGivesWayOnceMoreReportsAgreeElsewhere) {
  HeardOrigin heard(kRate * kFrameBytes);
  const double off_ns[] = {kCycleNs, 0, 0};
  std::uint64_t read_index = 0;
  std::vector<double> heard_ns;
  for (const double off : off_ns) {
    read_index += 4800 * kFrameBytes;
    heard.take_report(kOriginNs + off + static_cast<double>(read_index) * kByteNs, read_index, false);
    heard_ns.push_back(*heard.heard_ns(96000) - 96000 * kByteNs - kOriginNs);
  }
  EXPECT_DOUBLE_EQ(heard_ns[0], kCycleNs);
  EXPECT_DOUBLE_EQ(heard_ns[1], kCycleNs);  // one against one: nothing to go by
  EXPECT_DOUBLE_EQ(heard_ns[2], 0);
  EXPECT_FALSE(heard.known());
}

struct Report {
  double off_ns;       // the report's origin, off the first one
  bool moved = false;  // the stream says what is heard moved
};

// Reports every kReportNs of stream; each is the origin it implies, off kOriginNs.
std::vector<Report> steady(int count, double off_ns) { return std::vector<Report>(count, Report{off_ns}); }

std::vector<Report> operator+(std::vector<Report> a, const std::vector<Report>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A device clock `ppm` fast: each report's origin a little earlier.
std::vector<Report> drifting(int count, double ppm) {
  std::vector<Report> out;
  for (int i = 0; i < count; ++i) out.push_back({-ppm * 1e-6 * kReportNs * i});
  return out;
}

TEST(HeardOrigin, HeardTimesFollowWhereReportsAgreeWhatIsHeardMoved) {
  struct Case {
    const char* name;
    std::vector<Report> reports;
    double origin_off_ns;  // where the origin ends up
    double tolerance_ns;
    double largest_move_ns;  // the most one report may move it (after the first)
    bool finding = false;    // whether the last report leaves it in doubt
  };
  const Case cases[] = {
      {"agreeing reports set the origin", steady(HeardOrigin::kAgreeing, 0), 0, 0, 0},
      // Easing moves the origin 50 us a report at most (1 ms a second).
      {"a first report within the scatter is eased out", steady(1, 2.5e6) + steady(60, 0), 0, 0, 50e3},
      {"a first report a cycle off is left once reports agree", steady(1, kCycleNs) + steady(10, 0), 0, 0,
       kCycleNs},
      {"agreeing reports keep it", steady(40, 0), 0, 0, 0},
      {"a start or an under-run is taken at once",
       steady(10, 0) + std::vector<Report>{{7e6, true}} + steady(10, 7e6), 7e6, 0, 7e6},
      {"an under-run is heard from its first report on",
       steady(10, 0) + std::vector<Report>{{7e6, true}} + steady(1, 7e6), 7e6, 0, 7e6, true},
      {"a report a server cycle off moves nothing",
       steady(10, 0) + steady(1, kCycleNs) + steady(10, 0) + steady(1, -kCycleNs), 0, 0, 0, true},
      {"reports flipping between two cycles settle on one and stay",
       [] {
         std::vector<Report> r;
         for (int i = 0; i < 200; ++i) r.push_back({i % 3 == 0 ? 0.0 : kCycleNs});
         return r;
       }(),
       kCycleNs, 0, kCycleNs},
      {"an odd report milliseconds off moves nothing", steady(10, 0) + steady(1, 3.5e6) + steady(10, 0), 0, 0, 0},
      {"scatter of a few 0.1 ms is smoothed",
       [] {
         std::vector<Report> r;
         for (int i = 0; i < 200; ++i) r.push_back({i % 2 ? 300e3 : -300e3});
         return r;
       }(),
       0, 300e3, 100e3},
      {"a clock 0.2 % fast is followed", drifting(400, 2000), -2000e-6 * kReportNs * 399, 1e6, 100e3},
      // PipeWire's graph skipping a cycle moves what is heard by a piece
      // (256 frames) or more, with no under-run told to the stream.
      {"reports that agree away from the origin move it at once",
       steady(10, 0) + steady(HeardOrigin::kAgreeing, kPieceNs) + steady(10, kPieceNs), kPieceNs, 0, kPieceNs},
      {"a lone report back where it was moves nothing",
       steady(10, 0) + steady(10, kCycleNs) + steady(1, 0) + steady(10, kCycleNs), kCycleNs, 0, kCycleNs},
      {"late reports between reports in place move nothing",
       steady(10, 0) + steady(HeardOrigin::kAgreeing - 1, 4e6) + steady(1, 0) +
           steady(HeardOrigin::kAgreeing - 1, 4e6) + steady(10, 0),
       0, 0, 0},
      {"reports away that agree on nothing move nothing",
       [] {
         std::vector<Report> r = steady(10, 0);
         for (int i = 0; i < 20; ++i) r.push_back({5e6 + 0.6e6 * i});
         return r;
       }(),
       0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeardOrigin heard(kRate * kFrameBytes);
    std::uint64_t read_index = 0;
    std::optional<double> before;
    double largest = 0;
    for (std::size_t i = 0; i < c.reports.size(); ++i) {
      read_index += static_cast<std::uint64_t>(kReportNs / kByteNs);
      heard.take_report(kOriginNs + c.reports[i].off_ns + static_cast<double>(read_index) * kByteNs, read_index,
                        c.reports[i].moved);
      const std::optional<double> now = heard.heard_ns(0);
      if (now && before) largest = std::max(largest, std::abs(*now - *before));
      if (now) before = now;
    }
    EXPECT_EQ(heard.reports(), c.reports.size());
    ASSERT_TRUE(before) << "no origin";
    EXPECT_NEAR(*before - kOriginNs, c.origin_off_ns, c.tolerance_ns + 1);
    EXPECT_LE(largest, c.largest_move_ns + 1);
    EXPECT_EQ(heard.finding(), c.finding);
    // Buffers written ahead of the last read index follow their frames.
    const std::uint64_t write_index = read_index + 2048 * kFrameBytes;
    EXPECT_NEAR(*heard.heard_ns(write_index + 256 * kFrameBytes) - *heard.heard_ns(write_index), 256 * 1e9 / kRate,
                0.01);
  }
}

}  // namespace
}  // namespace chordova::platform::audio
