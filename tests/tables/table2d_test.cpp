// Two-dimensional maps: bilinear interpolation and its extrapolation, constant
// cells, degenerate one-row / one-column maps, and the separable
// continuous-derivative mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "table_store_helpers.h"

namespace {

using tables::EvalTable1D;
using tables::EvalTable2D;
using tables_test::Bits;
using tables_test::Curve;
using tables_test::IsErrorValue;
using tables_test::Map;
using tables_test::OwnedStore;
using tables_test::Table;

const double kNan = std::numeric_limits<double>::quiet_NaN();
// The spacings are 1, 2 along the rows and 2, 1 along the columns, so swapped axes or widths show
// up in the results. Both axes run from 0 to 3; the clamp limits in HoldAndNoExtrapolation and the
// index lookup in ConstantCells repeat these numbers and must change with them.
const std::vector<double> kA{0, 1, 3};  // row abscissas
const std::vector<double> kB{0, 2, 3};  // column abscissas

// Bilinear in (a, b): reproduced exactly by bilinear cells and their
// straight continuation.
double Bilinear(double a, double b) { return 1 + 2 * a + 3 * b + a * b; }

TEST(Table2D, Validation) {
  // Map IDs are 1-based positions in this list. Table 6 has only the header row, a corner cell
  // followed by the column abscissas, so it has nothing to interpolate.
  OwnedStore s({Map(kA, kB, 0, 2, Bilinear),                  // 1
                Map(kA, kB, 3, 2, Bilinear),                  // 2 bad smoothness
                Map(kA, kB, 0, 5, Bilinear),                  // 3 bad extrapolation
                Map(kA, kB, -1, 2, Bilinear),                 // 4 constant cells
                Map(kA, kB, 1, 2, Bilinear),                  // 5 continuous derivative
                Table{1, 4, 0, 2, {0, 0, 2, 3}}});            // 6 no data row
  EXPECT_TRUE(IsErrorValue(EvalTable2D(s.get(), 0, 0.5, 0.5, 0, 0)));
  EXPECT_TRUE(IsErrorValue(EvalTable2D(s.get(), 7, 0.5, 0.5, 0, 0)));
  EXPECT_TRUE(IsErrorValue(EvalTable2D(s.get(), 2, 0.5, 0.5, 0, 0)));
  EXPECT_TRUE(IsErrorValue(EvalTable2D(s.get(), 3, 0.5, 0.5, 0, 0)));
  // A bad extrapolation code is an error even with order 9, so the codes are checked before the
  // orders.
  EXPECT_TRUE(IsErrorValue(EvalTable2D(s.get(), 3, 0.5, 0.5, 9, 0)));
  EXPECT_TRUE(IsErrorValue(EvalTable2D(s.get(), 6, 0.5, 0.5, 0, 0)));
  // each order is tested on its own
  EXPECT_EQ(EvalTable2D(s.get(), 1, 0.5, 0.5, 2, 0), 0.0);
  EXPECT_EQ(EvalTable2D(s.get(), 1, 0.5, 0.5, 0, 2), 0.0);
  // One order beyond the smoothness is enough to make the result 0.0, although order 1 along the
  // rows is available by itself. Smoothness 1 provides orders up to 3, which is why the checks on
  // table 5 use 4.
  EXPECT_EQ(EvalTable2D(s.get(), 1, 0.5, 0.5, 1, 2), 0.0);
  EXPECT_EQ(EvalTable2D(s.get(), 4, 0.5, 0.5, 1, 0), 0.0);
  EXPECT_EQ(EvalTable2D(s.get(), 4, 0.5, 0.5, 0, 1), 0.0);
  EXPECT_EQ(EvalTable2D(s.get(), 5, 0.5, 0.5, 4, 0), 0.0);
  EXPECT_EQ(EvalTable2D(s.get(), 5, 0.5, 0.5, 0, 4), 0.0);
  // NaN in either argument
  for (int64_t id : {1, 4, 5}) {
    EXPECT_TRUE(IsErrorValue(EvalTable2D(s.get(), id, kNan, 0.5, 0, 0))) << id;
    EXPECT_TRUE(IsErrorValue(EvalTable2D(s.get(), id, 0.5, kNan, 0, 0))) << id;
  }
}

TEST(Table2D, BilinearInsideAndLinearlyExtrapolated) {
  OwnedStore s({Map(kA, kB, 0, 2, Bilinear), Map(kA, kB, 0, 3, Bilinear)});
  // The points cover cell interiors, a grid point, each side and two corners outside both ranges.
  // At (-1, -1) the expected value is 1 - 2 - 3 + 1 = -3; the product term comes out right only if
  // both dimensions are continued together.
  const double points[][2] = {{0.5, 1},  {2, 2.5},  {1, 2},    {-1, 1},  {4, 1},
                              {0.5, -1}, {0.5, 5},  {-1, -1},  {4, 5},   {3, 3}};
  for (int64_t id = 1; id <= 2; ++id) {
    for (const auto& p : points) {
      const double a = p[0], b = p[1];
      EXPECT_NEAR(EvalTable2D(s.get(), id, a, b, 0, 0), Bilinear(a, b), 1e-12) << a << "," << b;
      EXPECT_NEAR(EvalTable2D(s.get(), id, a, b, 1, 0), 2 + b, 1e-12) << a << "," << b;
      EXPECT_NEAR(EvalTable2D(s.get(), id, a, b, 0, 1), 3 + a, 1e-12) << a << "," << b;
      EXPECT_NEAR(EvalTable2D(s.get(), id, a, b, 1, 1), 1.0, 1e-12) << a << "," << b;
    }
  }
}

TEST(Table2D, BilinearFormula) {
  // Result t2*w_j + (1 - t2)*w_(j+1) with w = t1*V(i, .) + (1 - t1)*V(i+1, .).
  const std::vector<double> a{0.1, 0.7};
  const std::vector<double> b{-0.3, 1.9};
  const auto f = [](double x, double y) { return std::sin(3 * x) + y * y * y; };
  OwnedStore s({Map(a, b, 0, 2, f)});
  const double u1 = 0.43, u2 = 0.61;
  // t1 and t2 are the weights of the lower grid lines, about 0.45 and 0.586 here. Exact equality
  // requires blending along the rows first and the columns second; the other order is equal on
  // paper but may round differently.
  const double t1 = (a[1] - u1) * (1.0 / (a[1] - a[0]));
  const double t2 = (b[1] - u2) * (1.0 / (b[1] - b[0]));
  const double w0 = t1 * f(a[0], b[0]) + (1.0 - t1) * f(a[1], b[0]);
  const double w1 = t1 * f(a[0], b[1]) + (1.0 - t1) * f(a[1], b[1]);
  EXPECT_EQ(EvalTable2D(s.get(), 1, u1, u2, 0, 0), t2 * w0 + (1.0 - t2) * w1);
}

// Inside its range a map gives the same bits whatever its extrapolation
// code: the linear value has one formula, whichever way a code is served.
TEST(Table2D, InsideTheRangeTheExtrapolationCodeDoesNotMatter) {
  const std::vector<double> a{-1, 0, 0.5, 2, 2, 7};  // with a zero-width row interval
  const std::vector<double> b{0, 0.25, 4, 9};
  const auto f = [](double x, double y) { return std::cos(x) * 3.7 + y * y / 7.0; };
  OwnedStore s({Map(a, b, 0, 0, f), Map(a, b, 0, 1, f), Map(a, b, 0, 2, f), Map(a, b, 0, 3, f)});
  // Comparing bits rather than values also tells 0.0 from -0.0 and lets no rounding difference
  // through. The steps start on the lower edges and never pass the upper ones, so code 0 always
  // has an answer.
  for (double u1 = -1.0; u1 <= 7.0; u1 += 0.173) {
    for (double u2 = 0.0; u2 <= 9.0; u2 += 0.311) {
      const uint64_t reference = Bits(EvalTable2D(s.get(), 2, u1, u2, 0, 0));
      for (int64_t id : {1, 3, 4}) EXPECT_EQ(Bits(EvalTable2D(s.get(), id, u1, u2, 0, 0)), reference) << id << " " << u1 << " " << u2;
    }
  }
}

TEST(Table2D, GridPointsGiveStoredValues) {
  const auto f = [](double x, double y) { return x * x - 3 * y + 0.1; };
  // Code 0 is used so that the last row and column must count as inside. EXPECT_DOUBLE_EQ allows
  // the few units of rounding that the weighted sum may add.
  OwnedStore s({Map(kA, kB, 0, 0, f)});
  for (double a : kA)
    for (double b : kB) EXPECT_DOUBLE_EQ(EvalTable2D(s.get(), 1, a, b, 0, 0), f(a, b)) << a << b;
}

TEST(Table2D, HoldAndNoExtrapolation) {
  OwnedStore s({Map(kA, kB, 0, 0, Bilinear), Map(kA, kB, 0, 1, Bilinear)});
  // code 0: outside in either dimension is an error
  EXPECT_TRUE(IsErrorValue(EvalTable2D(s.get(), 1, -0.1, 1, 0, 0)));
  EXPECT_TRUE(IsErrorValue(EvalTable2D(s.get(), 1, 3.1, 1, 0, 0)));
  EXPECT_TRUE(IsErrorValue(EvalTable2D(s.get(), 1, 1, -0.1, 0, 0)));
  // Asking for a derivative does not avoid the range check: order 1 outside the range is an error
  // as well.
  EXPECT_TRUE(IsErrorValue(EvalTable2D(s.get(), 1, 1, 3.1, 0, 1)));
  EXPECT_NEAR(EvalTable2D(s.get(), 1, 3, 3, 0, 0), Bilinear(3, 3), 1e-12);
  EXPECT_NEAR(EvalTable2D(s.get(), 1, 0, 0, 0, 0), Bilinear(0, 0), 1e-12);
  // code 1: clamp each dimension, derivative 0 along a clamped one
  const double points[][2] = {{-2, 1}, {5, 1}, {0.5, -2}, {0.5, 7}, {-2, 7}, {5, -2}};
  for (const auto& p : points) {
    // std::clamp returns an inside value unchanged, so the exact comparisons below detect clamping
    // reliably. The derivative along the free dimension is taken at the clamped edge: at (5, 1)
    // the value is Bilinear(3, 1) = 13, the slope in a is 0 and the slope in b is 3 + 3 = 6.
    const double a = std::clamp(p[0], 0.0, 3.0), b = std::clamp(p[1], 0.0, 3.0);
    const bool aOut = a != p[0], bOut = b != p[1];
    EXPECT_NEAR(EvalTable2D(s.get(), 2, p[0], p[1], 0, 0), Bilinear(a, b), 1e-12);
    EXPECT_NEAR(EvalTable2D(s.get(), 2, p[0], p[1], 1, 0), aOut ? 0.0 : 2 + b, 1e-12);
    EXPECT_NEAR(EvalTable2D(s.get(), 2, p[0], p[1], 0, 1), bOut ? 0.0 : 3 + a, 1e-12);
  }
}

TEST(Table2D, ConstantCells) {
  // V(i, j) = 10 i + j (1-based). The cell moves up only when the argument is
  // strictly beyond the next abscissa.
  const auto f = [](double x, double y) {
    // Turns an abscissa of kA or kB back into its 1-based index, so each result spells the row and
    // column it came from. Anything that is not one of the first two abscissas counts as the
    // third.
    const double i = x == 0 ? 1 : (x == 1 ? 2 : 3);
    const double j = y == 0 ? 1 : (y == 2 ? 2 : 3);
    return 10 * i + j;
  };
  OwnedStore s({Map(kA, kB, -1, 2, f), Map(kA, kB, -1, 0, f)});
  struct CellCase {
    double u1, u2, expected;
  };
  // An inner abscissa opens its own cell, so u1 = 1.0 gives row 2. The last abscissa still belongs
  // to the cell before it: 3.0 gives 21 and only 3.5 reaches 31. A one-dimensional constant table
  // differs, giving its last ordinate already at the last abscissa.
  const CellCase cases[] = {
      {0.5, 0.5, 11}, {1.0, 0.5, 21}, {2.9, 0.5, 21}, {3.0, 0.5, 21}, {3.5, 0.5, 31},
      {-1, 0.5, 11},  {0.5, 2.0, 12}, {0.5, 3.0, 12}, {0.5, 4.0, 13}, {9, 9, 33},
  };
  for (const CellCase& c : cases)
    EXPECT_EQ(EvalTable2D(s.get(), 1, c.u1, c.u2, 0, 0), c.expected) << c.u1 << "," << c.u2;
  // At the upper corner code 0 is still inside and gives the same cell as code 2; the error starts
  // strictly beyond it.
  EXPECT_EQ(EvalTable2D(s.get(), 2, 3.0, 3.0, 0, 0), 22.0);
  EXPECT_TRUE(IsErrorValue(EvalTable2D(s.get(), 2, 3.5, 0.5, 0, 0)));
  EXPECT_TRUE(IsErrorValue(EvalTable2D(s.get(), 2, 0.5, -1, 0, 0)));
}

TEST(Table2D, OneDataRowOrColumn) {
  OwnedStore s({
      Table{2, 4, 0, 2, {0, 0, 2, 3, /**/ 5, 1, 5, -1}},  // 1: one row (a = 5), b = 0, 2, 3
      Table{4, 2, 0, 2, {0, 7, /**/ 0, 1, 1, 3, 3, -1}},  // 2: one column (b = 7), a = 0, 1, 3
      Table{2, 2, 0, 2, {0, 7, /**/ 5, 4.5}},             // 3: a single value
  });
  // A dimension with one grid point is ignored, so u1 may lie far from 5 and its derivative is 0.
  // The other works like a curve: 1 + 2 * 1 = 3 at b = 1, and -1 - 6 * 1 = -7 at b = 4.
  for (double u1 : {-10.0, 5.0, 10.0}) {
    EXPECT_NEAR(EvalTable2D(s.get(), 1, u1, 1, 0, 0), 3.0, 1e-13);
    EXPECT_NEAR(EvalTable2D(s.get(), 1, u1, 1, 0, 1), 2.0, 1e-13);
    EXPECT_NEAR(EvalTable2D(s.get(), 1, u1, 4, 0, 0), -7.0, 1e-13);
    EXPECT_EQ(EvalTable2D(s.get(), 1, u1, 1, 1, 0), 0.0);
  }
  // The mirrored case: only u1 counts for table 2, with -1 - 2 * 1 = -3 at a = 4. Table 3 is
  // constant in both dimensions.
  for (double u2 : {-10.0, 7.0, 10.0}) {
    EXPECT_NEAR(EvalTable2D(s.get(), 2, 0.5, u2, 0, 0), 2.0, 1e-13);
    EXPECT_NEAR(EvalTable2D(s.get(), 2, 0.5, u2, 1, 0), 2.0, 1e-13);
    EXPECT_NEAR(EvalTable2D(s.get(), 2, 4, u2, 0, 0), -3.0, 1e-13);
    EXPECT_EQ(EvalTable2D(s.get(), 2, 0.5, u2, 0, 1), 0.0);
    EXPECT_EQ(EvalTable2D(s.get(), 3, 0.5, u2, 0, 0), 4.5);
    EXPECT_EQ(EvalTable2D(s.get(), 3, 0.5, u2, 1, 0), 0.0);
    EXPECT_EQ(EvalTable2D(s.get(), 3, 0.5, u2, 0, 1), 0.0);
  }
}

// A map with a single data column (or row) is a curve: with no zero-width
// intervals the 2-D routine must answer exactly as the 1-D routine, for every
// smoothness, extrapolation code and order.
TEST(Table2D, SingleColumnOrRowMatchesCurve) {
  const std::vector<double> g{0.0, 0.5, 2.0, 2.5, 4.0, 4.75};
  const std::vector<double> y{1.0, -2.0, 0.5, 3.0, 1.0, 1.5};
  std::vector<Table> t;
  // Smoothness -1 is not in this loop: at the last abscissa constant curves give the last
  // ordinate, while constant maps stay in the cell before it.
  for (int64_t sm = 0; sm <= 1; ++sm) {
    for (int64_t ex = 0; ex <= 3; ++ex) {
      t.push_back(Curve(g, y, sm, ex));
      // The same data in two layouts. The column map starts with its header (corner, 1.5) and then
      // takes pairs of abscissa and ordinate. The row map needs all abscissas first, then 1.5 as
      // its row abscissa, then all ordinates, so the order of the appends matters.
      Table column{static_cast<int64_t>(g.size()) + 1, 2, sm, ex, {0, 1.5}};
      Table row{2, static_cast<int64_t>(g.size()) + 1, sm, ex, {0}};
      for (double gk : g) row.values.push_back(gk);
      row.values.push_back(1.5);
      for (std::size_t k = 0; k < g.size(); ++k) {
        column.values.push_back(g[k]);
        column.values.push_back(y[k]);
        row.values.push_back(y[k]);
      }
      t.push_back(column);
      t.push_back(row);
    }
  }
  OwnedStore s(std::move(t));
  // Tables come in threes: the curve at base, the column map at base + 1 and the row map at base +
  // 2. The step of 3 relies on the order in which they were pushed.
  for (int64_t base = 1; base <= s.get().count; base += 3) {
    for (double u : {-1.0, 0.0, 0.3, 0.5, 1.1, 2.2, 2.5, 3.1, 4.4, 4.75, 6.0}) {
      for (int64_t order = 0; order <= 3; ++order) {
        // The arguments include both ends and points beyond them, where code 0 yields the error
        // value. Bits compares that like any other result, whereas a plain comparison would fail
        // on a NaN.
        const double curve = EvalTable1D(s.get(), base, 2, u, order);
        EXPECT_EQ(Bits(EvalTable2D(s.get(), base + 1, u, 1.5, order, 0)), Bits(curve))
            << "table " << base << " u " << u << " order " << order;
        EXPECT_EQ(Bits(EvalTable2D(s.get(), base + 2, 1.5, u, 0, order)), Bits(curve))
            << "table " << base << " u " << u << " order " << order;
      }
    }
  }
}

TEST(Table2DSmooth, ReproducesBiquadratic) {
  // At most quadratic along each axis, so the three-point slopes at inner grid points are exact.
  // The cells from 1 to 3 in a and from 0 to 2 in b therefore reproduce it with either code; the
  // outer cells do so only with code 3, whose end pieces are quadratics.
  const auto f = [](double a, double b) { return a * a + a * b + 2 * b * b - a + 1; };
  const std::vector<double> a{0.0, 1.0, 2.5, 3.0, 4.5};
  const std::vector<double> b{-1.0, 0.0, 0.5, 2.0, 3.0};
  OwnedStore s({Map(a, b, 1, 2, f), Map(a, b, 1, 3, f)});
  // The exact partial derivative for orders o1 along the rows and o2 along the columns. The
  // entries are worked out by hand from f, and the first repeats it, so they must be updated
  // together.
  struct Partial {
    int64_t o1, o2;
    double (*exact)(double, double);
  };
  const Partial partials[] = {
      {0, 0, [](double x, double y) { return x * x + x * y + 2 * y * y - x + 1; }},
      {1, 0, [](double x, double y) { return 2 * x + y - 1; }},
      {0, 1, [](double x, double y) { return x + 4 * y; }},
      {1, 1, [](double, double) { return 1.0; }},
      {2, 0, [](double, double) { return 2.0; }},
      {0, 2, [](double, double) { return 4.0; }},
      {2, 1, [](double, double) { return 0.0; }},
      {3, 0, [](double, double) { return 0.0; }},
      {0, 3, [](double, double) { return 0.0; }},
  };
  // Cells between inner grid points, for both extrapolation codes.
  for (int64_t id = 1; id <= 2; ++id)
    for (double u1 : {1.0, 1.6, 2.5, 2.8})
      for (double u2 : {0.0, 0.3, 0.5, 1.2, 1.9})
        for (const Partial& p : partials)
          EXPECT_NEAR(EvalTable2D(s.get(), id, u1, u2, p.o1, p.o2), p.exact(u1, u2), 1e-10)
              << id << " (" << u1 << "," << u2 << ") order " << p.o1 << p.o2;
  // With end quadratics the whole plane, beyond the grid included.
  for (double u1 : {-1.5, 0.2, 4.0, 6.0})
    for (double u2 : {-2.0, -0.5, 2.5, 4.0})
      for (const Partial& p : partials)
        EXPECT_NEAR(EvalTable2D(s.get(), 2, u1, u2, p.o1, p.o2), p.exact(u1, u2), 1e-9)
            << "(" << u1 << "," << u2 << ") order " << p.o1 << p.o2;
}

TEST(Table2DSmooth, TwoGridPointsAreLinear) {
  const std::vector<double> a{0.0, 2.0};
  const std::vector<double> b{0.0, 1.0, 2.0, 3.0};
  const auto f = [](double x, double y) { return 3 * x + y * y; };
  // Only the middle cell, b from 1 to 2, has three-point slopes at both ends (2 and 4, exact for
  // y^2). With code 2 the first and last cells use secants at the outer ends, 1 instead of 0 at b
  // = 0, so the checks stay at b = 1.5.
  OwnedStore s({Map(a, b, 1, 2, f)});
  // linear in u1 (exact for 3x), Hermite in u2 (exact for y^2 in inner cells)
  EXPECT_NEAR(EvalTable2D(s.get(), 1, 0.5, 1.5, 0, 0), 1.5 + 2.25, 1e-12);
  EXPECT_NEAR(EvalTable2D(s.get(), 1, 0.5, 1.5, 1, 0), 3.0, 1e-12);
  EXPECT_EQ(EvalTable2D(s.get(), 1, 0.5, 1.5, 2, 0), 0.0);
  // u1 = 3 lies beyond the last row abscissa 2, and the straight line in u1 simply continues: 3 *
  // 3 + 1.5^2 = 11.25.
  EXPECT_NEAR(EvalTable2D(s.get(), 1, 3.0, 1.5, 0, 0), 9.0 + 2.25, 1e-12);
  EXPECT_NEAR(EvalTable2D(s.get(), 1, 0.5, 1.5, 0, 2), 2.0, 1e-10);
}

}  // namespace
