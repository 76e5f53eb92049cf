// One-dimensional tables with continuous first derivative: piecewise cubic
// Hermite interpolation, its slopes, and its extrapolation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "table_store_helpers.h"

namespace {

using tables::EvalTable1D;
using tables_test::Curve;
using tables_test::OwnedStore;

// Reference slope at inner point k: the derivative of the parabola through
// k-1, k, k+1, written as the width-weighted mean of the two secants.
double RefInnerSlope(const std::vector<double>& g, const std::vector<double>& y, std::size_t k) {
  const double hl = g[k] - g[k - 1];
  const double hr = g[k + 1] - g[k];
  const double sl = (y[k] - y[k - 1]) / hl;
  const double sr = (y[k + 1] - y[k]) / hr;
  return (hr * sl + hl * sr) / (hl + hr);
}

// Reference Hermite value on [g0, g1] in the normalized basis form.
double RefHermite(double g0, double g1, double y0, double y1, double m0, double m1, double x) {
  const double h = g1 - g0;
  const double t = (x - g0) / h;
  const double h00 = 2 * t * t * t - 3 * t * t + 1;
  const double h10 = t * t * t - 2 * t * t + t;
  const double h01 = -2 * t * t * t + 3 * t * t;
  const double h11 = t * t * t - t * t;
  return h00 * y0 + h10 * h * m0 + h01 * y1 + h11 * h * m1;
}

// Non-uniform grid with wiggly data, no zero-width intervals.
const std::vector<double> kG{0.0, 0.5, 2.0, 2.5, 4.0, 4.75};
const std::vector<double> kY{1.0, -2.0, 0.5, 3.0, 1.0, 1.5};

TEST(Table1DSmooth, ReproducesQuadraticOnInnerIntervals) {
  // f = 0.5 x^2 - x + 2: the three-point slopes are exact for a quadratic, so
  // every interval between two inner points reproduces f, f', f'' = 1, f''' = 0.
  const std::vector<double> g{0.0, 1.0, 2.5, 3.0, 4.5};
  std::vector<double> y;
  for (double x : g) y.push_back(0.5 * x * x - x + 2);
  OwnedStore s({Curve(g, y, 1, 0), Curve(g, y, 1, 1), Curve(g, y, 1, 2), Curve(g, y, 1, 3)});
  for (int64_t id = 1; id <= 4; ++id) {
    for (double x : {1.0, 1.25, 1.7, 2.5, 2.75, 2.999}) {
      EXPECT_NEAR(EvalTable1D(s.get(), id, 2, x, 0), 0.5 * x * x - x + 2, 1e-12) << id << " " << x;
      EXPECT_NEAR(EvalTable1D(s.get(), id, 2, x, 1), x - 1, 1e-12) << id << " " << x;
      EXPECT_NEAR(EvalTable1D(s.get(), id, 2, x, 2), 1.0, 1e-11) << id << " " << x;
      EXPECT_NEAR(EvalTable1D(s.get(), id, 2, x, 3), 0.0, 1e-10) << id << " " << x;
    }
  }
  // Code 3 makes the end intervals quadratics with the inner slope, so the
  // quadratic is reproduced everywhere, beyond the table as well.
  for (double x : {-2.0, 0.0, 0.4, 3.5, 4.5, 7.0}) {
    EXPECT_NEAR(EvalTable1D(s.get(), 4, 2, x, 0), 0.5 * x * x - x + 2, 1e-11) << x;
    EXPECT_NEAR(EvalTable1D(s.get(), 4, 2, x, 1), x - 1, 1e-11) << x;
    EXPECT_NEAR(EvalTable1D(s.get(), 4, 2, x, 2), 1.0, 1e-11) << x;
    EXPECT_EQ(EvalTable1D(s.get(), 4, 2, x, 3), 0.0) << x;
  }
}

TEST(Table1DSmooth, MatchesHermiteBasisWithSlopeRules) {
  OwnedStore s({Curve(kG, kY, 1, 0), Curve(kG, kY, 1, 1), Curve(kG, kY, 1, 2)});
  const std::size_t n = kG.size();
  for (int64_t ex = 0; ex <= 2; ++ex) {
    std::vector<double> m(n);
    for (std::size_t k = 1; k + 1 < n; ++k) m[k] = RefInnerSlope(kG, kY, k);
    m[0] = ex == 1 ? 0.0 : (kY[1] - kY[0]) / (kG[1] - kG[0]);
    m[n - 1] = ex == 1 ? 0.0 : (kY[n - 1] - kY[n - 2]) / (kG[n - 1] - kG[n - 2]);
    for (std::size_t k = 0; k + 1 < n; ++k) {
      for (double f : {0.0, 0.2, 0.5, 0.9}) {
        const double x = kG[k] + f * (kG[k + 1] - kG[k]);
        const double expected = RefHermite(kG[k], kG[k + 1], kY[k], kY[k + 1], m[k], m[k + 1], x);
        EXPECT_NEAR(EvalTable1D(s.get(), ex + 1, 2, x, 0), expected, 1e-12)
            << "code " << ex << " x " << x;
      }
      // The first derivative at each grid point is the slope assigned there.
      EXPECT_NEAR(EvalTable1D(s.get(), ex + 1, 2, kG[k], 1), m[k], 1e-12) << ex << " " << k;
    }
    EXPECT_NEAR(EvalTable1D(s.get(), ex + 1, 2, kG[n - 1], 1), m[n - 1], 1e-12) << ex;
  }
}

TEST(Table1DSmooth, DerivativesAgreeWithFiniteDifferences) {
  OwnedStore s({Curve(kG, kY, 1, 0), Curve(kG, kY, 1, 1), Curve(kG, kY, 1, 2), Curve(kG, kY, 1, 3)});
  const double delta = 1e-6;
  // Points inside intervals (away from the grid) and, for codes 2 and 3,
  // beyond both ends.
  const double inside[] = {0.3, 1.1, 2.2, 3.1, 4.4};
  const double outside[] = {-0.7, 5.5};
  for (int64_t id = 1; id <= 4; ++id) {
    std::vector<double> xs(std::begin(inside), std::end(inside));
    if (id >= 3) xs.insert(xs.end(), std::begin(outside), std::end(outside));
    for (double x : xs) {
      for (int64_t order = 1; order <= 3; ++order) {
        const double fd = (EvalTable1D(s.get(), id, 2, x + delta, order - 1) -
                           EvalTable1D(s.get(), id, 2, x - delta, order - 1)) /
                          (2 * delta);
        const double d = EvalTable1D(s.get(), id, 2, x, order);
        EXPECT_NEAR(d, fd, 1e-5 * (1 + std::fabs(d))) << "id " << id << " x " << x << " order "
                                                       << order;
      }
    }
  }
}

TEST(Table1DSmooth, FirstDerivativeContinuousAtGridPoints) {
  OwnedStore s({Curve(kG, kY, 1, 0), Curve(kG, kY, 1, 1), Curve(kG, kY, 1, 2), Curve(kG, kY, 1, 3)});
  for (int64_t id = 1; id <= 4; ++id) {
    for (std::size_t k = 1; k + 1 < kG.size(); ++k) {
      const double left = EvalTable1D(s.get(), id, 2, kG[k] - 1e-9, 1);
      const double at = EvalTable1D(s.get(), id, 2, kG[k], 1);
      EXPECT_NEAR(left, at, 1e-7) << "id " << id << " k " << k;
      const double vleft = EvalTable1D(s.get(), id, 2, kG[k] - 1e-12, 0);
      EXPECT_NEAR(vleft, kY[k], 1e-10) << "id " << id << " k " << k;
    }
  }
}

TEST(Table1DSmooth, ExtrapolationHoldAndLinear) {
  OwnedStore s({Curve(kG, kY, 1, 0), Curve(kG, kY, 1, 1), Curve(kG, kY, 1, 2)});
  const std::size_t n = kG.size();
  const double s0 = (kY[1] - kY[0]) / (kG[1] - kG[0]);
  const double sn = (kY[n - 1] - kY[n - 2]) / (kG[n - 1] - kG[n - 2]);
  // code 0: nothing outside
  EXPECT_TRUE(tables_test::IsErrorValue(EvalTable1D(s.get(), 1, 2, -0.1, 0)));
  EXPECT_TRUE(tables_test::IsErrorValue(EvalTable1D(s.get(), 1, 2, 5.0, 1)));
  EXPECT_NEAR(EvalTable1D(s.get(), 1, 2, kG[n - 1], 0), kY[n - 1], 1e-13);
  // code 1: end values, flat ends
  for (int64_t order = 0; order <= 3; ++order) {
    EXPECT_EQ(EvalTable1D(s.get(), 2, 2, -3.0, order), order == 0 ? kY[0] : 0.0);
    EXPECT_EQ(EvalTable1D(s.get(), 2, 2, 9.0, order), order == 0 ? kY[n - 1] : 0.0);
  }
  EXPECT_NEAR(EvalTable1D(s.get(), 2, 2, kG[0], 1), 0.0, 1e-13);
  EXPECT_NEAR(EvalTable1D(s.get(), 2, 2, kG[n - 1], 1), 0.0, 1e-13);
  // code 2: end value plus end secant times the distance
  EXPECT_NEAR(EvalTable1D(s.get(), 3, 2, -3.0, 0), kY[0] + s0 * (-3.0 - kG[0]), 1e-12);
  EXPECT_NEAR(EvalTable1D(s.get(), 3, 2, 9.0, 0), kY[n - 1] + sn * (9.0 - kG[n - 1]), 1e-12);
  EXPECT_NEAR(EvalTable1D(s.get(), 3, 2, -3.0, 1), s0, 1e-13);
  EXPECT_NEAR(EvalTable1D(s.get(), 3, 2, 9.0, 1), sn, 1e-13);
  EXPECT_EQ(EvalTable1D(s.get(), 3, 2, -3.0, 2), 0.0);
  EXPECT_EQ(EvalTable1D(s.get(), 3, 2, 9.0, 3), 0.0);
}

TEST(Table1DSmooth, ExtrapolationEndQuadratics) {
  OwnedStore s({Curve(kG, kY, 1, 3)});
  const std::size_t n = kG.size();
  // Front: quadratic q through (g1, y1), (g2, y2) with q'(g2) = m2.
  {
    const double m2 = RefInnerSlope(kG, kY, 1);
    const double h = kG[1] - kG[0];
    const double c = (kY[0] - kY[1] + m2 * h) / (h * h);
    for (double x : {-2.0, 0.0, 0.1, 0.45}) {
      const double r = x - kG[1];
      EXPECT_NEAR(EvalTable1D(s.get(), 1, 2, x, 0), kY[1] + m2 * r + c * r * r, 1e-12) << x;
      EXPECT_NEAR(EvalTable1D(s.get(), 1, 2, x, 1), m2 + 2 * c * r, 1e-12) << x;
      EXPECT_NEAR(EvalTable1D(s.get(), 1, 2, x, 2), 2 * c, 1e-11) << x;
      EXPECT_EQ(EvalTable1D(s.get(), 1, 2, x, 3), 0.0) << x;
    }
  }
  // Back: quadratic through (g_(n-1), y_(n-1)), (g_n, y_n) with the slope at g_(n-1).
  {
    const double m = RefInnerSlope(kG, kY, n - 2);
    const double h = kG[n - 1] - kG[n - 2];
    const double c = (kY[n - 1] - kY[n - 2] - m * h) / (h * h);
    for (double x : {4.0, 4.3, 4.75, 6.0}) {
      const double sx = x - kG[n - 2];
      EXPECT_NEAR(EvalTable1D(s.get(), 1, 2, x, 0), kY[n - 2] + m * sx + c * sx * sx, 1e-12) << x;
      EXPECT_NEAR(EvalTable1D(s.get(), 1, 2, x, 1), m + 2 * c * sx, 1e-12) << x;
      EXPECT_NEAR(EvalTable1D(s.get(), 1, 2, x, 2), 2 * c, 1e-11) << x;
      EXPECT_EQ(EvalTable1D(s.get(), 1, 2, x, 3), 0.0) << x;
    }
  }
}

TEST(Table1DSmooth, TwoRowTableIsLinear) {
  OwnedStore s({Curve({0, 2}, {1, 5}, 1, 1), Curve({0, 2}, {1, 5}, 1, 2),
                Curve({0, 2}, {1, 5}, 1, 3)});
  for (int64_t id = 1; id <= 3; ++id) {
    EXPECT_NEAR(EvalTable1D(s.get(), id, 2, 0.5, 0), 2.0, 1e-14) << id;
    EXPECT_NEAR(EvalTable1D(s.get(), id, 2, 0.5, 1), 2.0, 1e-14) << id;
    EXPECT_EQ(EvalTable1D(s.get(), id, 2, 0.5, 2), 0.0) << id;
    EXPECT_EQ(EvalTable1D(s.get(), id, 2, 0.5, 3), 0.0) << id;
  }
  EXPECT_EQ(EvalTable1D(s.get(), 1, 2, 3.0, 0), 5.0);
  EXPECT_NEAR(EvalTable1D(s.get(), 2, 2, 3.0, 0), 7.0, 1e-14);
  EXPECT_NEAR(EvalTable1D(s.get(), 3, 2, 3.0, 0), 7.0, 1e-14);
  EXPECT_NEAR(EvalTable1D(s.get(), 3, 2, -1.0, 1), 2.0, 1e-14);
}

TEST(Table1DSmooth, ZeroWidthNeighbourUsesCurrentSecant) {
  // A step at g = 1. The interval [1, 2] takes its own secant (1) as slope at
  // g = 1 and the three-point slope at g = 2; [0, 1] has no usable neighbour
  // and is linear.
  const std::vector<double> g{0, 1, 1, 2, 3};
  const std::vector<double> y{0, 1, 4, 5, 7};
  OwnedStore s({Curve(g, y, 1, 2)});
  const double m2 = RefInnerSlope({1, 2, 3}, {4, 5, 7}, 1);
  for (double x : {1.0, 1.3, 1.8}) {
    EXPECT_NEAR(EvalTable1D(s.get(), 1, 2, x, 0), RefHermite(1, 2, 4, 5, 1.0, m2, x), 1e-12) << x;
  }
  EXPECT_NEAR(EvalTable1D(s.get(), 1, 2, 1.0, 1), 1.0, 1e-13);
  EXPECT_EQ(EvalTable1D(s.get(), 1, 2, 0.5, 0), 0.5);
  EXPECT_NEAR(EvalTable1D(s.get(), 1, 2, 0.5, 1), 1.0, 1e-14);
  EXPECT_EQ(EvalTable1D(s.get(), 1, 2, 0.5, 2), 0.0);
}

}  // namespace
