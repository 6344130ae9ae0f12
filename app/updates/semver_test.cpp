/*
 * Checks parsing, ordering and printing of versions through parse_semver, the operators built on
 * compare, and text(). The ordering test goes through v, which expects success, while the refusal
 * test calls the parser itself because it expects errors.
 */
#include "app/updates/semver.h"

#include <gtest/gtest.h>

namespace chordova::app::updates {
namespace {

// A literal that does not parse is reported and becomes 0.0.0, so the test carries on without
// reading an absent value.
SemVer v(const char* text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : SemVer{};
}

TEST(SemVer, OrdersByNumbersThenPreReleaseThenBuild) {
  // Each is lower than the next.
  const char* ascending[] = {"1.4.0",         "1.5.0-alpha",   "1.5.0-alpha.1", "1.5.0-alpha.beta",
                             "1.5.0-beta.2",  "1.5.0-beta.11", "1.5.0-rc.1",    "1.5.0",
                             "1.5.0+build.1", "1.5.0+build.2", "1.5.0+build.a", "1.5.2",
                             "1.10.0",        "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_TRUE(v(ascending[i]) < v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    // Catches a comparison that calls each of two neighbours lower than the other.
    EXPECT_FALSE(v(ascending[i + 1]) < v(ascending[i])) << ascending[i + 1];
  }
  EXPECT_TRUE(v("1.5.2") == v("1.5.2"));
  // Build metadata takes part in equality too.
  EXPECT_FALSE(v("1.5.2+a") == v("1.5.2"));
  EXPECT_EQ(v("1.5.0-beta.1+exp.sha.5114f85").text(), "1.5.0-beta.1+exp.sha.5114f85");
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
  // The last text has a major number of twenty digits, above the 64-bit maximum of
  // 18446744073709551615.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b",
                          "v1.2.3", "1.2.3 ", "1.2.x", "1.2.3-a_b", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace chordova::app::updates
