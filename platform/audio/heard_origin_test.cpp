#include "platform/audio/heard_origin.h"

#include <gtest/gtest.h>

#include <vector>

namespace chordova::platform::audio {
namespace {

constexpr double kRate = 48000;
constexpr std::uint64_t kFrameBytes = 8;  // stereo f32
constexpr double kByteNs = 1e9 / (kRate * kFrameBytes);
constexpr double kOriginNs = 5e12;  // when byte 0 is heard, by the first report

TEST(HeardOrigin, NothingIsHeardBeforeTheFirstReport) {
  const HeardOrigin heard(kRate * kFrameBytes);
  EXPECT_FALSE(heard.heard_ns(0));
  EXPECT_FALSE(heard.heard_ns(96000));
  EXPECT_EQ(heard.reports(), 0u);
}

TEST(HeardOrigin, ReportsMoveTheOriginAndBuffersFollowTheirFrames) {
  struct Case {
    const char* name;
    std::vector<double> reports_off_ns;  // each report's heard time, off the first origin
    double origin_off_ns;                // where the origin ends up
  };
  const Case cases[] = {
      {"one report sets the origin", {0}, 0},
      {"an agreeing report keeps it", {0, 0}, 0},
      {"a report later by less than 1 ms moves half way", {0, 400'000}, 200'000},
      {"a report earlier by less than 1 ms moves half way", {0, -600'000}, -300'000},
      {"a report exactly 1 ms off is still smoothed", {0, 1'000'000}, 500'000},
      {"a report over 1 ms later is taken at once", {0, 1'500'000}, 1'500'000},
      {"a report over 1 ms earlier is taken at once", {0, -2'000'000}, -2'000'000},
      {"smoothing goes on over reports", {0, 800'000, 800'000}, 600'000},
      {"the step is measured from the smoothed origin", {0, 800'000, 1'500'000}, 1'500'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeardOrigin heard(kRate * kFrameBytes);
    std::uint64_t read_index = 0;
    for (const double off : c.reports_off_ns) {
      read_index += 38400 * kFrameBytes;  // a report every 0.8 s of stream
      heard.take_report(kOriginNs + off + static_cast<double>(read_index) * kByteNs, read_index);
    }
    EXPECT_EQ(heard.reports(), c.reports_off_ns.size());
    // Buffers written ahead of the last read index, until the next report.
    for (const std::uint64_t frames : {128u, 1024u}) {
      std::uint64_t write_index = read_index + 2048 * kFrameBytes;
      for (int buffer = 0; buffer < 40; ++buffer) {
        const auto at = heard.heard_ns(write_index);
        ASSERT_TRUE(at);
        EXPECT_NEAR(*at, kOriginNs + c.origin_off_ns + static_cast<double>(write_index) * kByteNs, 0.01);
        const auto next = heard.heard_ns(write_index + frames * kFrameBytes);
        EXPECT_NEAR(*next - *at, static_cast<double>(frames) * 1e9 / kRate, 0.01) << frames << " frames";
        write_index += frames * kFrameBytes;
      }
    }
  }
}

}  // namespace
}  // namespace chordova::platform::audio
