// The step-size controller's powers x^-0.25 and x^-0.2, built only from
// operations that IEEE 754 rounds correctly (+, -, *, /) and from the exact
// frexp/ldexp, with a fixed number of rounds: every platform gets the same
// double for the same argument. (The C library's pow differs in the last
// bit between runtimes for about one argument in a thousand, and the stiff
// couplings of the units amplify a one-ulp change of one step size.)
//
// Both return the double nearest to x^p for the exponent p as the code
// writes it: -0.25 exactly, and for -0.2 the double nearest to -1/5,
//   -0.2 = -(1/5 + d) with d = 2^-54 / 5 = 1.1102230246251566e-17,
// so x^-0.2 = x^(-1/5) * x^-d and x^-d = 1 - d ln x to far below the
// rounding level.
//
// Method, for finite x > 0 and n = 4 or 5:
//   1. x = m * 2^e with m in [1, 2); e = n*q + r with 0 <= r < n, so that
//      x^(-1/n) = u^(-1/n) * 2^(-q) with u = m * 2^r exact, u in [1, 2^n).
//   2. Seed: the chord of m^(-1/n) over [1, 2] times 2^(-r/n); relative
//      error below 1.9 % (n = 4) and 1.5 % (n = 5).
//   3. Four Newton rounds y += y * (1 - u*y^n) / n in plain double; each
//      takes a relative error d to about (n+1)/2 * d^2: 1.9e-2 -> 9e-4 ->
//      2e-6 -> 1e-11 -> below the rounding level of 1e-16.
//   4. The residual 1 - u*y^n once more, in double-double (products split
//      exactly after Dekker and Veltkamp): the relative correction
//      c = residual/n (and, for -0.2, - d ln x with ln x from a short
//      series, needed to a few digits only) is accurate to about 2^-100,
//      and the single final addition y + y*c rounds the power to nearest,
//      except when it lies within about 1e-30 (relative) of a midpoint
//      between two doubles.
//   5. ldexp by -q, exact (no double argument makes it leave the normal
//      range).
// tests/powers checks the results against the x87 long-double pow over
// millions of arguments: within 0.5 ulp plus the reference's own error,
// i.e. the nearest double. The code relies on a*b+c staying two roundings
// (no contraction into fused multiply-adds), which the build requests.
//
// Special arguments follow pow: NaN -> NaN, +-inf -> +0, +-0 -> +inf,
// other negative arguments -> NaN.
#ifndef RUNTIME_ENGINE_POWERS_H
#define RUNTIME_ENGINE_POWERS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace engine {

namespace powers_detail {

// An unevaluated sum hi + lo with |lo| <= ulp(hi)/2.
struct Dd {
  double hi;
  double lo;
};

inline Dd Split(double a) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double hi = c - (c - a);
  return {hi, a - hi};
}

// a*b exactly, as a double-double. The error a*b - p is a double (for
// arguments far from overflow and underflow, as here), so both forms give
// the same one: the fused multiply-add forms it in one rounding that is
// exact, Dekker's sum from the split halves without rounding.
template <bool kFused = false>
inline Dd TwoProduct(double a, double b) {
  const double p = a * b;
  if constexpr (kFused) {
    return {p, __builtin_fma(a, b, -p)};
  } else {
    const Dd as = Split(a);
    const Dd bs = Split(b);
    const double err = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    return {p, err};
  }
}

inline Dd QuickTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// (a.hi + a.lo) * b, to about 2^-104 relative.
template <bool kFused = false>
inline Dd Mul(Dd a, double b) {
  const Dd p = TwoProduct<kFused>(a.hi, b);
  return QuickTwoSum(p.hi, p.lo + a.lo * b);
}

// 2^(-r/N) for r = 0 .. N-1, nearest doubles; only the seed uses them.
template <int N>
double SeedScale(int r);
template <>
inline double SeedScale<4>(int r) {
  constexpr double s[4] = {1.0, 0.8408964152537145, 0.7071067811865476, 0.5946035575013605};
  return s[r];
}
template <>
inline double SeedScale<5>(int r) {
  constexpr double s[5] = {1.0, 0.8705505632961241, 0.757858283255199, 0.6597539553864471,
                           0.5743491774985175};
  return s[r];
}

// ln(m * 2^e) for m in [1, 2), to about 1e-7 absolute: e ln 2 plus
// 2 atanh(s), s = (m-1)/(m+1) <= 1/3, summed to s^13.
inline double RoughLog(double m, int e) {
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double sum = 1.0 / 13.0;
  for (int k = 11; k >= 1; k -= 2) sum = 1.0 / k + s2 * sum;
  return e * 0.6931471805599453 + 2.0 * s * sum;
}

// x^(-1/N - d) for the exponent excess d >= 0 (d tiny).
template <int N>
double InversePower(double x, double d) {
  if (x != x) return x;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (x == 0.0) return kInf;
  if (x == kInf || x == -kInf) return 0.0;
  if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();

  int e2 = 0;
  const double m = 2.0 * std::frexp(x, &e2);  // x = m * 2^e, m in [1, 2)
  const int e = e2 - 1;
  int q = e / N;
  int r = e - N * q;
  if (r < 0) {
    r += N;
    q -= 1;
  }
  const double u = std::ldexp(m, r);  // exact

  double y = (1.0 - (1.0 - SeedScale<N>(1)) * (m - 1.0)) * SeedScale<N>(r);
  for (int i = 0; i < 4; ++i) {
    double p = u;
    for (int j = 0; j < N; ++j) p *= y;
    y = y + y * (1.0 - p) / N;
  }
  Dd p{y, 0.0};
  for (int j = 1; j < N; ++j) p = Mul(p, y);
  p = Mul(p, u);
  const double residual = (1.0 - p.hi) - p.lo;  // 1 - p.hi is exact (Sterbenz)
  double c = residual / N;
  if (d != 0.0) c -= d * RoughLog(m, e);
  return std::ldexp(y + y * c, -q);
}

// A seed for u^(-1/5), u = m 2^r with m in [1, 2) and r in 0 .. 4, within
// a few ulp: m's leading six fraction bits choose one of 64 intervals of
// [1, 2) with centre c; with t = m/c - 1 (|t| <= 1/128, formed as
// (m - c)(1/c)) the series of (1 + t)^(-1/5) to t^3 (error below 3e-10)
// times c^(-1/5) and 2^(-r/5), then one Newton round in plain double (to
// about 3e-19 plus its own roundings, 2-3e-16). Any seed serves that
// passes FastInversePower's checks; the tables are formed when the
// library is loaded (with the C library's pow: their last bits do not
// reach a result).
struct FifthRootTable {
  double inverse[64];  // 1/c
  double root[64];     // c^(-1/5)
};

inline const FifthRootTable kFifthRootTable = [] {
  FifthRootTable table{};
  for (int i = 0; i < 64; ++i) {
    const double c = 1.0 + (i + 0.5) / 64.0;
    table.inverse[i] = 1.0 / c;
    table.root[i] = std::pow(c, -0.2);
  }
  return table;
}();

inline double FifthRootSeed(double m, uint64_t mbits, int r, double u) {
  const int i = static_cast<int>((mbits >> 46) & 63);
  const double t = (m - (1.0 + (i + 0.5) * 0x1p-6)) * kFifthRootTable.inverse[i];
  // (1 + t)^a = 1 + a t + a(a-1)/2 t^2 + a(a-1)(a-2)/6 t^3 + ..., a = -1/5.
  const double series = 1.0 + t * (-0.2 + t * (0.12 + t * -0.088));
  const double y = kFifthRootTable.root[i] * SeedScale<5>(r) * series;
  const double y2 = y * y;
  return y + y * ((1.0 - u * (y2 * y2 * y)) * 0.2);
}

// The same doubles sooner. The routine above rounds to nearest except
// within a tiny distance of a midpoint (the rounding of its last addition
// and of its correction terms, and RoughLog's error times d: together far
// below 2^-70 of the result). So does the fast form below, from any seed
// close enough to the root: it checks that the seed's residual is small
// (|1 - u y^N| <= 2^-48, so the neglected second-order term stays below
// 2^-98) and that the sum it rounds lies farther than 2^-70 from a
// midpoint; then both round the same root to the same double. Wherever a
// check fails, and for arguments that are not finite, positive and normal,
// the routine above is the answer. Seeds: 1/sqrt(sqrt(u)) for N = 4 (two
// correctly rounded roots and a division: within 3 ulp), FifthRootSeed for
// N = 5 (within a few ulp; its last bits do not reach the result). With kFused the exact products take fused multiply-adds
// (the same doubles; engine::powers_detail::TwoProduct).
template <int N, bool kFused>
__attribute__((always_inline)) inline double FastInversePowerWith(double x, double d) {
  if (!(x >= std::numeric_limits<double>::min() && x <= std::numeric_limits<double>::max()))
    return InversePower<N>(x, d);
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int e = static_cast<int>(bits >> 52) - 1023;  // x > 0: no sign bit
  const uint64_t mbits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
  double m;
  std::memcpy(&m, &mbits, sizeof m);  // x = m * 2^e, m in [1, 2)
  int q = e / N;
  int r = e - N * q;
  if (r < 0) {
    r += N;
    q -= 1;
  }
  constexpr double kTwoTo[5] = {1.0, 2.0, 4.0, 8.0, 16.0};
  const double u = m * kTwoTo[r];  // exact
  const double y = N == 4 ? 1.0 / std::sqrt(std::sqrt(u)) : FifthRootSeed(m, mbits, r, u);
  Dd p{y, 0.0};
  for (int j = 1; j < N; ++j) p = Mul<kFused>(p, y);
  p = Mul<kFused>(p, u);
  const double residual = (1.0 - p.hi) - p.lo;
  if (!(std::fabs(residual) <= 0x1p-48)) return InversePower<N>(x, d);
  double c = residual / N;
  if (d != 0.0) c -= d * RoughLog(m, e);
  const double w = y * c;
  const double sum = y + w;
  const double err = w - (sum - y);  // y + w - sum exactly (|w| far below |y|)
  // In (0.5, 1) the doubles are 2^-53 apart, midpoints 2^-54 from them.
  if (!(sum > 0.5 && sum < 1.0 && 0x1p-54 - std::fabs(err) > 0x1p-70)) return InversePower<N>(x, d);
  const uint64_t sbits = static_cast<uint64_t>(1023 - q) << 52;  // 2^-q, normal for every q here
  double scale;
  std::memcpy(&scale, &sbits, sizeof scale);
  return sum * scale;  // exact
}

#if defined(__x86_64__) || defined(__i386__)
// Whether the processor runs fused multiply-adds.
bool HaveFma();
inline const bool kHaveFma = HaveFma();

template <int N>
__attribute__((target("fma"))) double FastInversePowerFused(double x, double d) {
  return FastInversePowerWith<N, true>(x, d);
}

template <int N>
double FastInversePower(double x, double d) {
  if (kHaveFma) return FastInversePowerFused<N>(x, d);
  return FastInversePowerWith<N, false>(x, d);
}
#else
template <int N>
double FastInversePower(double x, double d) {
  return FastInversePowerWith<N, false>(x, d);
}
#endif

}  // namespace powers_detail

// x^-0.25.
inline double PowMinusQuarter(double x) { return powers_detail::FastInversePower<4>(x, 0.0); }

// x^-0.2, -0.2 being the double nearest to -1/5.
inline double PowMinusFifth(double x) {
  return powers_detail::FastInversePower<5>(x, 1.1102230246251566e-17);
}

}  // namespace engine

#endif  // RUNTIME_ENGINE_POWERS_H
