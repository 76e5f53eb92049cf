// The step-size controller's powers against the x87 long-double pow (11 more
// bits, the exponents -0.25 and -0.2 exact in it): special arguments, exact
// cases, and sweeps over the argument ranges the controller uses and over
// the whole double range, subnormals included.
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "engine/powers.h"

namespace {

using engine::PowMinusFifth;
using engine::PowMinusQuarter;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Power {
  const char* name;
  double (*f)(double);
  double exponent;
};
const Power kPowers[] = {{"x^-0.25", PowMinusQuarter, -0.25}, {"x^-0.2", PowMinusFifth, -0.2}};

TEST(ControllerPowers, SpecialArgumentsFollowPow) {
  for (const Power& p : kPowers) {
    SCOPED_TRACE(p.name);
    for (double x : {std::numeric_limits<double>::quiet_NaN(), -1.0, -kInf, 0.0, -0.0, kInf, 1.0}) {
      const double want = std::pow(x, p.exponent);
      const double got = p.f(x);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << x;
      } else {
        EXPECT_EQ(got, want) << x;
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << x;
      }
    }
  }
}

TEST(ControllerPowers, ExactQuarterPowers) {
  // 2^(4k) -> 2^-k exactly, subnormal arguments included.
  for (int k = -268; k <= 255; ++k) {
    const double x = std::ldexp(1.0, 4 * k);
    if (x == 0.0 || x == kInf) continue;
    EXPECT_EQ(PowMinusQuarter(x), std::ldexp(1.0, -k)) << k;
  }
  // a^4 -> 1/a, whose nearest double is 1.0 / a.
  for (int a = 2; a <= 3000; ++a) {
    const double a4 = double(a) * a * a * a;  // exact below 2^53
    EXPECT_EQ(PowMinusQuarter(a4), 1.0 / a) << a;
  }
  EXPECT_EQ(PowMinusQuarter(std::numeric_limits<double>::denorm_min()),
            std::ldexp(std::sqrt(2.0), 268));  // 2^268.5
}

// Error of y against the reference in units of the last place of y.
long double UlpError(double y, long double ref) {
  const long double ulp = std::ldexp(1.0L, std::ilogb(y) - 52);
  return (static_cast<long double>(y) - ref) / ulp;
}

struct Sweep {
  const char* name;
  int power;      // index into kPowers
  double lo, hi;  // log-uniform over [lo, hi]
  int count;
  bool controller;  // a range the controller uses: compare with the C library's pow
};

// Within 0.5 ulp of the reference plus 2^-9 ulp for the reference's own
// error: the nearest double, short of roots that close to a midpoint. In
// the controller's ranges the C library's pow is at most one ulp away; how
// often it differs is printed.
TEST(ControllerPowers, NearestDoubleOverTheControllerRangesAndBeyond) {
  const Sweep sweeps[] = {
      {"rejected steps, scaled error in (1, 1e6]", 0, 1.0, 1e6, 1000000, true},
      {"accepted steps, scaled error in (0.0185, 1]", 1, 0.0185, 1.0, 1000000, true},
      {"whole range", 0, 1e-300, 1e300, 200000, false},
      {"whole range", 1, 1e-300, 1e300, 200000, false},
      {"subnormal arguments", 0, 4.9e-324, 2.2e-308, 20000, false},
      {"subnormal arguments", 1, 4.9e-324, 2.2e-308, 20000, false},
  };
  std::mt19937_64 rng(20261224);
  for (const Sweep& s : sweeps) {
    const Power& p = kPowers[s.power];
    SCOPED_TRACE(std::string(p.name) + ", " + s.name);
    std::uniform_real_distribution<double> logx(std::log(s.lo), std::log(s.hi));
    long double worst = 0.0L;
    int differsFromLibm = 0;
    int nonMonotone = 0;
    for (int i = 0; i < s.count; ++i) {
      double x = std::exp(logx(rng));
      if (!(x > s.lo)) x = std::nextafter(s.lo, kInf);
      const double y = p.f(x);
      const long double ref = std::pow(static_cast<long double>(x), static_cast<long double>(p.exponent));
      const long double err = std::fabs(UlpError(y, ref));
      if (err > worst) worst = err;
      if (p.f(std::nextafter(x, kInf)) > y) ++nonMonotone;
      if (s.controller) {
        const double libm = std::pow(x, p.exponent);
        EXPECT_LE(std::fabs(UlpError(libm, y)), 1.0L) << x;
        if (libm != y) ++differsFromLibm;
      }
    }
    std::printf("[ powers   ] %-7s %-44s worst %.6Lf ulp", p.name, s.name, worst);
    if (s.controller) std::printf(", C library pow differs for %d of %d", differsFromLibm, s.count);
    std::printf("\n");
    EXPECT_LE(worst, 0.5L + 1.0L / 512);
    EXPECT_EQ(nonMonotone, 0);
  }
}

}  // namespace
