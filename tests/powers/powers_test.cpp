// The step-size controller's powers: special arguments, exact cases, the
// same bits on every platform (a digest over a million arguments made
// without any library function), and, where the C library's long-double pow
// is accurate (glibc's x87 powl: 11 more bits, the exponents -0.25 and -0.2
// exact in it), sweeps against it over the argument ranges the controller
// uses and over the whole double range, subnormals included. (MinGW's powl
// is off by up to 0.09 ulp of a double, too coarse for a reference.)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Arguments from integer bits only (mt19937_64 is the same everywhere; no
// exp or log), results hashed by their bits (FNV-1a): the digest is what
// both the Linux and the Windows build must give. A deliberate change of
// the routine changes the recorded digest with it.
TEST(ControllerPowers, SameBitsOnEveryPlatform) {
  std::mt19937_64 rng(7);
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&](double v) {
    unsigned char b[8];
    std::memcpy(b, &v, 8);
    for (unsigned char c : b) hash = (hash ^ c) * 1099511628211ull;
  };
  for (int i = 0; i < 1000000; ++i) {
    const uint64_t r = rng();
    const double m = 1.0 + static_cast<double>(r >> 12) * 0x1p-52;  // [1, 2), exact
    double x;
    switch (i % 4) {
      case 0: x = std::ldexp(m, static_cast<int>(r % 20)); break;            // [1, 2^20)
      case 1: x = std::ldexp(m, -1 - static_cast<int>(r % 6)); break;        // [2^-6, 1)
      case 2: x = std::ldexp(m, static_cast<int>(r % 2046) - 1022); break;  // normal range
      default: {  // subnormal
        const uint64_t bits = (r >> 12) | 1u;
        std::memcpy(&x, &bits, 8);
      }
    }
    mix(PowMinusQuarter(x));
    mix(PowMinusFifth(x));
  }
  EXPECT_EQ(hash, 0x29f5658ecd769a94ull) << std::hex << hash;
}

// The fast form (a cheap seed, its residual and the rounded sum checked)
// against the full routine, bit for bit: random arguments over the normal
// range, the neighbours of every power of two (where the scaled root sits
// at the ends of (0.5, 1)), squares and fourth powers of small integers
// (roots that are doubles) and the arguments the controller meets.
TEST(ControllerPowers, FastFormGivesTheFullRoutinesBits) {
  using engine::powers_detail::FastInversePower;
  using engine::powers_detail::FastInversePowerWith;
  using engine::powers_detail::InversePower;
  constexpr double d5 = 1.1102230246251566e-17;
  long checked = 0;
  auto same = [&](double x) {
    const double a = FastInversePower<4>(x, 0.0), b = InversePower<4>(x, 0.0);
    const double c = FastInversePower<5>(x, d5), e = InversePower<5>(x, d5);
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "x^-0.25 at " << x;
    ASSERT_EQ(std::memcmp(&c, &e, sizeof c), 0) << "x^-0.2 at " << x;
    // Both forms of the exact products, whichever the processor chose above.
    const double a2 = FastInversePowerWith<4, false>(x, 0.0);
    const double c2 = FastInversePowerWith<5, false>(x, d5);
    ASSERT_EQ(std::memcmp(&a2, &b, sizeof a), 0) << "x^-0.25 at " << x << ", Dekker's products";
    ASSERT_EQ(std::memcmp(&c2, &e, sizeof c), 0) << "x^-0.2 at " << x << ", Dekker's products";
#if defined(__x86_64__) || defined(__i386__)
    if (engine::powers_detail::kHaveFma) {
      const double a3 = engine::powers_detail::FastInversePowerFused<4>(x, 0.0);
      const double c3 = engine::powers_detail::FastInversePowerFused<5>(x, d5);
      ASSERT_EQ(std::memcmp(&a3, &b, sizeof a), 0) << "x^-0.25 at " << x << ", fused products";
      ASSERT_EQ(std::memcmp(&c3, &e, sizeof c), 0) << "x^-0.2 at " << x << ", fused products";
    }
#endif
    ++checked;
  };
  std::mt19937_64 rng(5);
  for (int i = 0; i < 400000; ++i) {
    const uint64_t r = rng();
    const double m = 1.0 + static_cast<double>(r >> 12) * 0x1p-52;
    same(std::ldexp(m, static_cast<int>(r % 2046) - 1022));
    same(std::ldexp(m, static_cast<int>(r % 40) - 20));
  }
  for (int k = -1022; k <= 1023; ++k) {
    double x = std::ldexp(1.0, k);
    for (int j = 0; j < 4; ++j) x = std::nextafter(x, 0.0);
    for (int j = 0; j < 9; ++j, x = std::nextafter(x, kInf)) same(x);
  }
  for (int a = 1; a <= 5000; ++a) {
    const double a2 = double(a) * a;
    for (double x : {a2, a2 * a2, a2 * a2 * a, 1.0 / a2, a2 * a2 * 0x1p-60})
      for (double y : {std::nextafter(x, 0.0), x, std::nextafter(x, kInf)}) same(y);
  }
  EXPECT_GT(checked, 800000);
}

#if defined(__GLIBC__)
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

#endif  // __GLIBC__

}  // namespace
