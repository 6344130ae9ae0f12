/*
 * One test sweeps each approximation over a range, keeps the worst error against the
 * double-precision library function and compares it with a limit. The other checks that exp2
 * clamps arguments outside its range. Each row of the sweep carries its own pair of functions, so
 * a single loop serves them all.
 */
#include "fontvoice/fast_math.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace chordova::fontvoice {
namespace {

struct Case {
  const char* name;
  std::function<double(float)> fast;
  std::function<double(double)> exact;
  double from, to;
  // Absolute error suits the full sine and cosine sweeps, whose exact values pass through or near
  // zero, where a relative error would blow up.
  bool relative;  // relative error, else absolute
  double limit;
};

// Sweeps each range densely and compares with libm in double precision.
TEST(FastMath, StaysWithinItsErrorOverItsRange) {
  const Case cases[] = {
      {"exp2 over cents of pitch and cutoff", [](float x) { return fast_exp2(x); },
       [](double x) { return std::exp2(x); }, -100.0, 100.0, true, 1e-6},
      {"exp2 near zero", [](float x) { return fast_exp2(x); }, [](double x) { return std::exp2(x); }, -1.0, 1.0,
       true, 1e-6},
      {"exp over envelope decay", [](float x) { return fast_exp(x); }, [](double x) { return std::exp(x); }, -7.0,
       0.0, true, 1e-6},
      {"sine", [](float w) { return fast_sine_cosine(w).sine; }, [](double w) { return std::sin(w); }, 0.0,
       3.14159265, false, 1e-6},
      {"cosine", [](float w) { return fast_sine_cosine(w).cosine; }, [](double w) { return std::cos(w); }, 0.0,
       3.14159265, false, 1e-6},
      {"sine at low cutoffs", [](float w) { return fast_sine_cosine(w).sine; }, [](double w) { return std::sin(w); },
       1e-4, 1e-2, true, 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double worst = 0;
    constexpr int kSteps = 200000;
    for (int i = 0; i <= kSteps; ++i) {
      // Rounding to float comes before both calls, so both get the same argument. Near 100,
      // rounding the argument alone could shift exp2 by about 2.6e-6, more than the limit.
      const auto x = static_cast<float>(c.from + (c.to - c.from) * i / kSteps);
      const double want = c.exact(x);
      const double error = std::abs(c.fast(x) - want) / (c.relative ? std::abs(want) : 1.0);
      worst = std::max(worst, error);
    }
    EXPECT_LT(worst, c.limit);
  }
}

TEST(FastMath, Exp2HoldsOutOfRangeArgumentsToFiniteValues) {
  EXPECT_EQ(fast_exp2(1000.0f), fast_exp2(127.0f));
  EXPECT_TRUE(std::isfinite(fast_exp2(1000.0f)));
  EXPECT_EQ(fast_exp2(-1000.0f), fast_exp2(-126.0f));
  // The lower bound gives 2^−126, the smallest normal float, instead of underflowing to zero.
  EXPECT_GT(fast_exp2(-1000.0f), 0.0f);
  // NaN compares unequal even to itself, so this also shows that the result is a number.
  EXPECT_EQ(fast_exp2(std::numeric_limits<float>::quiet_NaN()), fast_exp2(-126.0f));
}

}  // namespace
}  // namespace chordova::fontvoice
