/*
 * Checks the clock helpers against fixed times, so the results do not depend on when or in which
 * time zone the tests run.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace chordova::base {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(Time, MillisecondsSinceTheEpochNeverGoNegative) {
  struct Case {
    milliseconds since_epoch;
    std::int64_t ms;
  };
  const Case cases[] = {
      {milliseconds(1741539891123), 1741539891123},
      {milliseconds(0), 0},
      {milliseconds(-1), 0},  // the clock set before the epoch
      {milliseconds(-86'400'000), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(unix_millis(system_clock::time_point(c.since_epoch)), c.ms);
}

// The input ends in 999 ms and still prints second 51: the fraction is dropped, not rounded up.
TEST(Time, UtcTimestampHasNoFraction) {
  EXPECT_EQ(utc_timestamp(system_clock::time_point(milliseconds(1741539891999))), "2025-03-09T17:04:51Z");
}

}  // namespace
}  // namespace chordova::base
